// A read-only drive over the byte stream, in plain mode and in crcmode.
#include "session.h"
#include "runtime/settings.h"
#include "tests/support/safeserving.h"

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
        bothmodes::TearDown();
    }
    testsupport::servedtrees trees;
};

TEST_P(safedrive, readonlyrefuseseverychange) {
    readonlydrive = 1;
    testsupport::readonlychecks(r(), trees);
    EXPECT_NE(log().find("Write protect on.\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(modes, safedrive, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "crc" : "plain"; });

} // namespace
