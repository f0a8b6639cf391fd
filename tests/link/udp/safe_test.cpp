// tamarind-udp serving safely: read-only with -r, confined with -c, and started as root,
// serving as a user once its port is bound.
#include "tests/support/udpharness.h"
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

// Each test gets its own fixture, so its own temporary directory. The members depend on their
// order: trees is built from base.path and so must stay declared after base. The outside tree is a
// sibling of the served one under the same base.
struct udpsafe : ::testing::Test {
    tempdir base;
    testsupport::servedtrees trees{base.path / "served", base.path / "outside"};
    void SetUp() override { trees.make(); }
    // The server's arguments: the C64 on loopback, the log beside the trees, and more.
    std::vector<std::string> args(std::vector<std::string> more) const {
        // Keeping the log out of the served tree leaves that tree to the checks. The root tests
        // below do not use these arguments, and their log lies in the served tree as tamarind.log.
        std::vector<std::string> all = {"-i", "127.0.0.1", "-l",
                                        (base.path / "server.log").string()};
        all.insert(all.end(), more.begin(), more.end());
        return all;
    }
};

// Both spellings of the option go through the same checks, each on a server of its own. The log is
// searched after stop, when the server has nothing more to write.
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
        // Each call ends the old pair before it builds a new one, the requester first. Without
        // s.reset() the assignment would construct the new server while the old one still existed,
        // since make_unique runs before the old object is destroyed. The reference returned is
        // good only until the next call.
        auto fresh = [&]() -> peer::requester & {
            r.reset();
            s.reset();
            s = std::make_unique<server>(trees.served, 164,
                                         args(confined ? std::vector<std::string>{"--confine"}
                                                       : std::vector<std::string>{}));
            // The number comes from the server object, not from the 164 asked for, so the
            // requester follows whatever number the server really has.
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
    // The newline before key ties the match to the start of a line, so the file's very first line
    // can never match. With "A\nUid:\t0\n" and key "Uid:", at is 1 and end is 8, and the result is
    // the 2 characters from index 6: a tab and "0". The tab stays, which is why callers expect it.
    size_t at = all.find("\n" + key);
    if (at == std::string::npos) return "";
    // Searching from at + 1 skips the newline just matched; from at it would find that one again.
    size_t end = all.find('\n', at + 1);
    return all.substr(at + 1 + key.size(), end - at - 1 - key.size());
}

uid_t ownerof(const fs::path &path) {
    struct stat st;
    // A file that cannot be examined must not look like root's, whose id is 0, so failure gives a
    // value that matches no owner expected here.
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
            // A fresh copy for each try keeps the -N of a failed try out of the next command line.
            std::vector<std::string> with = args;
            with.insert(with.end(), {"-i", "127.0.0.1", "-N", std::to_string(n)});
            p.start(TAMARIND_UDP, with, env);
            // The log's appearance is the sign that the server is up. The wait lasts at most about
            // 10 seconds (1000 times 10 ms) and ends early if the process exits.
            for (int i = 0; i < 1000 && p.running() && !fs::exists(p.logpath()); i++)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // A server that ended for another reason also returns here, so the constructor's
            // success does not mean it runs: callers check p.running(), or expect the exit.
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
    // The ids are copied at once because getpwnam may reuse its record in a later call.
    const uid_t user = pw->pw_uid;
    const gid_t group = pw->pw_gid;
    // The user needs search permission on base to reach the tree, and write permission in served
    // to create the save and the log.
    ASSERT_EQ(chmod(base.path.c_str(), 0755), 0);
    ASSERT_EQ(chmod(trees.served.c_str(), 0777), 0);
    writefile(trees.served / "rootonly.prg", std::string("root's"));
    ASSERT_EQ(chmod((trees.served / "rootonly.prg").c_str(), 0600), 0);
    const std::string sudouid = std::to_string(user), sudogid = std::to_string(group);
    // In the second case SUDO_UID is 0, which alone would keep the server root, so finding the
    // user's id there proves that -u wins.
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
        std::error_code ignored;
        // Files left by the case before would keep their old owner and make the ownership checks
        // meaningless; an old log would also end the wait for the server too early.
        fs::remove(trees.served / "tamarind.log", ignored);
        fs::remove(trees.served / "mine,prg", ignored);
        rootserver s(trees.served, c.args, c.env);
        ASSERT_TRUE(s.p.running()) << s.p.report();
        // The four numbers are the real, effective, saved and filesystem ids. All must be the
        // user's, since a saved id of 0 would let the process become root again.
        EXPECT_EQ(procstatus(s.p.pid(), "Uid:"),
                  "\t" + sudouid + "\t" + sudouid + "\t" + sudouid + "\t" + sudouid);
        peer::datagramrequester r("127.0.0.1", (uint8_t)s.network, "127.0.0.1",
                                  testsupport::WAITLIMITMS, 1);
        EXPECT_EQ(peer::savefile(r, "MINE", std::vector<uint8_t>{1, 2, 3}), "");
        EXPECT_EQ(ownerof(trees.served / "mine,prg"), user);
        // The user may not replace a file only root may write.
        peer::savefile(r, "@:ROOTONLY", std::vector<uint8_t>{1});
        // The directory is open to everyone, so its mode alone would let the user put another file
        // in this one's place. The refusal therefore rests on the file's own mode, 0600.
        EXPECT_EQ(testsupport::laststatus(r), "27, ACCESS DENIED,000,000,000,000");
        EXPECT_EQ(readfile(trees.served / "rootonly.prg"), "root's");
        EXPECT_EQ(s.p.stop(), 0);
        EXPECT_EQ(ownerof(trees.served / "tamarind.log"), user) << "the log is the user's too";
        EXPECT_EQ(s.p.allerr().find("serving as root"), std::string::npos);
    }
}

TEST_F(udpsafe, startedasrootwithoutausersayssoonce) {
    if (geteuid() != 0) GTEST_SKIP() << "only root starts as root";
    rootserver s(trees.served, {}, {{"SUDO_UID", std::nullopt}});
    ASSERT_TRUE(s.p.running()) << s.p.report();
    peer::datagramrequester r("127.0.0.1", (uint8_t)s.network, "127.0.0.1",
                              testsupport::WAITLIMITMS, 1);
    EXPECT_EQ(peer::savefile(r, "MINE", std::vector<uint8_t>{1, 2, 3}), "");
    EXPECT_EQ(ownerof(trees.served / "mine,prg"), 0u) << "it serves as today";
    EXPECT_EQ(s.p.stop(), 0);
    // The errors are counted after the stop, so a note repeated during the save or at the end
    // would be caught too.
    EXPECT_EQ(testsupport::occurrences(s.p.allerr(), testtexts::ROOTNOTE), 1) << s.p.allerr();
}

// What root is told to become, checked: a SUDO_GID that is no group is not taken (a bad
// number would leave group 0, root's, on every file saved), the user's own group is, and
// the server says so once; a user id works as --user; root as the user gets root's note.
TEST_F(udpsafe, startedasrootcheckstheuserandgroup) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can give root up";
    const passwd *pw = getpwnam("nobody");
    ASSERT_NE(pw, nullptr);
    const std::string uid = std::to_string(pw->pw_uid), gid = std::to_string(pw->pw_gid);
    ASSERT_EQ(chmod(base.path.c_str(), 0755), 0);
    ASSERT_EQ(chmod(trees.served.c_str(), 0777), 0);
    const std::string fallback = "tamarind: SUDO_GID abc names no group of this system; "
                                 "serving with the group of nobody (" +
                                 gid + ")\n";
    // The large SUDO_GID has 20 digits and exceeds even an unsigned 64-bit number, so it tests
    // overflow where "abc" tests text that is no number.
    struct startcase {
        const char *what;
        std::vector<std::string> args;
        testsupport::serverprocess::environment env;
        std::string user, group, note; // ids the server runs with, the note it gives once
    } cases[] = {
        {"SUDO_GID not a number", {}, {{"SUDO_UID", uid}, {"SUDO_GID", "abc"}}, uid, gid, fallback},
        {"SUDO_GID too large",
         {},
         {{"SUDO_UID", uid}, {"SUDO_GID", "99999999999999999999"}},
         uid,
         gid,
         "tamarind: SUDO_GID 99999999999999999999 names no group of this system; serving "
         "with the group of nobody (" +
             gid + ")\n"},
        {"--user by number", {"--user", uid}, {{"SUDO_UID", std::nullopt}}, uid, gid, ""},
        {"--user root",
         {"--user", "root"},
         {{"SUDO_UID", std::nullopt}},
         "0",
         "0",
         testtexts::ROOTNOTE},
        {"SUDO_UID 0", {}, {{"SUDO_UID", "0"}, {"SUDO_GID", "0"}}, "0", "0", testtexts::ROOTNOTE},
    };
    for (const startcase &c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ignored;
        fs::remove(trees.served / "tamarind.log", ignored);
        fs::remove(trees.served / "mine,prg", ignored);
        rootserver s(trees.served, c.args, c.env);
        ASSERT_TRUE(s.p.running()) << s.p.report();
        const std::string four = "\t" + c.user + "\t" + c.user + "\t" + c.user + "\t" + c.user;
        EXPECT_EQ(procstatus(s.p.pid(), "Uid:"), four);
        EXPECT_EQ(procstatus(s.p.pid(), "Gid:"),
                  "\t" + c.group + "\t" + c.group + "\t" + c.group + "\t" + c.group);
        peer::datagramrequester r("127.0.0.1", (uint8_t)s.network, "127.0.0.1",
                                  testsupport::WAITLIMITMS, 1);
        EXPECT_EQ(peer::savefile(r, "MINE", std::vector<uint8_t>{1, 2, 3}), "");
        struct stat st {};
        // The ids below mean something only if stat succeeded, so a failure ends the test here.
        ASSERT_EQ(stat((trees.served / "mine,prg").c_str(), &st), 0);
        EXPECT_EQ(std::to_string(st.st_uid), c.user);
        EXPECT_EQ(std::to_string(st.st_gid), c.group) << "the file's group";
        EXPECT_EQ(s.p.stop(), 0);
        const std::string errors = s.p.allerr();
        if (!c.note.empty()) {
            EXPECT_EQ(testsupport::occurrences(errors, c.note), 1) << errors;
        }
        // This holds in both directions: a case whose note names SUDO_GID must show it, and one
        // with an empty note, such as --user by number, must not mention it at all.
        EXPECT_EQ(errors.find("SUDO_GID") != std::string::npos,
                  c.note.find("SUDO_GID") != std::string::npos)
            << errors;
    }
}

TEST_F(udpsafe, anunknownuserendsthestart) {
    if (geteuid() != 0) GTEST_SKIP() << "only root changes its user";
    rootserver s(trees.served, {"--user", "no-such-user-here"}, {});
    // The constructor has already returned because the error lacks "Cannot bind", so no other
    // number was tried.
    EXPECT_EQ(s.p.waitexit(), 1);
    EXPECT_EQ(s.p.err(), "tamarind: cannot serve as no-such-user-here: no user no-such-user-here "
                         "on this system\n");
    // No log means that the user is looked up before the log is created.
    EXPECT_FALSE(fs::exists(trees.served / "tamarind.log"));
}

} // namespace
