// The confined host layer: every path below the served directory passes, every way out
// is refused as a missing entry, whether the kernel resolves the path or the layer walks
// it itself, and nothing outside is read, created, changed or removed.
#include "host/host.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;
using testsupport::readfile;
using testsupport::writefile;

namespace {

// The parameter: 1 when the layer walks the paths itself.
class confinement : public ::testing::TestWithParam<int> {
  protected:
    testsupport::tempdir base{"tamarind-confine"};
    fs::path tree = base.path / "tree", beside = base.path / "beside";
    // Taken while the fixture is built, before SetUp confines the process and its working
    // directory moves to the tree.
    std::string home = fs::current_path().string();

    void SetUp() override {
        fs::create_directories(tree / "sub" / "deep");
        writefile(tree / "file", "in");
        writefile(tree / "sub" / "inner", "inner");
        fs::create_directories(beside);
        writefile(beside / "secret", "out");
        fs::create_symlink("/", tree / "root");
        fs::create_symlink(beside, tree / "absolute");
        fs::create_symlink("../beside", tree / "relative");
        // Goes down into sub, up to the tree, up again to base and so to beside/secret: it starts
        // inside and still ends outside.
        fs::create_symlink("sub/../../beside/secret", tree / "climbing");
        // beside/new does not exist, so a create that followed this link would make a new file
        // outside.
        fs::create_symlink("../beside/new", tree / "dangling");
        fs::create_symlink("sub", tree / "inner");
        fs::create_symlink("../file", tree / "sub" / "back");
        // Resolved from sub: deep, back to sub, up to the tree, then file. It climbs twice but
        // never passes the top.
        fs::create_symlink("deep/../../file", tree / "sub" / "around");
        // Confined last, once the tree and its links stand. A failure here makes GoogleTest skip
        // the test's body, while TearDown still runs.
        ASSERT_EQ(hostconfine(tree.c_str(), GetParam()), 1);
    }
    // Runs before the members are destroyed, so the process has left the tree by the time base
    // goes.
    void TearDown() override {
        hostconfine(nullptr);
        (void)!chdir(home.c_str());
    }
    std::string outside() { return testsupport::treesnapshot(base.path / "beside"); }
    // Gives either the text or "refused " with the errno, so one comparison checks both the
    // outcome and its reason. At most 63 bytes are read, which is enough for the short files here.
    static std::string read(const char *path) {
        FILE *f = hostopenread(path);
        if (!f) return "refused " + std::to_string(errno);
        char text[64] = {};
        size_t n = fread(text, 1, sizeof text - 1, f);
        fclose(f);
        return std::string(text, n);
    }
};

TEST_P(confinement, refuseseverywayout) {
    const std::string before = outside();
    // Three kinds of way out: links that lead outside, paths that climb with "..", and the bare
    // links themselves. As the top is its own parent, "../beside/secret" means beside/secret
    // within the tree, which does not exist, hence ENOENT.
    const char *ways[] = {
        "root/etc/passwd",   "absolute/secret",  "relative/secret",         "climbing",
        "/../beside/secret", "../beside/secret", "sub/../../beside/secret", "root",
        "absolute",
    };
    for (const char *path : ways) {
        SCOPED_TRACE(path);
        hoststatus st;
        errno = 0;
        EXPECT_EQ(hoststat(path, st), -1);
        EXPECT_EQ(errno, ENOENT);
        EXPECT_EQ(read(path), "refused " + std::to_string(ENOENT));
        // With 1 an existing file is replaced, so a create that got through would empty the outer
        // secret and change the snapshot.
        EXPECT_EQ(hostcreate(path, 1), nullptr);
        EXPECT_EQ(hostopendir(path), nullptr);
        // For "absolute" this names the real file beside/secret through the link, so an unlink
        // that followed it would delete something outside.
        std::string below = std::string(path) + "/secret";
        EXPECT_EQ(hostunlink(below.c_str()), -1);
        EXPECT_EQ(hostrmdir(below.c_str()), -1);
        EXPECT_EQ(hostmkdir(below.c_str()), -1);
    }
    // A link that points outside at nothing creates nothing there.
    EXPECT_EQ(hostcreate("dangling", 1), nullptr);
    EXPECT_EQ(hostcreate("dangling", 0), nullptr) << "an exclusive create follows no link";
    EXPECT_EQ(hostchdir("root"), -1);
    EXPECT_EQ(hostchdir("absolute"), -1);
    EXPECT_EQ(outside(), before);
    // The refused hostchdir calls must leave the working directory where hostconfine put it.
    EXPECT_EQ(fs::current_path(), tree);
    // The links themselves are inside the tree: removing one removes only the link.
    EXPECT_EQ(hostunlink("absolute"), 0);
    EXPECT_EQ(outside(), before);
}

TEST_P(confinement, theroothereisthetopandparentsstopthere) {
    hoststatus st;
    ASSERT_EQ(hostchdir("/"), 0);
    EXPECT_EQ(fs::current_path(), tree);
    ASSERT_EQ(hostchdir(".."), 0);
    EXPECT_EQ(fs::current_path(), tree) << "the parent of the top is the top";
    EXPECT_EQ(read("/file"), "in");
    EXPECT_EQ(read("../../file"), "in");
    // Looked up as etc/passwd below the tree, where there is no such entry.
    EXPECT_EQ(hoststat("/etc/passwd", st), -1) << "the host's root is not reached";
    ASSERT_EQ(hostchdir("sub/deep"), 0);
    EXPECT_EQ(fs::current_path(), tree / "sub" / "deep");
    EXPECT_EQ(read("../inner"), "inner");
    EXPECT_EQ(read("/sub/inner"), "inner");
    // From sub/deep the first two steps reach the top and the other two stay there, so this is the
    // tree's own file.
    EXPECT_EQ(read("../../../../file"), "in");
    ASSERT_EQ(hostchdir("../../.."), 0);
    EXPECT_EQ(fs::current_path(), tree);
    EXPECT_EQ(hostrmdir("."), -1) << "the top stays";
    EXPECT_EQ(hostrmdir("/"), -1);
    EXPECT_TRUE(fs::exists(tree));
}

TEST_P(confinement, linksinsidethetreework) {
    // The first inner is the link to sub, the second the plain file in it.
    EXPECT_EQ(read("inner/inner"), "inner");
    EXPECT_EQ(read("sub/back"), "in");
    EXPECT_EQ(read("sub/around"), "in");
    hoststatus st;
    // The kind is that of the link's target, so the link to sub reports a directory.
    ASSERT_EQ(hoststat("inner", st), 0);
    EXPECT_EQ(st.kind, HOSTKIND_DIR);
    ASSERT_EQ(hostchdir("inner"), 0);
    EXPECT_EQ(read("back"), "in");
    ASSERT_EQ(hostchdir(".."), 0);
    hostdir *dir = hostopendir("inner");
    ASSERT_NE(dir, nullptr);
    hostclosedir(dir);
}

TEST_P(confinement, changesinsidethetreework) {
    // The count runs on across tests in the same process, so only the difference from here is
    // compared.
    unsigned long before = hostchanges();
    ASSERT_EQ(hostmkdir("sub/new"), 0);
    FILE *f = hostcreate("sub/new/data", 0);
    ASSERT_NE(f, nullptr);
    fputs("made", f);
    fclose(f);
    EXPECT_EQ(readfile(tree / "sub" / "new" / "data"), "made");
    // With 0 the create is exclusive: the file made above is refused with EEXIST and keeps its
    // text.
    EXPECT_EQ(hostcreate("sub/new/data", 0), nullptr);
    EXPECT_EQ(errno, EEXIST);
    f = hostcreate("inner/new/data", 1);
    ASSERT_NE(f, nullptr) << "replacing through a link inside";
    fclose(f);
    // Nothing was written after the replacing create, so an empty file proves that the old text
    // was dropped.
    EXPECT_EQ(readfile(tree / "sub" / "new" / "data"), "");
    EXPECT_EQ(hostunlink("sub/new/data"), 0);
    EXPECT_EQ(hostrmdir("sub/new"), 0);
    EXPECT_FALSE(fs::exists(tree / "sub" / "new"));
    // The five are the mkdir, the first create, the replacing create, the unlink and the rmdir.
    // The refused exclusive create does not count.
    EXPECT_EQ(hostchanges(), before + 5);
}

// "." and ".." as the last name of a change mean what they mean to the host, which
// refuses to remove or make them: they never fold into the directory's own name.
TEST_P(confinement, dotnamesareneverthedirectoryitself) {
    // Left empty on purpose: if "." were folded into the name here, the rmdir calls below would
    // succeed and remove it.
    ASSERT_EQ(hostmkdir("sub/here"), 0);
    ASSERT_EQ(hostchdir("sub/here"), 0);
    EXPECT_NE(hostrmdir("."), 0);
    EXPECT_NE(hostrmdir(".."), 0);
    EXPECT_NE(hostunlink("."), 0);
    EXPECT_NE(hostmkdir("."), 0);
    EXPECT_NE(hostrmdir("../here/."), 0);
    EXPECT_TRUE(fs::exists(tree / "sub" / "here"));
    EXPECT_TRUE(fs::exists(tree / "sub"));
}

TEST_P(confinement, aswappedlinkisseenattheopen) {
    hoststatus st;
    fs::create_directories(tree / "swap");
    writefile(tree / "swap" / "secret", "inside");
    // A successful lookup first, so that an answer remembered from it would be caught when the
    // name changes its meaning.
    ASSERT_EQ(hoststat("swap", st), 0);
    // Between the lookup and the open the directory becomes a link that leads outside.
    fs::remove_all(tree / "swap");
    fs::create_symlink(beside, tree / "swap");
    EXPECT_EQ(read("swap/secret"), "refused " + std::to_string(ENOENT));
    // beside holds a file of this same name, so following the new link would delete it.
    EXPECT_EQ(hostunlink("swap/secret"), -1);
    EXPECT_EQ(readfile(beside / "secret"), "out");
}

TEST_P(confinement, endsandleaveseverypathasitis) {
    // TearDown ends the confinement a second time, which must do no harm.
    hostconfine(nullptr);
    EXPECT_EQ(read((beside / "secret").c_str()), "out");
    // The same link that was refused under confinement is now followed to the outer file.
    EXPECT_EQ(read((tree / "absolute" / "secret").c_str()), "out");
}

// Each test runs twice, with 0 as "kernel" and 1 as "walk", and both ways must give the same
// answers.
INSTANTIATE_TEST_SUITE_P(resolvers, confinement, ::testing::Values(0, 1),
                         [](const auto &info) { return info.param ? "walk" : "kernel"; });

} // namespace
