// Resolution of CBM paths through a real directory tree.
#include "drive/names.h"
#include "drive/path.h"
#include "drive/petscii.h"
#include "drive/status.h"
#include "tests/drive/testtree.h"
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// The C64 path (unshifted letters for host lower case) of an absolute host directory,
// without its leading "/"; empty when a component cannot be named exactly from the C64.
std::string c64path(const std::string &abs) {
    std::string out, comp;
    for (size_t i = 1; i <= abs.size(); i++) {
        if (i < abs.size() && abs[i] != '/') {
            comp += abs[i];
            continue;
        }
        if (comp.empty()) continue;
        if (comp.size() > 16 || comp.find_first_of(":=*?,/") != std::string::npos) return "";
        if (!out.empty()) out += '/';
        for (char c : comp) out += (char)topetscii[(uint8_t)c];
        comp.clear();
    }
    return out;
}

struct resolvpath : ::testing::Test {
    testtree d;
    void SetUp() override {
        d.dir("games/inner");
        d.dir("Games");
        d.file("game");
        d.dir("b/b");
        d.dir("abcdefghijklmnopqrstu");
    }
};

struct resolution {
    std::string arg;
    int whole;
    int result;
    std::string hostpath, name; // name "=" means unchanged
};

void check(const resolution &c) {
    char name[1200];
    ASSERT_LT(c.arg.size(), sizeof name);
    strcpy(name, c.arg.c_str());
    char hostpath[HOSTPATH_BUFSIZE];
    memset(hostpath, 'Q', sizeof hostpath);
    EXPECT_EQ(resolv_path(name, hostpath, c.whole), c.result) << c.arg;
    EXPECT_EQ(std::string(hostpath), c.hostpath) << c.arg;
    EXPECT_EQ(std::string(name), c.name == "=" ? c.arg : c.name) << c.arg;
}

} // namespace

TEST_F(resolvpath, relativeforms) {
    inside in(d.path);
    resolution cases[] = {
        {"0/GAMES/:FILE", 0, 1, "games/", "FILE"},
        {"/GAMES/:FILE", 0, 1, "games/", "FILE"},
        {"GAMES/:FILE", 0, 1, "", "FILE"}, // GAMES is a prefix
        {"GAMES/FILE", 0, 1, "games/", "FILE"},
        {"GAMES/INNER/", 0, 1, "games/inner/", ""},
        {"FILE", 0, 1, "", "FILE"},
        {"0:FILE,S,W", 0, 1, "", "FILE,S,W"},
        {"0:", 0, 0, "", ""},
        {":", 1, 0, "", "="},
        {":GAMES", 1, 1, "games/", "="},
        {":\xC7"
         "AMES",
         1, 1, "Games/", "="},
        {":..", 1, 1, "../", "="},
        {":GAMES/../GAMES", 1, 1, "games/../games/", "="},
        {":A:B", 1, 1, "b/b/", "="}, // a ":" restarts the pattern: B, then B inside it
        {"/GAMES/NOSUCH/:FILE", 0, 0, "games/nosuch/:file/", "="},
        {"GAME/:X", 0, 1, "", "X"},                   // prefix, not a directory
        {"0/GAME/:X", 0, 0, "game/:x/", "//GAME/:X"}, // a file never satisfies a directory
        {":ABCDEFGHIJKLMNOPXYZ", 1, 1, "abcdefghijklmnopqrstu/", "="},
    };
    for (auto &c : cases) check(c);
}

TEST_F(resolvpath, rootedforms) {
    inside in(d.path);
    std::string t = c64path(d.path);
    if (t.empty()) GTEST_SKIP() << "the temporary directory has no exact C64 path: " << d.path;
    std::string h = d.path + "/";
    // The test tree stands in for a games directory in the root.
    resolution cases[] = {
        {"0//" + t + "/GAMES/:FILE", 0, 1, h + "games/", "FILE"},
        {"/" + t + "/GAMES/FILE", 0, 1, h + "games/", "FILE"},
        {"//" + t + "/GAMES/", 0, 1, h + "games/", ""},
        {"//:FILE", 0, 1, "/", "FILE"},
        {":/", 1, 1, "/", "="},
        {":/" + t + "/GAMES", 1, 1, h + "games/", "="},
        {"//NOSUCH/:FILE", 0, 0, "/nosuch/:file/", "="},
    };
    for (auto &c : cases) check(c);
}

TEST_F(resolvpath, wildcardtakesfirstdirectoryinhostorder) {
    inside in(d.path);
    std::string first;
    DIR *dir = opendir(".");
    ASSERT_NE(dir, nullptr);
    while (struct dirent *e = readdir(dir)) {
        struct stat st;
        if (stat(e->d_name, &st) == 0 && S_ISDIR(st.st_mode)) {
            first = e->d_name;
            break;
        }
    }
    closedir(dir);
    check({":*", 1, 1, first + "/", "="}); // "." and ".." count too
}

TEST_F(resolvpath, hostpathbound) {
    inside in(d.path);
    // Each ".." adds three characters: 333 of them fill all 999, one more does not fit.
    std::string ups;
    for (int i = 0; i < 333; i++) ups += "../";
    char name[1200], hostpath[HOSTPATH_BUFSIZE];
    strcpy(name, (":" + ups).c_str());
    EXPECT_EQ(resolv_path(name, hostpath, 1), 1);
    EXPECT_EQ(strlen(hostpath), 999u);
    strcpy(name, (":" + ups + "..").c_str());
    errno = 0;
    EXPECT_EQ(resolv_path(name, hostpath, 1), 0);
    EXPECT_EQ(errno, ENAMETOOLONG) << "told apart from a path that does not resolve";
    EXPECT_EQ(std::string(hostpath), ups); // unchanged by the step that did not fit

    // An unmatched rest too long for the host path is left out, not written past the end.
    std::string arg = "//NOSUCH" + std::string(1100, 'X') + "/:F";
    check({arg, 0, 0, "/", "="});
}

TEST(hostjoin, joinsorrefuses) {
    char out[8];
    memset(out, 'Q', sizeof out);
    EXPECT_EQ(hostjoin(out, sizeof out, "ab/", "cdef"), 1);
    EXPECT_STREQ(out, "ab/cdef");
    memset(out, 'Q', sizeof out);
    errno = 0;
    EXPECT_EQ(hostjoin(out, sizeof out, "ab/", "cdefg"), 0);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_EQ(out[0], 'Q');
    EXPECT_EQ(hostjoin(out, sizeof out, "", "x"), 1);
    EXPECT_STREQ(out, "x");
}

TEST(resolvdenied, unreadabledirectoryontheway) {
    testtree d;
    capturelog log(d);
    d.dir("locked/inner");
    ASSERT_EQ(chmod(d.path.c_str(), 0755), 0);
    // Searchable but readable by nobody, the owner included.
    ASSERT_EQ(chmod(d.at("locked").c_str(), 0111), 0);
    inside in(d.path);
    int r = asnobody([] {
        char name[] = "0/LOCKED/INNER/:F";
        char hostpath[HOSTPATH_BUFSIZE];
        if (resolv_path(name, hostpath, 0) != 0) return 1;
        if (strcmp(hostpath, "locked/") != 0) return 2;
        if (drivestatus() != "27, ACCESS DENIED,000,000,000,000\r") return 3;
        return 0;
    });
    chmod(d.at("locked").c_str(), 0755);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(log.text(), "Couldn't open the directory \"locked/\".\n");
}
