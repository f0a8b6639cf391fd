// tamarind-udp serving safely: read-only with -r.
#include "tests/link/udp/harness.h"
#include "tests/support/safeserving.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace udptest;

namespace {

struct udpsafe : ::testing::Test {
    tempdir base;
    testsupport::servedtrees trees{base.path / "served", base.path / "outside"};
    void SetUp() override { trees.make(); }
    // The server's arguments: the C64 on loopback, the log beside the trees, and more.
    std::vector<std::string> args(std::vector<std::string> more) const {
        std::vector<std::string> all = {"-i", "127.0.0.1", "-l", (base.path / "server.log").string()};
        all.insert(all.end(), more.begin(), more.end());
        return all;
    }
};

TEST_F(udpsafe, readonlyrefuseseverychange) {
    for (const char *option : {"-r", "--read-only"}) {
        server s(trees.served, 160, args({option}));
        auto r = s.requester();
        testsupport::readonlychecks(r, trees);
        EXPECT_EQ(s.stop(), 0);
        EXPECT_NE(s.log().find("Write protect on.\n"), std::string::npos) << option;
    }
}

} // namespace
