// tamarind-udp serving safely: read-only with -r, confined with -c, and started as root,
// serving as a user once its port is bound.
#include "tests/link/udp/harness.h"
#include "tests/support/safeserving.h"

#include "peer/tasks.h"
#include "tests/support/server.h"
#include "tests/support/texts.h"

#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace udptest;

namespace {

// Starts real server processes over a served tree and a tree outside it, and checks what a client
// may change, what it may reach and which user owns the files that result. The tests of plain
// options run through the harness's server. Those about root use rootserver, which picks its own
// network number and environment, and they are skipped unless the test process itself is root.
// base must stay declared before trees, since trees takes its paths from it, and SetUp makes both
// trees before each test body.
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
    // Both spellings get a server of their own but share one pair of trees, so the second round
    // runs on what the first left.
    for (const char *option : {"-r", "--read-only"}) {
        server s(trees.served, 160, args({option}));
        auto r = s.requester();
        testsupport::readonlychecks(r, trees);
        // The server has ended before its log is read.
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
        // Returns a reference into r, so each call ends the life of the requester handed out
        // before it.
        auto fresh = [&]() -> peer::requester & {
            // The requester goes before the server it talks to, and the old server ends before the
            // next is built. Assigning to s alone would start the new one while the old still held
            // its port.
            r.reset();
            s.reset();
            s = std::make_unique<server>(trees.served, 164,
                                         args(confined ? std::vector<std::string>{"--confine"}
                                                       : std::vector<std::string>{}));
            r = std::make_unique<peer::datagramrequester>("127.0.0.1", (uint8_t)s->network(),
                                                          "127.0.0.1", testsupport::WAITLIMITMS, 1);
            return *r;
        };
        testsupport::escapechecks(fresh, trees, confined);
    }
}

// The first line of /proc/PID/status that begins with key, without it.
std::string procstatus(pid_t pid, const std::string &key) {
    std::string all = readfile("/proc/" + std::to_string(pid) + "/status");
    // The leading newline ties key to the start of a line, so a match inside a value does not
    // count. With the newline at 100, a key of 4 characters and the line's end at 120, the result
    // is the 15 characters from 105 to 119.
    size_t at = all.find("\n" + key);
    if (at == std::string::npos) return "";
    size_t end = all.find('\n', at + 1);
    return all.substr(at + 1 + key.size(), end - at - 1 - key.size());
}

// A path that cannot be examined gives (uid_t)-1, so a missing file fails the comparison with a
// real user.
uid_t ownerof(const fs::path &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_uid : (uid_t)-1;
}

// tamarind-udp started as root in the served tree with args and env on a free network
// number, once it answers.
struct rootserver {
    testsupport::serverprocess p;
    int network = 0;
    rootserver(const fs::path &served, std::vector<std::string> args,
               testsupport::serverprocess::environment env)
        : p("tamarind-root", served) {
        // A port found free may be taken by another test before the server binds it: that
        // start ends with "Cannot bind", and the next free number is tried.
        for (int n = 172; n < 176; n++) {
            if (!portfree(n)) continue;
            // A fresh copy for each number, so that a second try does not carry the -N of the
            // first.
            std::vector<std::string> with = args;
            with.insert(with.end(), {"-i", "127.0.0.1", "-N", std::to_string(n)});
            p.start(TAMARIND_UDP, with, env);
            // Waits at most 1000 times 10 ms, about 10 seconds, and stops early when the log
            // appears or the process ends.
            for (int i = 0; i < 1000 && p.running() && !fs::exists(p.logpath()); i++)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // A start that ended for a reason other than the port also returns here, without a
            // further try. The caller then finds the process gone and can check its exit status
            // and message.
            if (p.running() || p.err().find("Cannot bind") == std::string::npos) {
                network = n;
                return;
            }
        }
        throw std::runtime_error("no free network number");
    }
};

TEST_F(udpsafe, startedasrootservesastheuser) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can give root up";
    const passwd *pw = getpwnam("nobody");
    ASSERT_NE(pw, nullptr);
    // Copied at once, because getpwnam's record may be overwritten by a later call.
    const uid_t user = pw->pw_uid;
    const gid_t group = pw->pw_gid;
    // The user needs search permission on base to get to the served tree, and write permission on
    // the tree to create files in it.
    ASSERT_EQ(chmod(base.path.c_str(), 0755), 0);
    ASSERT_EQ(chmod(trees.served.c_str(), 0777), 0);
    writefile(trees.served / "rootonly.prg", std::string("root's"));
    ASSERT_EQ(chmod((trees.served / "rootonly.prg").c_str(), 0600), 0);
    const std::string sudouid = std::to_string(user), sudogid = std::to_string(group);
    // The first case unsets SUDO_UID so that only --user names the user. The second sets it to 0,
    // so ending up as nobody shows that -u wins. The third gives no option and relies on the
    // variables alone.
    struct startcase {
        const char *what;
        std::vector<std::string> args;
        testsupport::serverprocess::environment env;
    } cases[] = {
        {"--user", {"--user", "nobody"}, {{"SUDO_UID", std::nullopt}}},
        {"-u over SUDO_UID", {"-u", "nobody"}, {{"SUDO_UID", "0"}, {"SUDO_GID", "0"}}},
        {"SUDO_UID", {}, {{"SUDO_UID", sudouid}, {"SUDO_GID", sudogid}}},
    };
    for (const startcase &c : cases) {
        SCOPED_TRACE(c.what);
        // Takes the error when a file is not there, as in the first round, where the throwing form
        // of remove is not wanted.
        std::error_code ignored;
        fs::remove(trees.served / "tamarind.log", ignored);
        // A file left by the case before would already belong to the user and prove nothing about
        // this one.
        fs::remove(trees.served / "mine,prg", ignored);
        rootserver s(trees.served, c.args, c.env);
        ASSERT_TRUE(s.p.running()) << s.p.report();
        // The four numbers are the real, effective, saved and file system user ids. A saved id
        // still at 0 would let the process become root again, so all must match.
        EXPECT_EQ(procstatus(s.p.pid(), "Uid:"),
                  "\t" + sudouid + "\t" + sudouid + "\t" + sudouid + "\t" + sudouid);
        peer::datagramrequester r("127.0.0.1", (uint8_t)s.network, "127.0.0.1",
                                  testsupport::WAITLIMITMS, 1);
        EXPECT_EQ(peer::savefile(r, "MINE", std::vector<uint8_t>{1, 2, 3}), "");
        EXPECT_EQ(ownerof(trees.served / "mine,prg"), user);
        // The user may not replace a file only root may write.
        peer::savefile(r, "@:ROOTONLY", std::vector<uint8_t>{1});
        EXPECT_EQ(testsupport::laststatus(r), "27, ACCESS DENIED,000,000,000,000");
        // The tree is writable for everyone, so the file's own mode 0600 is what stands in the
        // way, and its content must be unchanged.
        EXPECT_EQ(readfile(trees.served / "rootonly.prg"), "root's");
        EXPECT_EQ(s.p.stop(), 0);
        EXPECT_EQ(ownerof(trees.served / "tamarind.log"), user) << "the log is the user's too";
        EXPECT_EQ(s.p.allerr().find("serving as root"), std::string::npos);
    }
}

TEST_F(udpsafe, startedasrootwithoutausersayssoonce) {
    if (geteuid() != 0) GTEST_SKIP() << "only root starts as root";
    // Unset, since a test run through sudo would pass its own SUDO_UID on to the server.
    rootserver s(trees.served, {}, {{"SUDO_UID", std::nullopt}});
    ASSERT_TRUE(s.p.running()) << s.p.report();
    peer::datagramrequester r("127.0.0.1", (uint8_t)s.network, "127.0.0.1",
                              testsupport::WAITLIMITMS, 1);
    EXPECT_EQ(peer::savefile(r, "MINE", std::vector<uint8_t>{1, 2, 3}), "");
    EXPECT_EQ(ownerof(trees.served / "mine,prg"), 0u) << "it serves as today";
    EXPECT_EQ(s.p.stop(), 0);
    // Read after the stop, so a note repeated while serving or ending would be counted too.
    EXPECT_EQ(testsupport::occurrences(s.p.allerr(), testtexts::ROOTNOTE), 1) << s.p.allerr();
}

TEST_F(udpsafe, anunknownuserendsthestart) {
    if (geteuid() != 0) GTEST_SKIP() << "only root changes its user";
    // The constructor returns although the server has exited, as its message is not about binding.
    rootserver s(trees.served, {"--user", "no-such-user-here"}, {});
    EXPECT_EQ(s.p.waitexit(), 1);
    EXPECT_EQ(s.p.err(), "tamarind: cannot serve as no-such-user-here: no user no-such-user-here "
                         "on this system\n");
    // No log shows that the start was given up before the log was created.
    EXPECT_FALSE(fs::exists(trees.served / "tamarind.log"));
}

} // namespace
