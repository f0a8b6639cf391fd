// Directory listings as the C64 receives them: the BASIC listing byte for byte, its
// columns, filters and limits, the partition listing and the record listing.
#include "session.h"
#include "drive/direntry.h"
#include "peer/tasks.h"

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

using peer::outcome;

// One 32-byte line of a BASIC listing (after the load address), found by its name.
static std::vector<uint8_t> lineof(const std::vector<uint8_t> &raw, const std::string &name) {
    std::string quoted = "\"" + name + "\"";
    // The load address and the shorter header line together fill the first 32 bytes, so entries
    // begin at 32. From there a line is two link bytes, two bytes of line number, 27 bytes of text
    // and a zero, and only the text is searched.
    for (size_t at = 32; at + 32 <= raw.size(); at += 32) {
        std::string text(raw.begin() + (long)at + 4, raw.begin() + (long)at + 31);
        if (text.find(quoted) != std::string::npos)
            return std::vector<uint8_t>(raw.begin() + (long)at, raw.begin() + (long)at + 32);
    }
    // An empty vector means the name is not listed. Callers compare the size with 32 before they
    // index into the line, or test for empty where the entry must be absent.
    return {};
}

// Reads a channel in blocks of 256 bytes until a status has bit 0x40 set. A failed read or a
// closed channel also ends the loop and returns what was gathered so far, so callers must check
// the size of the result.
static std::vector<uint8_t> readall(peer::streamrequester &r, uint8_t channel) {
    std::vector<uint8_t> raw;
    for (;;) {
        peer::readresult block;
        if (r.read(channel, 256, block) != outcome::ok || block.closed) return raw;
        raw.insert(raw.end(), block.data.begin(), block.data.end());
        // The test comes after the insert because the block that announces the end can still carry
        // data.
        if (block.status & 0x40) return raw;
    }
}

static std::vector<uint8_t> line(std::vector<uint8_t> head, const std::string &text,
                                 std::vector<uint8_t> tail) {
    head.insert(head.end(), text.begin(), text.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

static const std::string BLANKS16(16, ' ');

// The 27 text bytes of an entry line with its quote at byte c of the line.
static std::string entrytext(int c, const std::string &name, const std::string &type) {
    // With c = 7 the quote goes to text index 3, the name starts at index 4 and the type at index
    // 22, which is byte 26 of the whole line. The replacements must stay inside the 27 blanks, or
    // the text would grow and shift the closing zero.
    std::string text(27, ' ');
    text[c - 4] = '"';
    text.replace(c - 3, name.size(), name);
    text[c - 3 + name.size()] = '"';
    text.replace(c + 15, type.size(), type);
    return text;
}

// The expected bytes are built by hand, so a change of a single column shows up. This file does
// not instantiate the bothmodes suite itself: load_save_test.cpp does, with false and true, so
// each TEST_P here runs once in plain mode and once in crcmode.
TEST_P(bothmodes, onlydotanddotdot) {
    peer::listing out;
    ASSERT_EQ(peer::listdirectory(r(), "$", out), "");
    std::vector<uint8_t> expected =
        line({0x01, 0x04, 0x01, 0x01, 0x01, 0x00, 0x12}, "\"" + BLANKS16 + "\" WIN32", {0x00});
    auto dots = line({0x01, 0x01, 0x00, 0x00}, entrytext(7, "..", "DIR"), {0x00});
    // The first of the three zeros ends the footer line. The other two are the empty link that
    // ends a BASIC program, and they bring this line to 32 bytes as well.
    auto footer = line({0x01, 0x01, 0x00, 0x00}, "BLOCKS USED." + std::string(13, ' '), {0, 0, 0});
    expected.insert(expected.end(), dots.begin(), dots.end());
    expected.insert(expected.end(), footer.begin(), footer.end());
    EXPECT_EQ(out.raw, expected);
    EXPECT_EQ(out.lines, (std::vector<std::string>{"1 \"" + BLANKS16 + "\" WIN32",
                                                   "0 " + entrytext(7, "..", "DIR"),
                                                   "0 BLOCKS USED." + std::string(13, ' ')}));
}

// Blocks are the size divided by 256, rounded up and capped at 65535: 257 bytes give 2, and
// 16776961 bytes would give 65536 but show 65535. The opening quote moves left by one for each
// further digit, from byte 7 for one digit to byte 4 for four, and stays at 4 for five, so LIST
// keeps the names aligned up to 9999 blocks.
TEST_P(bothmodes, blockcountcolumns) {
    struct {
        std::string host, name;
        uint64_t size;
        unsigned blocks;
        int quote; // byte of the line holding the opening quote
    } cases[] = {
        {"zero.prg", "ZERO", 0, 0, 7},
        {"one.prg", "ONE", 1, 1, 7},
        {"full.prg", "FULL", 256, 1, 7},
        {"two.prg", "TWO", 257, 2, 7},
        {"game.prg", "GAME", 1000, 4, 7},
        {"nine.prg", "NINE", 9 * 256, 9, 7},
        {"ten.prg", "TEN", 10 * 256, 10, 6},
        {"n99.prg", "N99", 99 * 256, 99, 6},
        {"n100.prg", "N100", 100 * 256, 100, 5},
        {"n999.prg", "N999", 999 * 256, 999, 5},
        {"n1000.prg", "N1000", 1000 * 256, 1000, 4},
        {"huge.prg", "HUGE", 16776961, 65535, 4},
        {"wrap.prg", "WRAP", (1ull << 32) + 1000, 4, 7}, // the size counts modulo 4 GiB
    };
    // All files exist before the one listing is taken, because the footer check below needs their
    // sum to pass 65535.
    for (auto &c : cases) makesized(c.host, c.size);
    peer::listing out;
    ASSERT_EQ(peer::listdirectory(r(), "$", out), "");
    for (auto &c : cases) {
        SCOPED_TRACE(c.host);
        auto l = lineof(out.raw, c.name);
        ASSERT_EQ(l.size(), 32u);
        // The line number is stored low byte first, and the shift binds tighter than the or: 1000
        // blocks arrive as 0xE8, 0x03.
        EXPECT_EQ(l[2] | l[3] << 8, (int)c.blocks);
        EXPECT_EQ(l[c.quote], '"');
        for (int i = 4; i < c.quote; i++) EXPECT_EQ(l[i], ' ');
        EXPECT_EQ(std::string(l.begin() + c.quote + 19, l.begin() + c.quote + 22), "PRG");
        EXPECT_EQ(l[c.quote + 18], ' ') << "closed: no splat";
        EXPECT_EQ(l[c.quote + 22], ' ') << "writable: no lock";
        EXPECT_EQ(l[31], 0);
    }
    auto footer = std::vector<uint8_t>(out.raw.end() - 32, out.raw.end());
    EXPECT_EQ(footer[2] | footer[3] << 8, 65535) << "the total is capped";
}

TEST_P(bothmodes, namesandlockcolumns) {
    makefile("abcdefghijklmnop", "x"); // 16 bytes, no type
    makefile("locked.prg", "x");
    // Taking away the write permission is what should put the lock sign behind the type.
    chmod((root + "/locked.prg").c_str(), 0400);
    ASSERT_EQ(mkfifo((root + "/pipe").c_str(), 0600), 0);
    makefile(".hidden", "x");
    peer::listing out;
    ASSERT_EQ(peer::listdirectory(r(), "$", out), "");

    auto sixteen = lineof(out.raw, "ABCDEFGHIJKLMNOP");
    ASSERT_EQ(sixteen.size(), 32u);
    // All entries here have 0 or 1 blocks, so their opening quote is at byte 7. A name of 16 bytes
    // fills bytes 8 to 23, its closing quote is at 24, and byte 25 remains for the splat.
    EXPECT_EQ(sixteen[7 + 17], '"') << "closing quote right before the splat column";
    auto locked = lineof(out.raw, "LOCKED");
    ASSERT_EQ(locked.size(), 32u);
    EXPECT_EQ(locked[7 + 22], '<');
    auto pipe = lineof(out.raw, "PIPE");
    ASSERT_EQ(pipe.size(), 32u);
    EXPECT_EQ(std::string(pipe.begin() + 26, pipe.begin() + 29), "DEL");
    EXPECT_EQ(pipe[29], '<');
    EXPECT_TRUE(lineof(out.raw, ".HIDDEN").empty()) << "hidden entries are not listed";
    EXPECT_EQ(out.raw.size(), 32u * (4 + 2)) << "..,16-byte name, locked, pipe";
}

TEST_P(bothmodes, patternsandtypefilters) {
    makefile("apple.prg", "");
    makefile("berry,seq", "");
    makefile("avocado,seq", "");
    makefile("0", "");
    mkdir((root + "/sub").c_str(), 0700);
    ASSERT_EQ(mkfifo((root + "/pipe").c_str(), 0600), 0);
    struct {
        std::string argument;
        std::vector<std::string> shown;
    } cases[] = {
        {"$*=B", {"..", "SUB"}},
        {"$*=S", {"BERRY", "AVOCADO"}},
        {"$A*", {"APPLE", "AVOCADO"}},
        {"$*=P", {"APPLE"}},
        {"$*=D", {"PIPE"}},
        {"$0", {"0"}},
        {"$0:", {"..", "APPLE", "BERRY", "AVOCADO", "0", "SUB", "PIPE"}},
        {"$0:*", {"..", "APPLE", "BERRY", "AVOCADO", "0", "SUB", "PIPE"}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.argument);
        peer::listing out;
        ASSERT_EQ(peer::listdirectory(r(), c.argument, out), "");
        EXPECT_EQ(out.raw.size(), 32 * (c.shown.size() + 2));
        for (auto &name : c.shown) EXPECT_EQ(lineof(out.raw, name).size(), 32u) << name;
    }
}

TEST_P(bothmodes, partitionsandrecords) {
    makefile("game.prg", "x");
    makefile(".hidden", "x");
    peer::listing out;
    ASSERT_EQ(peer::listdirectory(r(), "$=P", out), "");
    std::vector<uint8_t> expected =
        line({0x01, 0x04, 0x01, 0x01, 0xFF, 0x00, 0x12}, "\"" + BLANKS16 + "\" LINUX", {0x00});
    auto part = line({0x01, 0x01, 0x01, 0x00}, "   \"PARTITION 1\"      NET  ", {0x00});
    auto footer = line({0x01, 0x01, 0x01, 0x00}, "PARTITIONS." + std::string(14, ' '), {0, 0, 0});
    expected.insert(expected.end(), part.begin(), part.end());
    expected.insert(expected.end(), footer.begin(), footer.end());
    EXPECT_EQ(out.raw, expected);

    // On channel 2 the same argument gives the records of every entry: ., .., 2 files.
    uint8_t reply;
    ASSERT_EQ(r().open(2, "$=P", reply), outcome::ok);
    EXPECT_EQ(reply, 0);
    auto raw = readall(r(), 2);
    // One leading byte, a header record and four entries make 161 bytes. Unlike the BASIC listing,
    // the records have no footer and include "." and the hidden file.
    ASSERT_EQ(raw.size(), 1u + 32 * (4 + 1));
    EXPECT_EQ(raw[0], 0x49);
    direntry header;
    // Records start at odd offsets behind the leading byte, so they are copied into a direntry
    // instead of being read in place through a cast pointer.
    memcpy(&header, &raw[1], 32);
    EXPECT_EQ(std::string((char *)header.name, 16), BLANKS16);
    EXPECT_EQ(header.attr, 0x03);
    EXPECT_EQ(std::string((char *)header.type, 3), "DIR");
    int hidden = 0;
    // Offset 33 skips the leading byte and the header record, so only the four entries are
    // counted.
    for (size_t at = 33; at < raw.size(); at += 32) {
        direntry record;
        memcpy(&record, &raw[at], 32);
        hidden += (record.flags & FLAG_HIDDEN) != 0;
    }
    EXPECT_EQ(hidden, 2) << ". and .hidden";

    ASSERT_EQ(r().open(1, "$", reply), outcome::ok);
    EXPECT_EQ(reply, 6) << "no listing on channel 1";
    peer::readresult block;
    ASSERT_EQ(r().read(1, 256, block), outcome::ok);
    EXPECT_TRUE(block.data.empty());
    EXPECT_EQ(block.status, 0x42);
}

TEST_P(bothmodes, directorythatcannotbeopened) {
    // Channel 0 asks for the BASIC listing and channel 2 for the records; both must fail the same
    // way, with reply 2 and a read that ends at once without data.
    for (uint8_t channel : {0, 2}) {
        uint8_t reply;
        ASSERT_EQ(r().open(channel, "$/NOSUCH/:*", reply), outcome::ok);
        EXPECT_EQ(reply, 2);
        peer::readresult block;
        ASSERT_EQ(r().read(channel, 256, block), outcome::ok);
        EXPECT_TRUE(block.data.empty()) << "the buffer stays empty";
        EXPECT_EQ(block.status, 0x42);
    }
    waitidle();
    EXPECT_NE(log().find("Couldn't open the directory"), std::string::npos) << log();
}

// A listing that does not fit its buffer says so in itself: before the blocks line, a
// line whose number is how many entries were left out, and how a pattern narrows it.
TEST_F(session, listingthatoverflows) {
    const int files = 2100;
    for (int i = 0; i < files; i++) makefile(std::string("f").append(std::to_string(i)), "");
    peer::listing out;
    ASSERT_EQ(peer::listdirectory(plain, "$", out), "");
    // Header, 2044 entries, the note and the footer fill 65504 of the 65535 bytes a
    // buffer serves.
    ASSERT_EQ(out.raw.size(), 32u * 2047);
    EXPECT_EQ(out.lines.size(), 2047u);
    int leftout = files + 1 - 2044; // the files and ".."
    auto note = line({0x01, 0x01, (uint8_t)leftout, 0x00}, "ENTRIES LEFT OUT. USE $:A*", {' ', 0});
    EXPECT_EQ(std::vector<uint8_t>(out.raw.end() - 64, out.raw.end() - 32), note);
    EXPECT_EQ(
        out.lines[out.lines.size() - 2].rfind(std::to_string(leftout) + " ENTRIES LEFT OUT.", 0),
        0u);
    EXPECT_EQ(out.lines.back().substr(0, 14), "0 BLOCKS USED.");
    waitidle();
    EXPECT_NE(log().find("Listing full, " + std::to_string(leftout) + " entries left out.\n"),
              std::string::npos)
        << log().substr(0, 200);

    uint8_t reply;
    ASSERT_EQ(plain.open(2, "$", reply), outcome::ok);
    auto raw = readall(plain, 2);
    EXPECT_EQ(raw.size(), 1u + 32 * 2047) << "whole records only";
    waitidle();
    EXPECT_NE(log().find("Listing full, " + std::to_string(files + 2 - 2046) + " entries"),
              std::string::npos);

    // A directory of exactly as many entries as fit keeps them all, with no note.
    for (int i = 2044; i < files; i++)
        ASSERT_EQ(unlink((root + "/f" + std::to_string(i)).c_str()), 0);
    ASSERT_EQ(peer::listdirectory(plain, "$", out), "");
    EXPECT_EQ(out.lines.size(), 2047u);
    EXPECT_EQ(out.lines.back().substr(0, 14), "0 BLOCKS USED.");
    EXPECT_EQ(out.lines[out.lines.size() - 2].find("LEFT OUT"), std::string::npos);
    // One more, and the last line gives its place to the note.
    makefile("f2044", "");
    ASSERT_EQ(peer::listdirectory(plain, "$", out), "");
    EXPECT_EQ(out.lines.size(), 2047u);
    EXPECT_EQ(out.lines[out.lines.size() - 2].rfind("2 ENTRIES LEFT OUT. USE $:A*", 0), 0u);
}

// A full listing still counts exactly what it leaves out: the entries that would have
// been shown, whatever their kind, and not those without a status (links to nowhere).
// With about half the entries behind the point where the buffer is full, entries of
// every kind fall there in any host order.
TEST_F(session, fulllistingcountsbykindandstatus) {
    const int files = 4000, each = 20;
    // Built with append: GCC's release build warns about the same names built with +.
    auto named = [](const char *before, int i, const char *after = "") {
        return std::string(before).append(std::to_string(i)).append(after);
    };
    for (int i = 0; i < files; i++) makefile(named("f", i, ".prg"), "");
    makefile("target.prg", "x");
    ASSERT_EQ(mkdir((root + "/targetdir").c_str(), 0755), 0);
    for (int i = 0; i < each; i++) {
        ASSERT_EQ(symlink("nowhere", named("gone", i, ".prg").c_str()), 0);
        ASSERT_EQ(symlink("target.prg", named("link", i, ".prg").c_str()), 0);
        ASSERT_EQ(symlink("targetdir", named("dlink", i, ".prg").c_str()), 0);
        ASSERT_EQ(mkdir(named("d", i).c_str(), 0755), 0);
        ASSERT_EQ(mkfifo(named("p", i, ".prg").c_str(), 0644), 0);
        makefile(named(".h", i, ".prg"), "");
    }
    // Shown: the files, target.prg, the links to it, and for "$" also the directories,
    // the links to one, the pipes (DEL), targetdir and "..".
    const int prg = files + 1 + each, all = prg + 3 * each + 2;
    struct {
        const char *argument;
        uint8_t channel;
        int leftout;
    } cases[] = {
        {"$", 0, all - 2044},
        {"$*=P", 0, prg - 2044},
        // The records: every entry with a status, "." and the hidden ones too.
        {"$", 2, all + 1 + each - 2046},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(std::string(c.argument) + " on channel " + std::to_string(c.channel));
        uint8_t reply = 0xFF;
        ASSERT_EQ(plain.open(c.channel, c.argument, reply), outcome::ok);
        ASSERT_EQ(reply, 0);
        auto raw = readall(plain, c.channel);
        EXPECT_EQ(raw.size(), c.channel ? 1u + 32 * 2047 : 32u * 2047);
        ASSERT_EQ(plain.close(c.channel), outcome::ok);
        waitidle();
        std::string line = "Listing full, " + std::to_string(c.leftout) + " entries left out.\n";
        EXPECT_NE(log().find(line), std::string::npos) << line << log().substr(0, 300);
    }
}
