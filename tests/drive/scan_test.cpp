// Lookups in real host directories: what findentry takes, and that the entries it passes
// by name and kind alone are the ones a status call would have shown the same way.
#include "drive/direntry.h"
#include "drive/scan.h"
#include "runtime/settings.h"
#include "tests/drive/testtree.h"
#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

struct sought {
    int kind;
    const char *name;
};

int kindandname(const direntry &record, const void *context) {
    const sought &s = *(const sought *)context;
    return entrykind(record) == s.kind && matchentryname(record, s.name);
}

// findentry in dir for the kind and the name pattern; the host name found, or "" when
// nothing was, "-" when the directory did not open.
std::string find(const std::string &dir, int kind, const char *name, direntry *out = nullptr) {
    std::string hostpath = dir + "/";
    sought s{kind, name};
    direntry record;
    char host[HOSTNAME_BUFSIZE] = "";
    int found = findentry(hostpath.c_str(), kindandname, &s, record, host);
    if (out) *out = record;
    return found < 0 ? "-" : found ? host : "";
}

// Every entry as the scan sees it by name and kind is the record a status call gives,
// but for the permission bits, the size and the time, which only the status has.
TEST(scan, namedrecordsagreewithwholeones) {
    testtree d;
    d.file("game.prg", "1234");
    d.file(".hidden", "x");
    d.file("notype");
    d.dir("my.dir");
    ASSERT_EQ(mkfifo(d.at("pipe.seq").c_str(), 0644), 0);
    ASSERT_EQ(symlink("game.prg", d.at("alias.usr").c_str()), 0);
    ASSERT_EQ(symlink("my.dir", d.at("dirlink.x").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", d.at("gone.prg").c_str()), 0);
    for (int relax : {0, 1}) {
        relaxfiletypes = relax;
        drivescan scan;
        std::string hostpath = d.path + "/";
        ASSERT_EQ(openscan(scan, hostpath.c_str()), 1);
        direntry named;
        std::vector<std::string> seen;
        while (nextentry(scan, named)) {
            std::string name = scan.name;
            seen.push_back(name);
            struct stat st;
            ASSERT_EQ(stat(d.at(name).c_str(), &st), 0) << name << " has no status";
            direntry whole = named;
            ASSERT_EQ(completeentry(scan, whole, 1), 1) << name;
            direntry masked = whole;
            masked.attr &= (uint8_t) ~(ATTR_READ | ATTR_WRITE | ATTR_EXEC);
            memset(masked.size, 0, sizeof masked.size);
            memset(masked.stamp, 0, sizeof masked.stamp);
            EXPECT_EQ(memcmp(&masked, &named, sizeof named), 0) << name;
            direntry nostamp = named;
            ASSERT_EQ(completeentry(scan, nostamp, 0), 1);
            EXPECT_EQ(memcmp(nostamp.name, whole.name, 24), 0) << name << ": all but the time";
            EXPECT_EQ(memcmp(nostamp.stamp, "\0\0\0\0", 4), 0) << name;
        }
        EXPECT_EQ(closescan(scan), 0);
        // Everything but the link to nowhere, whose status fails.
        EXPECT_EQ(seen.size(), 9u);
        EXPECT_EQ(std::count(seen.begin(), seen.end(), "gone.prg"), 0);
    }
    relaxfiletypes = 0;
}

TEST(scan, lookupsfollowlinksandskipwhathasnostatus) {
    testtree d;
    d.file("game.prg", "1234");
    d.dir("games");
    ASSERT_EQ(symlink("game.prg", d.at("alias.prg").c_str()), 0);
    ASSERT_EQ(symlink("games", d.at("more").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", d.at("gone.prg").c_str()), 0);
    EXPECT_EQ(find(d.path, KIND_FILE, "ALIAS"), "alias.prg");
    EXPECT_EQ(find(d.path, KIND_DIR, "MORE"), "more");
    EXPECT_EQ(find(d.path, KIND_FILE, "MORE"), "");
    EXPECT_EQ(find(d.path, KIND_FILE, "GONE"), "");
    EXPECT_EQ(find(d.path, KIND_DIR, "GAME"), "");
    EXPECT_EQ(find(d.path + "/nosuch", KIND_FILE, "*"), "-");
    // The record taken has its size and permissions, not its time.
    direntry record;
    ASSERT_EQ(find(d.path, KIND_FILE, "GAME", &record), "game.prg");
    EXPECT_EQ(memcmp(record.size, "\x04\0\0\0", 4), 0);
    EXPECT_TRUE(record.attr & ATTR_READ);
    EXPECT_EQ(memcmp(record.stamp, "\0\0\0\0", 4), 0);
}

// A directory that may be read but not searched lists its names, yet no entry gives its
// status, so no lookup finds anything there. Its owner may not search it either, so the
// check holds for whoever runs the tests.
TEST(scan, nothingfoundwherenoentrygivesitsstatus) {
    testtree d;
    d.dir("shut");
    testsupport::writefile(d.at("shut/game.prg"), "x");
    ASSERT_EQ(chmod(d.path.c_str(), 0755), 0);
    ASSERT_EQ(chmod(d.at("shut").c_str(), 0444), 0);
    std::string shut = d.at("shut");
    int r = asnobody([&] {
        if (find(shut, KIND_FILE, "GAME") != "") return 1;
        if (find(shut, KIND_DIR, "*") != "") return 2;
        return 0;
    });
    EXPECT_EQ(r, 0);
    chmod(d.at("shut").c_str(), 0755);
}

} // namespace
