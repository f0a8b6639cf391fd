// A read-only and a confined drive over the byte stream, in plain mode and in crcmode.
#include "session.h"
#include "drive/storage.h"
#include "host/host.h"
#include "runtime/settings.h"
#include "tests/support/safeserving.h"

#include <unistd.h>

namespace {

class safedrive : public bothmodes {
  protected:
    void SetUp() override {
        bothmodes::SetUp();
        trees = {root, base + "/outside"};
        trees.make();
    }
    void TearDown() override {
        readonlydrive = 0;
        hostconfine(nullptr);
        bothmodes::TearDown();
    }
    // The server, idle between requests, back at the top of the served tree.
    peer::requester &fresh(bool confined) {
        waitidle(); // the last request has ended before its channels are reset
        hostconfine(nullptr);
        resetchannels();
        EXPECT_EQ(chdir(root.c_str()), 0);
        if (confined) {
            EXPECT_EQ(hostconfine(root.c_str()), 1);
        }
        return r();
    }
    testsupport::servedtrees trees;
};

TEST_P(safedrive, readonlyrefuseseverychange) {
    readonlydrive = 1;
    testsupport::readonlychecks(r(), trees);
    EXPECT_NE(log().find("Write protect on.\n"), std::string::npos);
}

TEST_P(safedrive, confinedrefuseseverywayout) {
    testsupport::escapechecks([&]() -> peer::requester & { return fresh(true); }, trees, true);
}

TEST_P(safedrive, notconfinedreachesoutasever) {
    testsupport::escapechecks([&]() -> peer::requester & { return fresh(false); }, trees, false);
}

INSTANTIATE_TEST_SUITE_P(modes, safedrive, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "crc" : "plain"; });

} // namespace
