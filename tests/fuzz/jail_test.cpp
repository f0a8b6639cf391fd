// The scratch-tree jail: paths inside the tree pass, paths that leave it are refused,
// whatever way they are written, and the top of the tree itself cannot be removed.
#include "fuzz/jail.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Each test gets a scratch directory holding a tree and one file beside it, and jailset makes the
// tree the limit for the jail_ calls. One test tries paths that leave the tree and then checks the
// outer file's text; the other works inside and follows jail_chdir. The destructor lifts the jail
// and returns to the saved directory before the scratch directory's own destructor runs.
struct jailed {
    testsupport::tempdir outside{"tamarind-jail"};
    fs::path tree = outside.path / "tree";
    // Read before the constructor's body calls jailset, so it is the directory from before the
    // jail.
    std::string home = fs::current_path().string();
    jailed() {
        fs::create_directories(tree / "sub");
        testsupport::writefile(tree / "file", "in");
        testsupport::writefile(outside.path / "beside", "out");
        jailset(tree.c_str());
    }
    ~jailed() {
        jailset(nullptr);
        (void)!::chdir(home.c_str());
    }
};

TEST(jail, refuseseverypathoutofthetree) {
    jailed j;
    std::string beside = (j.outside.path / "beside").string();
    struct {
        const char *what;
        std::string path;
    } outside[] = {
        {"parent", ".."},
        {"file beside the tree", "../beside"},
        {"the same, absolute", beside},
        {"climbing through a directory", "sub/../../beside"},
        {"the host's root", "/"},
        {"a system file", "/etc/passwd"},
        {"the tree under another name", "../tree/../beside"},
    };
    for (auto &c : outside) {
        SCOPED_TRACE(c.what);
        struct stat st;
        // Cleared so that EACCES must come from the call below and not from an earlier case.
        errno = 0;
        EXPECT_EQ(jail_stat(c.path.c_str(), &st), -1);
        EXPECT_EQ(errno, EACCES);
        EXPECT_EQ(jail_unlink(c.path.c_str()), -1);
        EXPECT_EQ(jail_chdir(c.path.c_str()), -1);
        // Mode "w" would empty the outer file if the open got through, which the readfile after
        // the loop would show.
        EXPECT_EQ(jail_fopen(c.path.c_str(), "w"), nullptr);
    }
    EXPECT_EQ(testsupport::readfile(beside), "out");
    EXPECT_EQ(jail_rmdir("."), -1) << "the top of the tree stays";
    EXPECT_EQ(jail_rmdir((j.tree / "sub" / "..").c_str()), -1);
    EXPECT_GT(jailrefused(), 0u);
}

TEST(jail, letsthetreethroughandfollowsthedirectory) {
    jailed j;
    struct stat st;
    EXPECT_EQ(jail_stat("file", &st), 0);
    EXPECT_EQ(jail_stat(j.tree.c_str(), &st), 0) << "the top itself may be looked at";
    unsigned long before = jailchanges();
    EXPECT_EQ(jail_mkdir("sub/new", 0700), 0);
    EXPECT_GT(jailchanges(), before);
    ASSERT_EQ(jail_chdir("sub/new"), 0);
    // From sub/new two steps up reach the top of the tree; the third step in the next check leaves
    // it.
    EXPECT_EQ(jail_stat("../../file", &st), 0) << "relative to where the jail now stands";
    EXPECT_EQ(jail_stat("../../../beside", &st), -1);
    ASSERT_EQ(jail_chdir(".."), 0);
    EXPECT_EQ(jail_rmdir("new"), 0);
    EXPECT_EQ(jail_unlink("../file"), 0);
    EXPECT_FALSE(fs::exists(j.tree / "file"));
    // The destructor calls this again, so lifting a jail twice has to work.
    jailset(nullptr);
    EXPECT_EQ(jail_stat((j.outside.path / "beside").c_str(), &st), 0) << "no jail, no refusal";
}

} // namespace
