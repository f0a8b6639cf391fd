// Disk images and tape archives entered like directories, made by independent tools
// (cc1541, cbmconvert): their listings, loads by name, paths through them, and corrupt
// images that must end with a status and never hang.
#include "session.h"
#include "peer/tasks.h"
#include "drive/storage.h"
#include "runtime/settings.h"
#include "tests/support/archives.h"
#include "tests/support/diskimages.h"

#include <cstring>
#include <filesystem>
#include <functional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using peer::outcome;

namespace {

using testsupport::runquiet;
using testsupport::sectorat;

class images : public session {
  protected:
    // A disk image made by cc1541 in the served directory from the given files (host
    // name, C64 name in small letters, which cc1541 writes as unshifted letters, options).
    struct file {
        std::string host, name;
        std::vector<std::string> options;
    };
    void makeimage(const std::string &image, const std::vector<std::string> &disk,
                   const std::vector<file> &files) {
        std::vector<std::string> args = {"-q"};
        args.insert(args.end(), disk.begin(), disk.end());
        for (const auto &f : files) {
            args.insert(args.end(), f.options.begin(), f.options.end());
            args.insert(args.end(), {"-f", f.name, "-w", f.host});
        }
        args.push_back(image);
        ASSERT_EQ(runquiet("cc1541", args, root), 0) << "cc1541 could not make " << image;
    }
    void data(const std::string &name, size_t size) {
        testsupport::writefile(root + "/" + name, testsupport::pattern(size));
    }
    std::string load(const std::string &name, std::vector<uint8_t> &out) {
        return peer::loadfile(plain, name, out);
    }
    std::string command(const std::string &text) {
        std::string result = peer::sendcommand(plain, text);
        if (!result.empty()) return result;
        std::string s;
        result = peer::readstatus(plain, s);
        return result.empty() ? s : result;
    }
    std::vector<std::string> list(const std::string &pattern = "$") {
        peer::listing out;
        std::string result = peer::listdirectory(plain, pattern, out);
        EXPECT_EQ(result, "");
        return out.lines;
    }
    uint8_t open0(const std::string &name) {
        uint8_t reply = 0xFF;
        EXPECT_EQ(plain.open(0, name, reply), outcome::ok);
        return reply;
    }
};

// Equal bytes, told by the first difference rather than by every byte.
testing::AssertionResult same(const std::vector<uint8_t> &got, const std::vector<uint8_t> &want) {
    size_t n = std::min(got.size(), want.size()), i = 0;
    while (i < n && got[i] == want[i]) i++;
    if (i == n && got.size() == want.size()) return testing::AssertionSuccess();
    return testing::AssertionFailure() << got.size() << " bytes where " << want.size()
                                       << " were expected, first difference at " << i;
}

std::string bytesat(const std::string &image, size_t at, size_t n) {
    return testsupport::readfile(image).substr(at, n);
}
void patch(const std::string &image, size_t at, std::vector<uint8_t> with) {
    std::string all = testsupport::readfile(image);
    for (size_t i = 0; i < with.size(); i++) all[at + i] = (char)with[i];
    testsupport::writefile(image, all);
}

} // namespace

TEST_F(images, listingisthedisksown) {
    data("one.bin", 1000);
    data("note.bin", 300);
    makeimage("games.d64", {"-n", "games disk", "-i", "ab 2a"},
              {{"one.bin", "one", {}},
               {"note.bin", "note", {"-T", "SEQ"}},
               {"note.bin", "locked", {"-P"}},
               {"note.bin", "open", {"-O"}},
               {"note.bin", "user", {"-T", "USR"}},
               {"note.bin", "gone", {"-T", "DEL"}}});
    // The host directory lists the image as a file of its own type, as before.
    auto outside = list("$G*");
    ASSERT_EQ(outside.size(), 3u);
    EXPECT_EQ(outside[1], "683  \"GAMES\"            D64    ");

    ASSERT_EQ(command("CD:GAMES"), "00, OK,000,000,000,000");
    EXPECT_EQ(list(), (std::vector<std::string>{
                          "0 \"GAMES DISK      \" AB 2A",
                          "4    \"ONE\"              PRG  ",
                          "2    \"NOTE\"             SEQ  ",
                          "2    \"LOCKED\"           PRG< ",
                          "2    \"OPEN\"            *PRG  ",
                          "2    \"USER\"             USR  ",
                          "2    \"GONE\"             DEL  ",
                          "650 BLOCKS FREE.             ",
                      }));
    // Patterns and type filters pick from the image's entries.
    EXPECT_EQ(list("$O*"), (std::vector<std::string>{"0 \"GAMES DISK      \" AB 2A",
                                                     "4    \"ONE\"              PRG  ",
                                                     "2    \"OPEN\"            *PRG  ",
                                                     "650 BLOCKS FREE.             "}));
    EXPECT_EQ(list("$*=S").size(), 3u);
    // The record listing has the entries as records: the name, the blocks as 256-byte
    // units, closed, locked and kind in attr.
    uint8_t reply = 0xFF;
    ASSERT_EQ(plain.open(2, "$", reply), outcome::ok);
    ASSERT_EQ(reply, 0);
    peer::readresult block;
    ASSERT_EQ(plain.read(2, 1 + 32 * 7, block), outcome::ok);
    ASSERT_EQ(block.data.size(), 1u + 32 * 7);
    const uint8_t *one = block.data.data() + 1 + 32;
    EXPECT_EQ(std::string((const char *)one, 3), "ONE");
    EXPECT_EQ(one[16] | one[17] << 8, 4 * 256);
    EXPECT_EQ(one[24], 0x80 | 0x40 | 0x20 | 0x10 | 1);
    const uint8_t *locked = block.data.data() + 1 + 3 * 32;
    EXPECT_EQ(locked[24], 0x80 | 1);
    const uint8_t *open = block.data.data() + 1 + 4 * 32;
    EXPECT_EQ(open[24], 0x40 | 0x20 | 0x10 | 1);
    ASSERT_EQ(plain.close(2), outcome::ok);
}

TEST_F(images, loadsbynamewithwildcardsandtypes) {
    data("one.bin", 1000);
    data("note.bin", 300);
    makeimage("games.d64", {},
              {{"one.bin", "one", {}},
               {"note.bin", "note", {"-T", "SEQ"}},
               {"note.bin", "open", {"-O"}}});
    auto one = testsupport::pattern(1000), note = testsupport::pattern(300);
    ASSERT_EQ(command("CD:GAMES"), "00, OK,000,000,000,000");
    std::vector<uint8_t> out;
    const std::string notfound = "62, FILE NOT FOUND,000,000,000,000",
                      mismatch = "64, FILE TYPE MISMATCH,000,000,000,000";
    struct {
        std::string name;
        const std::vector<uint8_t> *data; // nullptr: not read, for this status
        std::string status;
    } cases[] = {
        {"ONE", &one, ""},
        {"O*", &one, ""},
        {"?OTE", &note, ""},
        {"NOTE,S", &note, ""},
        // The name is there with another type.
        {"NOTE,P", nullptr, mismatch},
        {"ONE,S", nullptr, mismatch},
        {"O*,U", nullptr, mismatch},
        {"NONE,P", nullptr, notfound},
        {"NONE", nullptr, notfound},
        // A file that was never closed is not read, as on the drive.
        {"OPEN", nullptr, "60, WRITE FILE OPEN,000,000,000,000"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.data) {
            ASSERT_EQ(load(c.name, out), "");
            EXPECT_TRUE(same(out, *c.data));
        } else {
            EXPECT_EQ(open0(c.name), 6);
            EXPECT_EQ(status(), c.status);
            ASSERT_EQ(plain.close(0), outcome::ok);
        }
    }
}

TEST_F(images, pathsthroughimagesandback) {
    data("one.bin", 700);
    auto one = testsupport::pattern(700);
    ASSERT_EQ(mkdir((root + "/sub").c_str(), 0700), 0);
    makeimage("sub/games.d64", {"-n", "inner"}, {{"one.bin", "one", {}}});
    std::vector<uint8_t> out;
    // A path works through an image wherever a path works.
    ASSERT_EQ(load("SUB/GAMES/ONE", out), "");
    EXPECT_TRUE(same(out, one));
    ASSERT_EQ(load("/SUB/GA*/:ONE", out), "");
    EXPECT_TRUE(same(out, one));
    auto lines = list("$/SUB/GAMES/:");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "0 \"INNER           \" 00 2A");
    // CD into it, and out again three ways.
    for (const char *out_ : {"CD_", "CD:..", "CD//"}) {
        SCOPED_TRACE(out_);
        ASSERT_EQ(command("CD:SUB"), "00, OK,000,000,000,000");
        ASSERT_EQ(command("CD:G*"), "00, OK,000,000,000,000");
        ASSERT_EQ(load("ONE", out), "");
        EXPECT_TRUE(same(out, one));
        ASSERT_EQ(command(out_), "00, OK,000,000,000,000");
        if (std::string(out_) == "CD//") {
            ASSERT_EQ(command("CD:" + std::string(root.substr(1))),
                      "39, PATH NOT FOUND,000,000,000,000");
            ASSERT_EQ(chdir(root.c_str()), 0);
        } else {
            // Back in sub: the image is a file again.
            EXPECT_EQ(list("$G*").size(), 3u);
            ASSERT_EQ(command("CD_"), "00, OK,000,000,000,000");
        }
    }
    // Nothing is entered inside an image, and nothing in it is changed yet.
    ASSERT_EQ(command("CD:SUB/GAMES"), "00, OK,000,000,000,000");
    EXPECT_EQ(command("CD:ONE"), "39, PATH NOT FOUND,000,000,000,000");
    EXPECT_EQ(command("MD:NEW"), "31, UNKNOWN COMMAND,000,000,000,000");
}

// Each disk format with a file of 100 KB: its bytes, and the blocks free of its BAM.
TEST_F(images, everydiskformat) {
    data("big.bin", 100000);
    auto big = testsupport::pattern(100000);
    unsigned used = (100000 + 253) / 254;
    struct {
        std::string image;
        std::vector<std::string> options;
        unsigned free;
        std::string id;
    } cases[] = {
        {"a.d64", {}, 664, "00 2A"},
        {"b.d64", {"-4"}, 664 + 5 * 17, "00 2A"},
        {"c.d71", {}, 1328, "00 2A"},
        {"d.d81", {}, 3160, "00 2A"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.image);
        makeimage(c.image, c.options, {{"big.bin", "big", {}}});
        std::vector<uint8_t> out;
        std::string name = c.image.substr(0, 1);
        for (auto &ch : name) ch = (char)toupper(ch);
        ASSERT_EQ(load(name + "/BIG", out), "");
        EXPECT_TRUE(same(out, big));
        auto lines = list("$/" + name + "/:");
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0], "0 \"CC1541          \" " + c.id);
        EXPECT_EQ(lines[2], std::to_string(c.free - used) + " BLOCKS FREE.             ");
    }
}

// The bytes a tape archive holds, with its files at the end.
static std::string t64(const std::vector<std::pair<std::string, std::vector<uint8_t>>> &files) {
    std::string head(64, '\0'), entries(32 * files.size(), '\0'), body;
    memcpy(&head[0], "C64 tape image file", 19);
    head[0x20] = 0x01;
    head[0x21] = 0x01;
    head[0x22] = (char)files.size();
    head[0x24] = (char)files.size();
    std::string tape = "TAPE NAME";
    tape.resize(24, ' ');
    head.replace(0x28, 24, tape);
    size_t offset = 64 + entries.size();
    for (size_t i = 0; i < files.size(); i++) {
        const auto &[name, data] = files[i];
        char *e = &entries[32 * i];
        e[0] = 1;
        e[1] = (char)0x82;
        unsigned start = data[0] | data[1] << 8, end = start + (unsigned)data.size() - 2;
        e[2] = (char)(start & 0xFF);
        e[3] = (char)(start >> 8);
        e[4] = (char)(end & 0xFF);
        e[5] = (char)(end >> 8);
        for (int b = 0; b < 4; b++) e[8 + b] = (char)(offset >> (8 * b));
        std::string n = name;
        n.resize(16, ' ');
        memcpy(e + 16, n.data(), 16);
        body.append(data.begin() + 2, data.end());
        offset += data.size() - 2;
    }
    return head + entries + body;
}

TEST_F(images, tapearchives) {
    auto first = testsupport::pattern(3000), second = testsupport::pattern(100);
    first[0] = 0x01, first[1] = 0x08;
    second[0] = 0x00, second[1] = 0xC0;
    testsupport::writefile(root + "/tape.t64", t64({{"FIRST", first}, {"SECOND", second}}));
    // The archive is one that cbmconvert reads as we do.
    ASSERT_EQ(mkdir((base + "/out").c_str(), 0700), 0);
    ASSERT_EQ(runquiet("cbmconvert", {"-t", root + "/tape.t64"}, base + "/out"), 0);
    std::string extracted = testsupport::readfile(base + "/out/first.prg");
    EXPECT_TRUE(same(std::vector<uint8_t>(extracted.begin(), extracted.end()), first));

    ASSERT_EQ(command("CD:TAPE"), "00, OK,000,000,000,000");
    EXPECT_EQ(list(), (std::vector<std::string>{
                          "0 \"TAPE NAME       \" T64  ", "12   \"FIRST\"            PRG   ",
                          "1    \"SECOND\"           PRG  ", "0 BLOCKS FREE.             "}));
    std::vector<uint8_t> out;
    ASSERT_EQ(load("FIRST", out), "");
    EXPECT_TRUE(same(out, first));
    ASSERT_EQ(load("S*", out), "");
    EXPECT_TRUE(same(out, second));
    // An archive is only read.
    uint8_t reply = 0;
    ASSERT_EQ(plain.open(1, "NEW", reply), outcome::ok);
    EXPECT_EQ(reply, 6);
    EXPECT_EQ(status(), "26, WRITE PROTECT ON,000,000,000,000");
    ASSERT_EQ(plain.close(1), outcome::ok);

    // Packed in a zip, it lists and loads the same.
    ASSERT_EQ(command("CD_"), "00, OK,000,000,000,000");
    ASSERT_TRUE(testsupport::makearchive("zip", root + "/tapes.zip", root, {"tape.t64"}));
    ASSERT_EQ(command("CD:TAPES/TAPE"), "00, OK,000,000,000,000");
    EXPECT_EQ(list(), (std::vector<std::string>{
                          "0 \"TAPE NAME       \" T64  ", "12   \"FIRST\"            PRG   ",
                          "1    \"SECOND\"           PRG  ", "0 BLOCKS FREE.             "}));
    ASSERT_EQ(load("S*", out), "");
    EXPECT_TRUE(same(out, second));
    ASSERT_EQ(plain.open(1, "NEW", reply), outcome::ok);
    EXPECT_EQ(status(), "26, WRITE PROTECT ON,000,000,000,000");
    ASSERT_EQ(plain.close(1), outcome::ok);
}

// A tape archive refuses every change as write-protected, but a save while another channel
// saves into a disk image is refused first for that (70), as in a disk image; MD is unknown
// to it as to a disk, and a name it lacks is not found.
TEST_F(images, tapearchiverefusals) {
    data("one.bin", 300);
    makeimage("disk.d64", {}, {{"one.bin", "one", {}}});
    std::vector<uint8_t> first = {0x01, 0x08, 0x60};
    testsupport::writefile(root + "/tape.t64", t64({{"FIRST", first}}));
    const std::string before = testsupport::readfile(root + "/tape.t64");
    ASSERT_EQ(command("CD:TAPE"), "00, OK,000,000,000,000");
    const struct {
        const char *command, *status;
    } commands[] = {
        {"S:FIRST", "26, WRITE PROTECT ON,000,000,000,000"},
        {"S:*", "26, WRITE PROTECT ON,000,000,000,000"},
        {"V", "26, WRITE PROTECT ON,000,000,000,000"},
        {"MD:NEW", "31, UNKNOWN COMMAND,000,000,000,000"},
    };
    for (const auto &c : commands) EXPECT_EQ(command(c.command), c.status) << c.command;
    const struct {
        const char *name, *status;
    } opens[] = {
        {"NEW", "26, WRITE PROTECT ON,000,000,000,000"},
        {"@:FIRST", "26, WRITE PROTECT ON,000,000,000,000"},
        {"FIRST,S,W", "26, WRITE PROTECT ON,000,000,000,000"},
    };
    uint8_t reply = 0;
    for (const auto &o : opens) {
        ASSERT_EQ(plain.open(1, o.name, reply), outcome::ok) << o.name;
        EXPECT_EQ(status(), o.status) << o.name;
        ASSERT_EQ(plain.close(1), outcome::ok);
    }
    EXPECT_EQ(open0("MISSING"), 6);
    EXPECT_EQ(status(), "62, FILE NOT FOUND,000,000,000,000");
    ASSERT_EQ(plain.close(0), outcome::ok);

    // While a save into the disk image goes on, the tape's refusal is 70.
    ASSERT_EQ(command("CD_"), "00, OK,000,000,000,000");
    ASSERT_EQ(plain.open(1, "DISK/NEW", reply), outcome::ok);
    EXPECT_EQ(status(), "00, OK,000,000,000,000");
    ASSERT_EQ(plain.open(2, "TAPE/NEW,P,W", reply), outcome::ok);
    EXPECT_EQ(status(), "70, NO CHANNEL,000,000,000,000");
    ASSERT_EQ(plain.close(2), outcome::ok);
    ASSERT_EQ(plain.close(1), outcome::ok);
    ASSERT_EQ(plain.open(1, "TAPE/NEW", reply), outcome::ok);
    EXPECT_EQ(status(), "26, WRITE PROTECT ON,000,000,000,000");
    ASSERT_EQ(plain.close(1), outcome::ok);
    std::vector<uint8_t> out;
    ASSERT_EQ(load("TAPE/FIRST", out), "");
    EXPECT_TRUE(same(out, first));
    EXPECT_TRUE(testsupport::readfile(root + "/tape.t64") == before);
}

TEST_F(images, pc64fileslistedundertheirheadername) {
    auto data = testsupport::pattern(1000);
    testsupport::writefile(base + "/game.prg", data);
    ASSERT_EQ(runquiet("cbmconvert", {"-P", "-n", base + "/game.prg"}, root), 0);
    ASSERT_TRUE(fs::exists(root + "/game.p00"));
    fs::rename(root + "/game.p00", root + "/x.s01");
    auto art = testsupport::pattern(300);
    testsupport::writefile(base + "/art.prg", art);
    ASSERT_EQ(runquiet("cbmconvert", {"-P", "-n", base + "/art.prg"}, root), 0);
    fs::rename(root + "/art.p00", root + "/y.d00");
    makefile("plain.p00", "not a PC64 file");
    auto lines = list();
    ASSERT_EQ(lines.size(), 6u);
    std::string all;
    for (const auto &l : lines) all += l + "\n";
    EXPECT_NE(all.find("4    \"GAME\"             SEQ"), std::string::npos) << all;
    EXPECT_NE(all.find("2    \"ART\"              DEL"), std::string::npos) << all;
    EXPECT_NE(all.find("\"PLAIN\"            P00"), std::string::npos) << all;
    std::vector<uint8_t> out;
    ASSERT_EQ(load("GAME,S", out), "");
    EXPECT_TRUE(same(out, data));
    ASSERT_EQ(load("ART", out), "");
    EXPECT_TRUE(same(out, art));
    ASSERT_EQ(load("PLAIN", out), "");
    EXPECT_EQ(std::string(out.begin(), out.end()), "not a PC64 file");
}

// The names read from PC64 headers are kept for the next requests while the directory
// stays as it was; a file that changes under a kept name is read again, and a save that
// overwrites one in place forgets them.
TEST_F(images, pc64namesfollowchanges) {
    auto pc64 = [&](const std::string &host, const std::string &name, const std::string &data) {
        std::string head("C64File\0", 8);
        head += name + std::string(16 - name.size(), '\0');
        head += std::string(2, '\0');
        makefile(host, head + data);
    };
    // Changes older than the last second: only then are the names kept.
    auto settle = [&](const std::string &path) {
        struct timespec old[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
    };
    // The line of x.p00 (the listing's one entry beside "..").
    auto entry = [&]() {
        auto lines = list();
        EXPECT_EQ(lines.size(), 4u);
        for (const auto &l : lines)
            if (l.find("\"..\"") == std::string::npos && l.find('"') == 5) return l;
        return std::string();
    };
    pc64("x.p00", "GAME", "first");
    settle(root + "/x.p00");
    settle(root);
    for (int round = 0; round < 2; round++) {
        EXPECT_EQ(entry(), "1    \"GAME\"             PRG  ");
        std::vector<uint8_t> out;
        ASSERT_EQ(load("GAME", out), "");
        EXPECT_EQ(std::string(out.begin(), out.end()), "first");
    }
    // Rewritten in place by another program: the directory itself stays as it was.
    pc64("x.p00", "OTHER", "second!");
    settle(root);
    EXPECT_EQ(entry(), "1    \"OTHER\"            PRG  ");
    std::vector<uint8_t> out;
    ASSERT_EQ(load("OTHER", out), "");
    EXPECT_EQ(std::string(out.begin(), out.end()), "second!");
    settle(root + "/x.p00");
    settle(root);
    ASSERT_EQ(load("OTHER", out), "");
    // Replaced from the C64: the file keeps its host name and its header, and the new
    // data are what it holds.
    ASSERT_EQ(peer::savefile(plain, "@:OTHER", bytes("plain")), "");
    settle(root + "/x.p00");
    settle(root);
    EXPECT_EQ(entry(), "1    \"OTHER\"            PRG  ");
    ASSERT_EQ(load("OTHER", out), "");
    EXPECT_EQ(std::string(out.begin(), out.end()), "plain");
}

// Damaged images end what is asked with a status, never reading for ever or past the end.
TEST_F(images, corruptimages) {
    data("big.bin", 5000); // 20 sectors
    data("small.bin", 100);
    auto big = testsupport::pattern(5000);
    struct {
        std::string what;
        // Changes the image (whose first file, BIG, begins at firsttrack/firstsector).
        std::function<void(const std::string &)> damage;
        std::string list0; // the listing's status
        std::string load;  // the status after loading BIG
    } cases[] = {
        {"the file's chain loops",
         [](const std::string &img) {
             // The second sector of BIG links back to its first.
             std::string d = bytesat(img, sectorat("d64", 18, 1) + 3, 2);
             size_t first = sectorat("d64", (uint8_t)d[0], (uint8_t)d[1]);
             std::string link = bytesat(img, first, 2);
             size_t second = sectorat("d64", (uint8_t)link[0], (uint8_t)link[1]);
             patch(img, second, {(uint8_t)d[0], (uint8_t)d[1]});
         },
         "00, OK", "66, ILLEGAL TRACK OR SECTOR"},
        {"the file begins on track 0",
         [](const std::string &img) {
             patch(img, sectorat("d64", 18, 1) + 3, {0, 0});
         },
         "00, OK", "66, ILLEGAL TRACK OR SECTOR"},
        {"the chain leaves the disk",
         [](const std::string &img) {
             std::string d = bytesat(img, sectorat("d64", 18, 1) + 3, 2);
             patch(img, sectorat("d64", (uint8_t)d[0], (uint8_t)d[1]), {36, 0});
         },
         "00, OK", "66, ILLEGAL TRACK OR SECTOR"},
        {"a sector number past the track",
         [](const std::string &img) {
             std::string d = bytesat(img, sectorat("d64", 18, 1) + 3, 2);
             patch(img, sectorat("d64", (uint8_t)d[0], (uint8_t)d[1]), {1, 21});
         },
         "00, OK", "66, ILLEGAL TRACK OR SECTOR"},
        {"SMALL cross-linked into BIG's chain",
         [](const std::string &img) {
             std::string d = bytesat(img, sectorat("d64", 18, 1) + 3, 2);
             patch(img, sectorat("d64", 18, 1) + 32 + 3, {(uint8_t)d[0], (uint8_t)d[1]});
         },
         "00, OK", "00, OK"},
        {"the directory chain loops",
         [](const std::string &img) {
             patch(img, sectorat("d64", 18, 1), {18, 1});
         },
         "66, ILLEGAL TRACK OR SECTOR", "00, OK"},
        {"the image is cut short in BIG",
         [](const std::string &img) {
             std::string d = bytesat(img, sectorat("d64", 18, 1) + 3, 2);
             size_t first = sectorat("d64", (uint8_t)d[0], (uint8_t)d[1]);
             std::string link = bytesat(img, first, 2);
             size_t second = sectorat("d64", (uint8_t)link[0], (uint8_t)link[1]);
             ASSERT_GT(second, first);
             fs::resize_file(img, second + 100);
         },
         "00, OK", "66, ILLEGAL TRACK OR SECTOR"},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string img = "bad" + std::to_string(n++) + ".d64";
        makeimage(img, {}, {{"big.bin", "big", {"-r", "19"}}, {"small.bin", "small", {}}});
        c.damage(root + "/" + img);
        std::string upper = "BAD" + std::to_string(n - 1);
        list("$/" + upper + "/:");
        waitidle();
        EXPECT_EQ(status().substr(0, c.list0.size()), c.list0);
        std::vector<uint8_t> out;
        std::string result = load(upper + "/BIG", out);
        if (c.load == "00, OK") {
            EXPECT_EQ(result, "");
            EXPECT_TRUE(same(out, big));
        } else {
            EXPECT_LT(out.size(), 5000u + 254);
        }
        waitidle();
        EXPECT_EQ(status().substr(0, c.load.size()), c.load);
    }
}

// What tamarind saves into each kind of disk comes out byte for byte through cbmconvert,
// and the BAM keeps agreeing with the chains.
TEST_F(images, savesintoeverydiskformat) {
    data("old.bin", 3000);
    auto prg = testsupport::pattern(40000), seq = testsupport::pattern(700);
    for (std::string kind : {"d64", "d71", "d81"}) {
        SCOPED_TRACE(kind);
        std::string image = "disk." + kind, path = root + "/" + image;
        makeimage(image, {}, {{"old.bin", "old", {}}});
        auto before = list("$/DISK/:");
        ASSERT_EQ(peer::savefile(plain, "DISK/NEW", prg), "");
        waitidle();
        ASSERT_EQ(status(), "00, OK,000,000,000,000");
        ASSERT_EQ(peer::savefile(plain, "DISK/NOTE,S", seq), "");
        waitidle(); // a close is answered before it is carried out
        auto check = testsupport::checkbam(kind, path);
        EXPECT_EQ(check.fault, "");
        EXPECT_EQ(check.files, 3);
        unsigned blocks = (40000 + 253) / 254, seqblocks = (700 + 253) / 254;
        EXPECT_EQ(check.blocksused, 12 + blocks + seqblocks);
        auto lines = list("$/DISK/:");
        ASSERT_EQ(lines.size(), 5u);
        EXPECT_EQ(lines[2], std::to_string(blocks) + "  \"NEW\"              PRG    ");
        EXPECT_EQ(lines[3], "3    \"NOTE\"             SEQ  ");
        EXPECT_EQ(std::stoul(lines[4]), std::stoul(before[2]) - blocks - seqblocks);
        std::string out = base + "/out-" + kind;
        fs::create_directory(out);
        ASSERT_EQ(runquiet("cbmconvert", {"-d", path}, out), 0);
        std::string got = testsupport::readfile(out + "/new.prg");
        EXPECT_TRUE(same(std::vector<uint8_t>(got.begin(), got.end()), prg));
        got = testsupport::readfile(out + "/note.seq");
        EXPECT_TRUE(same(std::vector<uint8_t>(got.begin(), got.end()), seq));
        std::vector<uint8_t> back;
        ASSERT_EQ(load("DISK/NEW", back), "");
        EXPECT_TRUE(same(back, prg));
        fs::remove(path);
    }
}

TEST_F(images, replacescratchfullandprotected) {
    data("old.bin", 3000);
    makeimage("disk.d64", {}, {{"old.bin", "old", {}}});
    std::string path = root + "/disk.d64";
    auto free0 = std::stoul(list("$/DISK/:").back());
    auto first = testsupport::pattern(10000), second = testsupport::pattern(20000);
    second[0] = 0x42;
    ASSERT_EQ(command("CD:DISK"), "00, OK,000,000,000,000");
    ASSERT_EQ(peer::savefile(plain, "GAME", first), "");
    // A name that is there already, unless it is replaced.
    uint8_t reply = 0;
    ASSERT_EQ(plain.open(1, "GAME", reply), outcome::ok);
    EXPECT_EQ(reply, 6);
    EXPECT_EQ(status(), "63, FILE EXISTS,000,000,000,000");
    ASSERT_EQ(peer::savefile(plain, "@:GAME", second), "");
    waitidle();
    auto check = testsupport::checkbam("d64", path);
    EXPECT_EQ(check.fault, "");
    EXPECT_EQ(check.files, 2);
    EXPECT_EQ(std::stoul(list().back()), free0 - (20000 + 253) / 254);
    std::vector<uint8_t> out;
    ASSERT_EQ(load("GAME", out), "");
    EXPECT_TRUE(same(out, second));

    // Scratch frees the blocks, as the drive counts it.
    EXPECT_EQ(command("S:GAME"), "01, FILES SCRATCHED,001,000,000,000");
    EXPECT_EQ(command("S:GAME"), "01, FILES SCRATCHED,000,000,000,000");
    EXPECT_EQ(std::stoul(list().back()), free0);
    EXPECT_EQ(testsupport::checkbam("d64", path).fault, "");

    // A save that does not fit stops with the drive's text and leaves nothing behind.
    auto huge = testsupport::pattern(700 * 254);
    ASSERT_EQ(plain.open(1, "HUGE", reply), outcome::ok);
    ASSERT_EQ(reply, 4);
    size_t acked = 0;
    EXPECT_NE(peer::writeblocks(plain, 1, huge, 254, acked), outcome::ok);
    EXPECT_EQ(status(), "72, DISK FULL,000,000,000,000");
    EXPECT_LT(acked, huge.size());
    ASSERT_EQ(plain.close(1), outcome::ok);
    waitidle();
    check = testsupport::checkbam("d64", path);
    EXPECT_EQ(check.fault, "");
    EXPECT_EQ(check.files, 1);
    EXPECT_EQ(std::stoul(list().back()), free0);

    // An image file the host lets nobody write is write-protected, for root too.
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    ASSERT_EQ(plain.open(1, "NEW", reply), outcome::ok);
    EXPECT_EQ(reply, 6);
    EXPECT_EQ(status(), "26, WRITE PROTECT ON,000,000,000,000");
    EXPECT_EQ(command("S:OLD"), "26, WRITE PROTECT ON,000,000,000,000");
    ASSERT_EQ(load("OLD", out), "");
}

// A save never closed (the C64 gone, the server stopped) leaves the image as it was: the
// file is not listed and no block is lost.
TEST_F(images, savenotclosedleavesnotrace) {
    data("old.bin", 3000);
    makeimage("disk.d64", {}, {{"old.bin", "old", {}}});
    std::string path = root + "/disk.d64";
    std::string before = testsupport::readfile(path);
    uint8_t reply = 0;
    ASSERT_EQ(plain.open(1, "DISK/HALF", reply), outcome::ok);
    ASSERT_EQ(reply, 4);
    size_t acked = 0;
    ASSERT_EQ(peer::writeblocks(plain, 1, testsupport::pattern(5000), 254, acked), outcome::ok);
    // The stop: the server drops its channels as it does when it ends.
    waitidle();
    storageend();
    auto check = testsupport::checkbam("d64", path);
    EXPECT_EQ(check.fault, "");
    EXPECT_EQ(check.files, 1);
    EXPECT_EQ(list("$/DISK/:").size(), 3u);
    std::string after = testsupport::readfile(path);
    EXPECT_EQ(after.substr(sectorat("d64", 18, 0), 2 * 256),
              before.substr(sectorat("d64", 18, 0), 2 * 256));
}

// A 1541 directory holds 144 entries: the 145th save answers 72 and changes nothing.
TEST_F(images, fulldirectory) {
    data("one.bin", 10);
    std::vector<file> files;
    for (int i = 0; i < 144; i++)
        files.push_back({"one.bin", std::string("f").append(std::to_string(i)), {}});
    makeimage("full.d64", {"-m"}, files);
    std::string path = root + "/full.d64", before = testsupport::readfile(path);
    EXPECT_EQ(list("$/FULL/:").size(), 146u);
    uint8_t reply = 0;
    ASSERT_EQ(plain.open(1, "FULL/MORE", reply), outcome::ok);
    EXPECT_EQ(reply, 6);
    EXPECT_EQ(status(), "72, DISK FULL,000,000,000,000");
    EXPECT_TRUE(testsupport::readfile(path) == before);
    EXPECT_EQ(testsupport::checkbam("d64", path).files, 144);
}

// "@:" with a pattern replaces the file it finds under that file's name, as it does a host
// file: the new entry does not take the pattern as its name.
TEST_F(images, replacebypatternkeepsthename) {
    data("old.bin", 3000);
    makeimage("disk.d64", {}, {{"old.bin", "game", {}}});
    auto second = testsupport::pattern(2000);
    second[0] = 0x42;
    ASSERT_EQ(command("CD:DISK"), "00, OK,000,000,000,000");
    ASSERT_EQ(peer::savefile(plain, "@:G*", second), "");
    waitidle();
    auto lines = list();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "8    \"GAME\"             PRG  ");
    std::vector<uint8_t> out;
    ASSERT_EQ(load("GAME", out), "");
    EXPECT_TRUE(same(out, second));
    EXPECT_EQ(testsupport::checkbam("d64", root + "/disk.d64").fault, "");
}

// A 40-track disk keeps tracks 36 to 40 in an extended BAM (SpeedDOS or DolphinDOS):
// scratching a file that lies there frees its blocks in that BAM and touches nothing else
// of the header sector.
TEST_F(images, scratchonthefortytracksfreestheextendedbam) {
    data("far.bin", 3000); // 12 blocks
    for (std::string format : {"-4", "-5"}) {
        SCOPED_TRACE(format);
        makeimage("forty.d64", {format}, {{"far.bin", "far", {"-r", "36"}}});
        std::string path = root + "/forty.d64";
        std::string header = bytesat(path, sectorat("d64", 18, 0), 256);
        std::string entry = bytesat(path, sectorat("d64", 18, 1) + 3, 1);
        ASSERT_GE((uint8_t)entry[0], 36);
        EXPECT_EQ(std::stoul(list("$/FORTY/:").back()), 664u + 85 - 12);
        EXPECT_EQ(command("S:FORTY/FAR"), "01, FILES SCRATCHED,001,000,000,000");
        EXPECT_EQ(std::stoul(list("$/FORTY/:").back()), 664u + 85);
        // V makes the same BAM, the extended one with it.
        ASSERT_EQ(command("CD:FORTY"), "00, OK,000,000,000,000");
        EXPECT_EQ(command("V"), "00, OK,000,000,000,000");
        EXPECT_EQ(std::stoul(list().back()), 664u + 85);
        ASSERT_EQ(command("CD_"), "00, OK,000,000,000,000");
        std::string after = bytesat(path, sectorat("d64", 18, 0), 256);
        // Only the counts and bitmaps of tracks 36 to 40 changed, where the format keeps them.
        size_t table = format == "-4" ? 0xC0 : 0xAC;
        for (size_t i = 0; i < 256; i++)
            if (i < table || i >= table + 20) {
                EXPECT_EQ(after[i], header[i]) << "byte " << i;
            }
        fs::remove(path);
    }
}

// A directory chain that breaks off before the name is found says so (66) to an open and
// to a scratch, which must not answer that nothing fitted.
TEST_F(images, brokendirectorytellsopenandscratch) {
    data("small.bin", 100);
    makeimage("bad.d64", {}, {{"small.bin", "small", {}}});
    patch(root + "/bad.d64", sectorat("d64", 18, 1), {18, 1}); // the directory loops
    ASSERT_EQ(command("CD:BAD"), "00, OK,000,000,000,000");
    EXPECT_EQ(command("S:NONE"), "66, ILLEGAL TRACK OR SECTOR,018,001,000,000");
    open0("NONE");
    EXPECT_EQ(status(), "66, ILLEGAL TRACK OR SECTOR,018,001,000,000");
    ASSERT_EQ(plain.close(0), outcome::ok);
    // What lies before the break is found as before.
    std::vector<uint8_t> out;
    ASSERT_EQ(load("SMALL", out), "");
    EXPECT_TRUE(same(out, testsupport::pattern(100)));
}

// A file in an image whose name ends like an image's is a file there, never a directory:
// a path through it ends as a path through any file does.
TEST_F(images, afileinanimageisnodirectory) {
    data("one.bin", 700);
    makeimage("outer.d64", {}, {{"one.bin", "inner.d64", {}}});
    ASSERT_EQ(command("CD:OUTER"), "00, OK,000,000,000,000");
    EXPECT_EQ(command("CD:INNER.D64"), "39, PATH NOT FOUND,000,000,000,000");
    EXPECT_EQ(command("CD:INNER.D64/X"), "39, PATH NOT FOUND,000,000,000,000");
    std::vector<uint8_t> out;
    ASSERT_EQ(load("INNER.D64", out), "");
    EXPECT_TRUE(same(out, testsupport::pattern(700)));
}

// A save that ran out of room stores nothing at its close, and the close says so, even
// when the C64 has read the status since the write that failed.
TEST_F(images, fullsavesayssoatitsclose) {
    data("old.bin", 3000);
    makeimage("disk.d64", {}, {{"old.bin", "old", {}}});
    uint8_t reply = 0;
    ASSERT_EQ(plain.open(1, "DISK/HUGE", reply), outcome::ok);
    ASSERT_EQ(reply, 4);
    size_t acked = 0;
    EXPECT_NE(peer::writeblocks(plain, 1, testsupport::pattern(700 * 254), 254, acked),
              outcome::ok);
    std::string text;
    ASSERT_EQ(plain.open(15, "", reply), outcome::ok);
    ASSERT_EQ(peer::readstatus(plain, text), "");
    EXPECT_EQ(text, "72, DISK FULL,000,000,000,000");
    ASSERT_EQ(plain.close(15), outcome::ok);
    ASSERT_EQ(plain.close(1), outcome::ok);
    waitidle();
    EXPECT_EQ(status(), "72, DISK FULL,000,000,000,000");
    EXPECT_EQ(list("$/DISK/:").size(), 3u);
}

// 66 names the track and sector it could not take, as the drive does in those fields.
TEST_F(images, illegaltrackorsectornamestheplace) {
    data("big.bin", 5000);
    struct {
        std::string what;
        // Changes the image, whose file BIG begins at first; returns the place to be named.
        std::function<std::pair<int, int>(const std::string &, int, int)> damage;
    } cases[] = {
        {"the chain leaves the disk",
         [](const std::string &img, int t, int s) {
             patch(img, sectorat("d64", t, s), {36, 0});
             return std::pair{36, 0};
         }},
        {"a sector number past the track",
         [](const std::string &img, int t, int s) {
             patch(img, sectorat("d64", t, s), {1, 21});
             return std::pair{1, 21};
         }},
        {"the chain comes back to its first sector",
         [](const std::string &img, int t, int s) {
             patch(img, sectorat("d64", t, s), {(uint8_t)t, (uint8_t)s});
             return std::pair{t, s};
         }},
        {"the image ends before the second sector",
         [](const std::string &img, int t, int s) {
             std::string link = bytesat(img, sectorat("d64", t, s), 2);
             fs::resize_file(img, sectorat("d64", (uint8_t)link[0], (uint8_t)link[1]));
             return std::pair{(int)(uint8_t)link[0], (int)(uint8_t)link[1]};
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        makeimage("bad.d64", {}, {{"big.bin", "big", {"-r", "19"}}});
        std::string img = root + "/bad.d64";
        std::string d = bytesat(img, sectorat("d64", 18, 1) + 3, 2);
        auto [t, s] = c.damage(img, (uint8_t)d[0], (uint8_t)d[1]);
        std::vector<uint8_t> out;
        load("BAD/BIG", out);
        waitidle();
        char want[64];
        snprintf(want, sizeof want, "66, ILLEGAL TRACK OR SECTOR,%03d,%03d,000,000", t, s);
        EXPECT_EQ(status(), want);
        fs::remove(img);
    }
}

// A type filter picks a type by its first letter, as the drive's listing does, for every
// type an image holds.
TEST_F(images, typefiltersbyfirstletter) {
    data("one.bin", 300);
    makeimage("disk.d64", {},
              {{"one.bin", "prog", {}},
               {"one.bin", "note", {"-T", "SEQ"}},
               {"one.bin", "user", {"-T", "USR"}},
               {"one.bin", "records", {"-T", "REL"}},
               {"one.bin", "art", {"-T", "DEL"}}});
    ASSERT_EQ(command("CD:DISK"), "00, OK,000,000,000,000");
    struct {
        std::string filter, line;
    } cases[] = {
        {"P", "2    \"PROG\"             PRG  "},   {"S", "2    \"NOTE\"             SEQ  "},
        {"U", "2    \"USER\"             USR  "},   {"R", "2    \"RECORDS\"          REL  "},
        {"REL", "2    \"RECORDS\"          REL  "}, {"D", "2    \"ART\"              DEL  "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.filter);
        auto lines = list("$:*=" + c.filter);
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[1], c.line);
    }
    EXPECT_EQ(command("S:*=R"), "01, FILES SCRATCHED,001,000,000,000");
    EXPECT_EQ(list("$:*=R").size(), 2u);
}

// A name holding a shifted space (0xA0) is listed, found and kept whole, as the drive does:
// quoted up to the shifted space, and found by the whole name or by its part before it.
TEST_F(images, namesholdingashiftedspace) {
    auto ab = testsupport::pattern(100), game = testsupport::pattern(300);
    game[0] = 0x42;
    testsupport::writefile(root + "/ab.bin", ab);
    testsupport::writefile(root + "/game.bin", game);
    data("open.bin", 100);
    makeimage(
        "disk.d64", {},
        {{"ab.bin", "ab#a0cd", {}}, {"game.bin", "game#a0,8,1", {}}, {"open.bin", "open", {"-O"}}});
    ASSERT_EQ(command("CD:DISK"), "00, OK,000,000,000,000");
    auto lines = list();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1], "1    \"AB\"CD             PRG  ");
    EXPECT_EQ(lines[2], "2    \"GAME\",8,1         PRG  ");
    std::vector<uint8_t> out;
    struct {
        std::string name;
        const std::vector<uint8_t> *data; // nullptr: 62
    } loads[] = {
        {"AB\xA0"
         "CD",
         &ab},
        {"AB", &ab},
        {"AB*", &ab},
        {"GAME", &game},
        {"GAME\xA0*", &game},
        {"G*", &game},
        {"AB\xA0"
         "C",
         nullptr},
        {"A", nullptr},
    };
    for (const auto &c : loads) {
        SCOPED_TRACE(c.name);
        if (c.data) {
            ASSERT_EQ(load(c.name, out), "");
            EXPECT_TRUE(same(out, *c.data));
        } else {
            EXPECT_EQ(open0(c.name), 6);
            EXPECT_EQ(status(), "62, FILE NOT FOUND,000,000,000,000");
            ASSERT_EQ(plain.close(0), outcome::ok);
        }
    }
    EXPECT_EQ(list("$:AB").size(), 3u);
    // A name the disk holds already is refused, however it is held: whole, up to its
    // shifted space, or by a file never closed.
    ASSERT_EQ(peer::savefile(plain,
                             "SP\xA0"
                             "ACE",
                             ab),
              "");
    waitidle();
    for (std::string name : {"SP\xA0"
                             "ACE",
                             "SP", "AB", "GAME", "OPEN"}) {
        SCOPED_TRACE(name);
        uint8_t reply = 0;
        ASSERT_EQ(plain.open(1, name, reply), outcome::ok);
        EXPECT_EQ(reply, 6);
        EXPECT_EQ(status(), "63, FILE EXISTS,000,000,000,000");
        ASSERT_EQ(plain.close(1), outcome::ok);
    }
    uint8_t reply = 0;
    ASSERT_EQ(plain.open(1, "@:OPEN", reply), outcome::ok);
    EXPECT_EQ(reply, 6);
    EXPECT_EQ(status(), "63, FILE EXISTS,000,000,000,000");
    ASSERT_EQ(plain.close(1), outcome::ok);
    auto check = testsupport::checkbam("d64", root + "/disk.d64");
    EXPECT_EQ(check.fault, "");
    EXPECT_EQ(check.files, 4);
    EXPECT_EQ(list("$:SP*")[1], "1    \"SP\"ACE            PRG  ");
}

// The same for the C64 name in a PC64 file's header.
TEST_F(images, pc64nameholdingashiftedspace) {
    auto data = testsupport::pattern(1000);
    testsupport::writefile(base + "/game.prg", data);
    ASSERT_EQ(runquiet("cbmconvert", {"-P", "-n", base + "/game.prg"}, root), 0);
    patch(root + "/game.p00", 8, {'P', 'C', 0xA0, 'N', 'A', 'M', 'E', 0, 0, 0, 0, 0, 0, 0, 0, 0});
    auto lines = list("$P*");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "4    \"PC\"NAME           PRG  ");
    std::vector<uint8_t> out;
    for (std::string name : {"PC\xA0NAME", "PC"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(load(name, out), "");
        EXPECT_TRUE(same(out, data));
    }
    uint8_t reply = 0;
    ASSERT_EQ(plain.open(1, "PC\xA0NAME", reply), outcome::ok);
    EXPECT_EQ(reply, 6);
    EXPECT_EQ(status(), "63, FILE EXISTS,000,000,000,000");
}

namespace {

// A sector's bit in a 1541 disk's BAM (tracks 1 to 35): marks it free or used, and the
// track's count with it.
void setfree(const std::string &image, int track, int sector, bool free) {
    std::string all = testsupport::readfile(image);
    size_t at = sectorat("d64", 18, 0) + 4 + 4 * (size_t)(track - 1);
    uint8_t bit = (uint8_t)(1u << (sector % 8));
    uint8_t &bits = (uint8_t &)all[at + 1 + (size_t)sector / 8];
    bool was = bits & bit;
    bits = free ? bits | bit : bits & ~bit;
    if (was != free) all[at] = (char)((uint8_t)all[at] + (free ? 1 : -1));
    testsupport::writefile(image, all);
}

// The first sector of the image's n-th directory entry (counted from 0 in its first
// directory sector).
std::pair<int, int> firstsector(const std::string &kind, const std::string &image, int n) {
    int dir = kind == "d81" ? 40 : 18, first = kind == "d81" ? 3 : 1;
    std::string e = bytesat(image, sectorat(kind, dir, first) + 32 * (size_t)n + 3, 2);
    return {(uint8_t)e[0], (uint8_t)e[1]};
}

} // namespace

// A partition (a CBM entry) is a run of sectors: scratching it frees exactly that run, never
// the sectors its first bytes happen to name, and one whose run takes in the disk's own
// track is refused and changes nothing.
TEST_F(images, scratchofapartitionfreesitsrun) {
    data("last.bin", 20000); // 79 blocks
    auto last = testsupport::pattern(20000);
    for (int start : {70, 39}) {
        SCOPED_TRACE(start);
        std::string path = root + "/part.d81";
        fs::remove(path);
        ASSERT_EQ(runquiet("cc1541",
                           {"-q", "-f", "last", "-w", "last.bin", "-f", "part", "-T", "5", "-L",
                            "part.d81"},
                           root),
                  0);
        auto free0 = std::stoul(list("$/PART/:").back());
        // The entry takes 120 sectors from start/0 on, used in the BAM (tracks 41 to 80 are
        // in 40/2), and its first sector links into LAST's chain.
        size_t entry = sectorat("d81", 40, 3) + 32;
        patch(path, entry + 3, {(uint8_t)start, 0});
        patch(path, entry + 30, {120, 0});
        if (start > 40)
            for (int t = start; t < start + 3; t++)
                patch(path, sectorat("d81", 40, 2) + 0x10 + 6 * (size_t)(t - 41),
                      {0, 0, 0, 0, 0, 0});
        auto [lt, ls] = firstsector("d81", path, 0);
        std::string link = bytesat(path, sectorat("d81", lt, ls), 2);
        patch(path, sectorat("d81", start, 0), {(uint8_t)link[0], (uint8_t)link[1]});
        std::string before = testsupport::readfile(path);
        if (start > 40) {
            EXPECT_EQ(std::stoul(list("$/PART/:").back()), free0 - 120);
            EXPECT_EQ(command("S:PART/PART"), "01, FILES SCRATCHED,001,000,000,000");
            EXPECT_EQ(std::stoul(list("$/PART/:").back()), free0);
            EXPECT_EQ(testsupport::checkbam("d81", path).fault, "");
        } else {
            // 39/0 on for 120 sectors runs over the directory track 40.
            EXPECT_EQ(command("S:PART/PART"), "66, ILLEGAL TRACK OR SECTOR,039,000,000,000");
            EXPECT_TRUE(testsupport::readfile(path) == before);
        }
        std::vector<uint8_t> out;
        ASSERT_EQ(load("PART/LAST", out), "");
        EXPECT_TRUE(same(out, last));
    }
}

// A DEL line (directory art) that names a sector of the disk's own, or one off the disk,
// is scratched without freeing it: later saves are listed and the directory stays whole.
TEST_F(images, scratchofadellinefreesnosystemsector) {
    data("one.bin", 3000);
    auto data = testsupport::pattern(2000);
    struct {
        int track, sector;
    } cases[] = {{18, 0}, {18, 1}, {36, 0}, {0, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.track) + "/" + std::to_string(c.sector));
        std::string path = root + "/art.d64";
        fs::remove(path);
        ASSERT_EQ(runquiet("cc1541",
                           {"-q", "-f", "one", "-w", "one.bin", "-f", "----", "-T", "DEL", "-L",
                            "art.d64"},
                           root),
                  0);
        patch(path, sectorat("d64", 18, 1) + 32 + 3, {(uint8_t)c.track, (uint8_t)c.sector});
        auto free0 = std::stoul(list("$/ART/:").back());
        EXPECT_EQ(command("S:ART/----"), "01, FILES SCRATCHED,001,000,000,000");
        EXPECT_EQ(testsupport::checkbam("d64", path).fault, "");
        EXPECT_EQ(std::stoul(list("$/ART/:").back()), free0);
        ASSERT_EQ(peer::savefile(plain, "ART/NEW", data), "");
        waitidle();
        auto lines = list("$/ART/:");
        waitidle();
        EXPECT_EQ(status(), "00, OK,000,000,000,000");
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[2], "8    \"NEW\"              PRG  ");
        std::vector<uint8_t> out;
        ASSERT_EQ(load("ART/NEW", out), "");
        EXPECT_TRUE(same(out, data));
        EXPECT_EQ(testsupport::checkbam("d64", path).fault, "");
    }
}

// A BAM that calls free a sector the disk or a file uses is not written on: the save answers
// 71 and changes nothing, until V makes the BAM anew.
TEST_F(images, nosaveonabamthatfreesusedsectors) {
    data("one.bin", 3000);
    auto data = testsupport::pattern(2000);
    struct {
        std::string what;
        std::function<std::pair<int, int>(const std::string &)> sector;
    } cases[] = {
        {"a file's first sector", [](const std::string &p) { return firstsector("d64", p, 0); }},
        {"the directory sector",
         [](const std::string &) {
             return std::pair{18, 1};
         }},
        {"the header and BAM",
         [](const std::string &) {
             return std::pair{18, 0};
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = root + "/disk.d64";
        fs::remove(path);
        makeimage("disk.d64", {}, {{"one.bin", "one", {}}});
        auto [t, s] = c.sector(path);
        setfree(path, t, s, true);
        std::string before = testsupport::readfile(path);
        uint8_t reply = 0;
        ASSERT_EQ(plain.open(1, "DISK/NEW", reply), outcome::ok);
        EXPECT_EQ(reply, 6);
        EXPECT_EQ(status(), "71, DIR ERROR,000,000,000,000");
        ASSERT_EQ(plain.close(1), outcome::ok);
        waitidle();
        EXPECT_TRUE(testsupport::readfile(path) == before);
        ASSERT_EQ(command("CD:DISK"), "00, OK,000,000,000,000");
        EXPECT_EQ(command("V"), "00, OK,000,000,000,000");
        ASSERT_EQ(peer::savefile(plain, "NEW", data), "");
        waitidle();
        EXPECT_EQ(status(), "00, OK,000,000,000,000");
        auto check = testsupport::checkbam("d64", path);
        EXPECT_EQ(check.fault, "");
        EXPECT_EQ(check.files, 2);
        std::vector<uint8_t> out;
        ASSERT_EQ(load("ONE", out), "");
        EXPECT_TRUE(same(out, testsupport::pattern(3000)));
        ASSERT_EQ(command("CD_"), "00, OK,000,000,000,000");
    }
}

// A GEOS VLIR file's info block and records lie outside its chain (the entry names its
// index sector): V keeps them in use, and a save never takes them.
TEST_F(images, validatekeepsgeosrecords) {
    data("one.bin", 3000);
    makeimage("geos.d64", {}, {{"one.bin", "one", {}}});
    std::string path = root + "/geos.d64";
    size_t entry = sectorat("d64", 18, 1) + 32;
    std::vector<uint8_t> e(32, 0);
    e[2] = 0x83, e[3] = 5, e[4] = 1;
    memcpy(&e[5], "GEODE\xa0\xa0\xa0\xa0\xa0\xa0\xa0\xa0\xa0\xa0\xa0", 16);
    e[21] = 5, e[22] = 0, e[23] = 1, e[24] = 6, e[30] = 5;
    patch(path, entry + 2, std::vector<uint8_t>(e.begin() + 2, e.end()));
    patch(path, sectorat("d64", 5, 0), {0, 0xFF});
    patch(path, sectorat("d64", 5, 1), {0, 0xFF, 5, 2, 5, 3, 0, 0});
    patch(path, sectorat("d64", 5, 2), {0, 0x10});
    patch(path, sectorat("d64", 5, 3), {5, 4});
    patch(path, sectorat("d64", 5, 4), {0, 0x20});
    for (int s = 0; s < 5; s++) setfree(path, 5, s, false);
    auto free0 = std::stoul(list("$/GEOS/:").back());
    ASSERT_EQ(command("CD:GEOS"), "00, OK,000,000,000,000");
    EXPECT_EQ(command("V"), "00, OK,000,000,000,000");
    EXPECT_EQ(std::stoul(list().back()), free0);
    std::string bam = bytesat(path, sectorat("d64", 18, 0) + 4 + 4 * 4, 4);
    EXPECT_EQ((uint8_t)bam[1] & 0x1F, 0);
    ASSERT_EQ(command("CD_"), "00, OK,000,000,000,000");
}

// V inside each kind of disk: the BAM made anew from the chains the directory reaches (here
// from one that calls every block used), files never closed scratched, 00 OK; the blocks
// free are those of the same disk made without the unclosed file.
TEST_F(images, validatemakesthebamanew) {
    data("one.bin", 3000);
    data("open.bin", 5000);
    for (std::string kind : {"d64", "d71", "d81"}) {
        SCOPED_TRACE(kind);
        std::string ref = "r" + kind, disk = "v" + kind, upper = disk;
        for (auto &ch : upper) ch = (char)toupper(ch);
        makeimage(ref + "." + kind, {}, {{"one.bin", "one", {}}});
        makeimage(disk + "." + kind, {},
                  {{"one.bin", "one", {}}, {"open.bin", "open", {"-O"}}, {"one.bin", "two", {}}});
        std::string path = root + "/" + disk + "." + kind;
        auto reffree = std::stoul(list("$/R" + upper.substr(1) + "/:").back());
        // Every block in use, in every BAM the disk has.
        if (kind == "d81") {
            for (int which : {1, 2})
                for (int t = 0; t < 40; t++)
                    patch(path, sectorat(kind, 40, which) + 0x10 + 6 * (size_t)t,
                          {0, 0, 0, 0, 0, 0});
        } else {
            for (int t = 0; t < 35; t++)
                patch(path, sectorat(kind, 18, 0) + 4 + 4 * (size_t)t, {0, 0, 0, 0});
            if (kind == "d71") {
                patch(path, sectorat(kind, 18, 0) + 0xDD, std::vector<uint8_t>(35, 0));
                patch(path, sectorat(kind, 53, 0), std::vector<uint8_t>(105, 0));
            }
        }
        EXPECT_EQ(std::stoul(list("$/" + upper + "/:").back()), 0u);
        ASSERT_EQ(command("CD:" + upper), "00, OK,000,000,000,000");
        EXPECT_EQ(command("V"), "00, OK,000,000,000,000");
        auto lines = list();
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[2], "12   \"TWO\"              PRG   ");
        EXPECT_EQ(std::stoul(lines.back()), reffree - 12);
        auto check = testsupport::checkbam(kind, path);
        EXPECT_EQ(check.fault, "");
        EXPECT_EQ(check.files, 2);
        std::vector<uint8_t> out;
        ASSERT_EQ(load("TWO", out), "");
        EXPECT_TRUE(same(out, testsupport::pattern(3000)));
        ASSERT_EQ(command("CD_"), "00, OK,000,000,000,000");
    }
    // A read-only drive refuses it, as every change.
    makeimage("ro.d64", {}, {{"open.bin", "open", {"-O"}}});
    std::string before = testsupport::readfile(root + "/ro.d64");
    ASSERT_EQ(command("CD:RO"), "00, OK,000,000,000,000");
    struct readonly {
        readonly() { readonlydrive = 1; }
        ~readonly() { readonlydrive = 0; }
    };
    {
        readonly guard;
        EXPECT_EQ(command("V"), "26, WRITE PROTECT ON,000,000,000,000");
    }
    EXPECT_TRUE(testsupport::readfile(root + "/ro.d64") == before);
    ASSERT_EQ(command("CD_"), "00, OK,000,000,000,000");
    // Outside an image there is nothing to validate; a tape archive is never changed.
    EXPECT_EQ(command("V"), "00, OK,000,000,000,000");
    testsupport::writefile(root + "/tape.t64", t64({{"FIRST", std::vector<uint8_t>{1, 8, 0x60}}}));
    ASSERT_EQ(command("CD:TAPE"), "00, OK,000,000,000,000");
    EXPECT_EQ(command("V"), "26, WRITE PROTECT ON,000,000,000,000");
}

// A 40-track disk with its tracks 36 to 40 in an extended BAM: what the listing counts as
// free is what a save can fill, and not one block more.
TEST_F(images, fortytracksfillastheylist) {
    data("one.bin", 3000);
    for (std::string format : {"-4", "-5"}) {
        SCOPED_TRACE(format);
        std::string path = root + "/forty.d64";
        fs::remove(path);
        makeimage("forty.d64", {format}, {{"one.bin", "one", {}}});
        auto free0 = std::stoul(list("$/FORTY/:").back());
        ASSERT_EQ(free0, 664u + 85 - 12);
        auto all = testsupport::pattern(free0 * 254);
        ASSERT_EQ(peer::savefile(plain, "FORTY/ALL", all), "");
        waitidle();
        EXPECT_EQ(status(), "00, OK,000,000,000,000");
        EXPECT_EQ(std::stoul(list("$/FORTY/:").back()), 0u);
        auto check = testsupport::checkbam("d64", path);
        EXPECT_EQ(check.fault, "");
        EXPECT_EQ(check.blocksused, 12 + free0);
        std::vector<uint8_t> out;
        ASSERT_EQ(load("FORTY/ALL", out), "");
        EXPECT_TRUE(same(out, all));
        uint8_t reply = 0;
        ASSERT_EQ(plain.open(1, "FORTY/MORE", reply), outcome::ok);
        EXPECT_EQ(reply, 6);
        EXPECT_EQ(status(), "72, DISK FULL,000,000,000,000");
        ASSERT_EQ(plain.close(1), outcome::ok);
    }
}

// A SpeedDOS disk whose tracks 36 to 40 are all in use has a table of zeros; the hidden
// message in front of it is no DolphinDOS table, and neither lists nor takes blocks.
TEST_F(images, hiddenmessageisnoextendedbam) {
    data("one.bin", 3000);
    makeimage("forty.d64", {"-4", "-H", "hidden text here"}, {{"one.bin", "one", {}}});
    std::string path = root + "/forty.d64";
    patch(path, sectorat("d64", 18, 0) + 0xC0, std::vector<uint8_t>(20, 0));
    std::string header = bytesat(path, sectorat("d64", 18, 0), 256);
    EXPECT_EQ(std::stoul(list("$/FORTY/:").back()), 664u - 12);
    ASSERT_EQ(peer::savefile(plain, "FORTY/NEW", testsupport::pattern(2000)), "");
    waitidle();
    EXPECT_EQ(status(), "00, OK,000,000,000,000");
    EXPECT_EQ(bytesat(path, sectorat("d64", 18, 0) + 0xAB, 0x15), header.substr(0xAB, 0x15));
    EXPECT_EQ(std::stoul(list("$/FORTY/:").back()), 664u - 12 - 8);
}

// A 1571 disk whose second-side free counts in 18/0 are zero, as cc1541 writes them: the
// listing counts the bitmaps, and the first write mends the counts to them.
TEST_F(images, doublesidedcountsmendedonthefirstwrite) {
    data("one.bin", 3000);
    makeimage("two.d71", {}, {{"one.bin", "one", {}}});
    std::string path = root + "/two.d71";
    auto counts = [&] { return bytesat(path, sectorat("d71", 18, 0) + 0xDD, 35); };
    ASSERT_EQ(counts(), std::string(35, '\0'));
    auto free0 = std::stoul(list("$/TWO/:").back());
    EXPECT_EQ(free0, 1328u - 12);
    ASSERT_EQ(peer::savefile(plain, "TWO/NEW", testsupport::pattern(2000)), "");
    waitidle();
    EXPECT_EQ(std::stoul(list("$/TWO/:").back()), free0 - 8);
    std::string side = bytesat(path, sectorat("d71", 53, 0), 105), got = counts();
    for (int t = 36; t <= 70; t++) {
        int sectors = t <= 52 ? 21 : t <= 59 ? 19 : t <= 65 ? 18 : 17, n = 0;
        for (int s = 0; s < sectors; s++) n += ((uint8_t)side[3 * (t - 36) + s / 8] >> (s % 8)) & 1;
        EXPECT_EQ((uint8_t)got[t - 36], n) << "track " << t;
    }
    EXPECT_EQ(testsupport::checkbam("d71", path).fault, "");
}

// A tape entry's data end where the next entry's data begin or the archive ends, whatever
// its end address says (old tools wrote $C3C6 for every file); an entry whose data lie past
// the archive's end answers 66; a memory snapshot is no file and is not listed.
TEST_F(images, tapeentriesboundedbytheirneighbours) {
    auto first = testsupport::pattern(102), second = testsupport::pattern(3000),
         snap = testsupport::pattern(500), gone = testsupport::pattern(50),
         last = testsupport::pattern(52);
    for (auto *v : {&first, &second, &snap, &gone, &last}) (*v)[0] = 0x01, (*v)[1] = 0x08;
    std::string tape =
        t64({{"FIRST", first}, {"SECOND", second}, {"SNAP", snap}, {"GONE", gone}, {"LAST", last}});
    auto entry = [&](int n, size_t at, std::vector<uint8_t> with) {
        for (size_t i = 0; i < with.size(); i++) tape[64 + 32 * (size_t)n + at + i] = (char)with[i];
    };
    entry(0, 4, {0xC6, 0xC3});
    entry(4, 4, {0xC6, 0xC3});
    entry(2, 0, {3});
    entry(3, 8, {0, 0, 1, 0}); // 64 KiB on: past the end
    testsupport::writefile(root + "/tape.t64", tape);
    ASSERT_EQ(command("CD:TAPE"), "00, OK,000,000,000,000");
    EXPECT_EQ(list(), (std::vector<std::string>{
                          "0 \"TAPE NAME       \" T64  ", "1    \"FIRST\"            PRG  ",
                          "12   \"SECOND\"           PRG   ", "1    \"GONE\"             PRG  ",
                          "1    \"LAST\"             PRG  ", "0 BLOCKS FREE.             "}));
    std::vector<uint8_t> out;
    for (auto [name, want] : {std::pair{"FIRST", &first}, {"SECOND", &second}, {"LAST", &last}}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(load(name, out), "");
        EXPECT_TRUE(same(out, *want));
        waitidle();
        EXPECT_EQ(status(), "00, OK,000,000,000,000");
    }
    EXPECT_NE(open0("GONE"), 0);
    EXPECT_EQ(status(), "66, ILLEGAL TRACK OR SECTOR,000,000,000,000");
    ASSERT_EQ(plain.close(0), outcome::ok);
    EXPECT_EQ(open0("SNAP"), 6);
    EXPECT_EQ(status(), "62, FILE NOT FOUND,000,000,000,000");
    ASSERT_EQ(plain.close(0), outcome::ok);
}

// Scratch in an image scratches every entry that fits, for each name of a list, and counts
// them, as the drive does; a locked file stays.
TEST_F(images, scratcheseverymatchandeverynameofalist) {
    data("one.bin", 300);
    makeimage("disk.d64", {},
              {{"one.bin", "a1", {}},
               {"one.bin", "a2", {}},
               {"one.bin", "a3", {}},
               {"one.bin", "a4", {"-P"}},
               {"one.bin", "a5", {"-T", "SEQ"}},
               {"one.bin", "b", {}},
               {"one.bin", "c", {}}});
    std::string path = root + "/disk.d64";
    auto free0 = std::stoul(list("$/DISK/:").back());
    ASSERT_EQ(command("CD:DISK"), "00, OK,000,000,000,000");
    EXPECT_EQ(command("S:A*=P"), "01, FILES SCRATCHED,003,000,000,000");
    EXPECT_EQ(command("S0:A*,B"), "01, FILES SCRATCHED,002,000,000,000");
    EXPECT_EQ(command("S:A4,NONE"), "01, FILES SCRATCHED,000,000,000,000");
    EXPECT_EQ(list(), (std::vector<std::string>{
                          "0 \"CC1541          \" 00 2A", "2    \"A4\"               PRG< ",
                          "2    \"C\"                PRG  ",
                          std::to_string(free0 + 10) + " BLOCKS FREE.             "}));
    auto check = testsupport::checkbam("d64", path);
    EXPECT_EQ(check.fault, "");
    EXPECT_EQ(check.files, 2);
    EXPECT_EQ(command("S:"), "34, SYNTAX ERROR,000,000,000,000");
}

// A REL file's side sectors are freed with it. cc1541 makes REL files without them, so the
// test gives one the sectors of a second file, whose entry it then clears.
TEST_F(images, scratchofarelfilefreesitssidesectors) {
    data("rel.bin", 3000); // 12 blocks
    data("side.bin", 300); // 2 blocks, linked
    makeimage("disk.d64", {}, {{"rel.bin", "rel", {"-T", "REL"}}, {"side.bin", "side", {}}});
    std::string path = root + "/disk.d64";
    size_t entries = sectorat("d64", 18, 1);
    std::string side = bytesat(path, entries + 32 + 3, 2);
    patch(path, entries + 32 + 2, {0});
    patch(path, entries + 21, {(uint8_t)side[0], (uint8_t)side[1], 64});
    patch(path, entries + 30, {14, 0});
    auto check = testsupport::checkbam("d64", path);
    ASSERT_EQ(check.fault, "");
    ASSERT_EQ(check.files, 1);
    auto free0 = std::stoul(list("$/DISK/:").back());
    EXPECT_EQ(command("S:DISK/REL"), "01, FILES SCRATCHED,001,000,000,000");
    EXPECT_EQ(std::stoul(list("$/DISK/:").back()), free0 + 14);
    check = testsupport::checkbam("d64", path);
    EXPECT_EQ(check.fault, "");
    EXPECT_EQ(check.files, 0);
}
