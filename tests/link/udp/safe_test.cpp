// tamarind-udp serving safely: read-only with -r, confined with -c.
#include "tests/link/udp/harness.h"
#include "tests/support/safeserving.h"

#include <gtest/gtest.h>
#include <memory>

namespace fs = std::filesystem;
using namespace udptest;

namespace {

struct udpsafe : ::testing::Test {
    tempdir base;
    testsupport::servedtrees trees{base.path / "served", base.path / "outside"};
    void SetUp() override { trees.make(); }
    // The server's arguments: the C64 on loopback, the log beside the trees, and more.
    std::vector<std::string> args(std::vector<std::string> more) const {
        std::vector<std::string> all = {"-i", "127.0.0.1", "-l",
                                        (base.path / "server.log").string()};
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

// Every way out, each tried on a freshly started server, confined and not.
TEST_F(udpsafe, confinedrefuseseverywayout) {
    for (bool confined : {true, false}) {
        SCOPED_TRACE(confined ? "confined" : "not confined");
        std::unique_ptr<server> s;
        std::unique_ptr<peer::datagramrequester> r;
        auto fresh = [&]() -> peer::requester & {
            r.reset();
            s.reset();
            s = std::make_unique<server>(trees.served, 164,
                                         args(confined ? std::vector<std::string>{"--confine"}
                                                       : std::vector<std::string>{}));
            r = std::make_unique<peer::datagramrequester>("127.0.0.1", (uint8_t)s->network(),
                                                          "127.0.0.1", 10000, 1);
            return *r;
        };
        testsupport::escapechecks(fresh, trees, confined);
    }
}

} // namespace
