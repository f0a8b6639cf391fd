// Lynx archives with the real tamarind-udp: an archive that cbmconvert packed, listed in
// its folder and entered, its directory as cbmconvert wrote it, its files loaded byte for
// byte, every change refused with the archive unchanged, and broken archives that answer
// with a status.
#include "peer/tasks.h"
#include "tests/support/diskimages.h"
#include "tests/support/udpharness.h"

#include <gtest/gtest.h>

using namespace udptest;
using peer::outcome;

namespace {

std::vector<std::string> list(peer::requester &r, const std::string &pattern) {
    peer::listing out;
    EXPECT_EQ(peer::listdirectory(r, pattern, out), "");
    return out.lines;
}

std::vector<uint8_t> bytes(size_t n, uint8_t seed) {
    auto v = testsupport::pattern(n + seed);
    return std::vector<uint8_t>(v.begin() + seed, v.end());
}

const std::string OK = "00, OK,000,000,000,000";
const std::string BROKEN = "66, ILLEGAL TRACK OR SECTOR,000,000,000,000";
const std::string PROTECTED = "26, WRITE PROTECT ON,000,000,000,000";

const std::vector<testsupport::lynxmember> MEMBERS = {
    {"game.prg", bytes(3000, 1)}, {"notes.seq", bytes(300, 2)}, {"mine.usr", bytes(254, 3)},
    {"table.rel", bytes(600, 4)}, {"gone.del", bytes(100, 5)},  {"last.prg", bytes(777, 6)},
};

} // namespace

TEST(lynx, listedenteredandloaded) {
    tempdir dir;
    std::string archive = (dir.path / "games.lnx").string();
    ASSERT_TRUE(testsupport::makelynx(archive, MEMBERS));
    const std::string before = readfile(archive);
    server s(dir.path, 52);
    auto r = s.requester();
    // Listed in its folder as any host file, its extension as its type.
    EXPECT_NE(list(r, "$GAMES")[1].find("\"GAMES\"            LNX"), std::string::npos);
    EXPECT_EQ(command(r, "CD:GAMES"), OK);
    EXPECT_EQ(list(r, "$"),
              (std::vector<std::string>{
                  "0 \"GAMES           \" LNX  ", "12   \"GAME\"             PRG   ",
                  "2    \"NOTES\"            SEQ  ", "1    \"MINE\"             USR  ",
                  "4    \"TABLE\"            REL  ", "1    \"GONE\"             DEL  ",
                  "4    \"LAST\"             PRG  ", "0 BLOCKS FREE.             "}));
    EXPECT_EQ(list(r, "$*=S"), (std::vector<std::string>{"0 \"GAMES           \" LNX  ",
                                                         "2    \"NOTES\"            SEQ  ",
                                                         "0 BLOCKS FREE.             "}));
    for (const auto &[name, want] :
         {std::pair{"GAME", 0}, {"NOTES,S", 1}, {"MINE,U", 2}, {"T*", 3}, {"LAST", 5}}) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> out;
        ASSERT_EQ(peer::loadfile(r, name, out), "");
        EXPECT_TRUE(out == MEMBERS[(size_t)want].bytes);
        EXPECT_EQ(status(r), OK);
    }
    // A DEL entry is no file to load.
    uint8_t reply = 0;
    ASSERT_EQ(r.open(0, "GONE", reply), outcome::ok);
    EXPECT_NE(reply, 0);
    EXPECT_EQ(status(r), "62, FILE NOT FOUND,000,000,000,000");
    EXPECT_EQ(r.close(0), outcome::ok);
    // Paths run through it from outside.
    EXPECT_EQ(command(r, "CD_"), OK);
    std::vector<uint8_t> out;
    ASSERT_EQ(peer::loadfile(r, "GAMES/NOTES", out), "");
    EXPECT_TRUE(out == MEMBERS[1].bytes);
    // Every change is refused, and the archive stays as it was.
    EXPECT_EQ(command(r, "CD:GAMES"), OK);
    for (const char *name : {"NEW", "@:GAME", "@:NEW,S"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(r.open(1, name, reply), outcome::ok);
        EXPECT_NE(reply, 0);
        EXPECT_EQ(status(r), PROTECTED);
        EXPECT_EQ(r.close(1), outcome::ok);
    }
    for (const char *text : {"S:GAME", "S:*", "V", "MD:SUB"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(command(r, text), PROTECTED);
    }
    EXPECT_EQ(command(r, "CD_"), OK);
    ASSERT_EQ(r.open(1, "GAMES/NEW", reply), outcome::ok);
    EXPECT_NE(reply, 0);
    EXPECT_EQ(status(r), PROTECTED);
    EXPECT_EQ(r.close(1), outcome::ok);
    EXPECT_EQ(command(r, "S:GAMES/:GAME"), PROTECTED);
    EXPECT_EQ(s.stop(), 0);
    EXPECT_TRUE(readfile(archive) == before);
}

// Broken archives, each in a folder of its own beside the good one: entering, listing and
// loading each end with the status said, never a hang or a read past the file.
TEST(lynx, brokenarchivesanswerastatus) {
    tempdir dir;
    std::string good = (dir.path / "good.lnx").string();
    ASSERT_TRUE(testsupport::makelynx(good, MEMBERS));
    const std::string made = readfile(good);
    auto with = [&](const std::string &what, const std::string &by) {
        std::string s = made;
        size_t at = s.find(what);
        EXPECT_NE(at, std::string::npos) << what;
        if (at != std::string::npos) s.replace(at, what.size(), by);
        return s;
    };
    auto noise = bytes(4000, 7);
    struct damage {
        const char *name;
        std::string bytes;
        std::string cd;      // entering it
        std::string listing; // the status after its listing
        const char *load;    // a name to load, "" for none
        std::string loaded;  // the status of that load
    } cases[] = {
        {"cut", made.substr(0, 100), BROKEN, "", "", ""},
        {"unsigned", with("*LYNX", "*LYNQ"), BROKEN, "", "", ""},
        {"random", std::string(noise.begin(), noise.end()), BROKEN, "", "", ""},
        {"crowded", with("*\r 6 \r", "*\r999\r"), BROKEN, "", "", ""},
        {"short", with("*\r 6 \r", "*\r 7 \r"), OK, BROKEN, "LAST", OK},
        {"truncated", made.substr(0, made.size() - 800), OK, OK, "LAST", BROKEN},
        {"swollen", with("\r 12\rP\r", "\r999\rP\r"), OK, OK, "NOTES", BROKEN},
    };
    for (const auto &c : cases) writefile(dir.path / (std::string(c.name) + ".lnx"), c.bytes);
    server s(dir.path, 52);
    auto r = s.requester();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string name = c.name;
        for (auto &ch : name) ch = (char)toupper(ch);
        EXPECT_EQ(command(r, "CD:" + name), c.cd);
        if (c.cd != OK) continue;
        if (!c.listing.empty()) {
            list(r, "$");
            EXPECT_EQ(status(r), c.listing);
        }
        if (*c.load) {
            std::vector<uint8_t> out;
            peer::loadfile(r, c.load, out);
            EXPECT_EQ(status(r), c.loaded);
        }
        EXPECT_EQ(command(r, "CD_"), OK);
    }
    EXPECT_EQ(s.stop(), 0);
}
