// The Lynx reader on archives that cbmconvert wrote: the directory as it lists, every entry
// read back in chunks, and broken archives that end with a status, never past the file.
#include "drive/image.h"
#include "drive/storage/lynx.h"
#include "runtime/channeltable.h"
#include "drive/status.h"
#include "tests/drive/testtree.h"
#include "tests/support/diskimages.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

const std::string BROKEN = "66, ILLEGAL TRACK OR SECTOR,000,000,000,000\r";

// An archive's file, open for the life of the object.
struct opened {
    FILE *stream = nullptr;
    uint64_t size = 0;
    explicit opened(const std::string &path) {
        stream = fopen(path.c_str(), "rb");
        if (stream) size = std::filesystem::file_size(path);
    }
    ~opened() {
        if (stream) fclose(stream);
    }
};

// What a pass over the directory shows: "NAME,T,BLOCKS" per entry, and whether it failed.
struct listed {
    std::vector<std::string> lines;
    std::vector<lynxentry> entries;
    int failed = 0;
};

listed list(const lynxarchive &archive) {
    listed out;
    lynxdir dir;
    lynxdiropen(dir, archive);
    lynxentry e;
    while (lynxdirnext(dir, e, out.failed)) {
        std::string name((const char *)e.name, 16);
        name.erase(name.find_last_not_of('\xA0') + 1);
        out.lines.push_back(name + "," + e.type + "," + std::to_string(e.blocks));
        out.entries.push_back(e);
    }
    return out;
}

// The entry's bytes, read in chunks of the given size; the end told with the last chunk
// must be DATA_END, or DATA_SHORT only where the data end on a chunk's boundary.
std::vector<uint8_t> readall(const lynxarchive &archive, const lynxentry &e, uint32_t chunk) {
    lynxfile file;
    std::vector<uint8_t> out;
    if (!lynxopen(file, archive, e)) return out;
    uint8_t buf[1000];
    for (;;) {
        uint8_t end = 0xFF;
        uint32_t got = lynxread(file, buf, chunk, end);
        out.insert(out.end(), buf, buf + got);
        if (end != DATA_MORE) {
            EXPECT_TRUE(end == DATA_END || (end == DATA_SHORT && got < chunk));
            return out;
        }
        EXPECT_EQ(got, chunk);
    }
}

std::vector<uint8_t> bytes(size_t n, uint8_t seed) {
    auto v = testsupport::pattern(n + seed);
    return std::vector<uint8_t>(v.begin() + seed, v.end());
}

// s with the first occurrence of what replaced by with (s unchanged when what is missing,
// which the test then sees as an archive that still reads).
std::string replaced(std::string s, const std::string &what, const std::string &with) {
    size_t at = s.find(what);
    EXPECT_NE(at, std::string::npos) << what;
    if (at != std::string::npos) s.replace(at, what.size(), with);
    return s;
}

class lynx : public testing::Test {
  protected:
    testtree tree;
    std::string archive = tree.at("test.lnx");
    // Files of every type and of the sizes around a block's ends; more than fit in one
    // directory block.
    std::vector<testsupport::lynxmember> members = {
        {"game.prg", bytes(3000, 1)}, {"empty.prg", {}},           {"one.seq", bytes(1, 2)},
        {"block.usr", bytes(254, 3)}, {"more.prg", bytes(255, 4)}, {"table.rel", bytes(600, 5)},
        {"gone.del", bytes(100, 6)},  {"two.prg", bytes(508, 7)},  {"f01.prg", bytes(10, 8)},
        {"f02.prg", bytes(20, 9)},    {"f03.prg", bytes(30, 10)},  {"f04.prg", bytes(40, 11)},
        {"last.prg", bytes(777, 12)},
    };
    std::string made;
    void SetUp() override {
        ASSERT_TRUE(testsupport::makelynx(archive, members));
        made = testsupport::readfile(archive);
    }
};

TEST_F(lynx, listsandreadsascbmconvertwrote) {
    opened f(archive);
    ASSERT_TRUE(f.stream);
    lynxarchive a;
    ASSERT_EQ(lynxattach(a, f.stream, f.size), 1);
    EXPECT_GT(a.data, (uint64_t)LYNX_BLOCK) << "the directory takes more than one block";
    listed l = list(a);
    EXPECT_EQ(l.failed, 0);
    EXPECT_EQ(l.lines,
              (std::vector<std::string>{"GAME,P,12", "EMPTY,P,0", "ONE,S,1", "BLOCK,U,1",
                                        "MORE,P,2", "TABLE,R,4", "GONE,D,1", "TWO,P,2", "F01,P,1",
                                        "F02,P,1", "F03,P,1", "F04,P,1", "LAST,P,4"}));
    ASSERT_EQ(l.entries.size(), members.size());
    for (size_t i = 0; i < members.size(); i++) {
        SCOPED_TRACE(members[i].host);
        for (uint32_t chunk : {254u, 1000u, 7u})
            EXPECT_TRUE(readall(a, l.entries[i], chunk) == members[i].bytes) << chunk;
    }
}

// Archives of early versions tell no length of an entry's last block: it then counts as
// full, and the last entry ends with the archive.
TEST_F(lynx, lastblockuntoldrunstothearchivesend) {
    opened f(archive);
    lynxarchive a;
    ASSERT_EQ(lynxattach(a, f.stream, f.size), 1);
    // The LAST entry's last line goes; zeros after the directory keep the blocks in place.
    std::string s = made;
    size_t line = s.find("\rP\r", s.find("LAST\xA0")) + 3, n = s.find('\r', line) + 1 - line;
    s.erase(line, n);
    s.insert((size_t)a.data - n, std::string(n, '\0'));
    testsupport::writefile(archive, s);
    opened g(archive);
    ASSERT_EQ(lynxattach(a, g.stream, g.size), 1);
    listed l = list(a);
    ASSERT_EQ(l.entries.size(), members.size());
    EXPECT_TRUE(readall(a, l.entries.back(), 254) == members.back().bytes);
    EXPECT_TRUE(readall(a, l.entries[0], 254) == members[0].bytes);
}

// Each damage ends where it is met, with 66: at the header, in the pass over the directory,
// or at the open of an entry whose data the archive does not hold, while the entries before
// it still read whole.
TEST_F(lynx, brokenarchivesendwithastatus) {
    const std::string pad12(12, '\xA0');
    struct damage {
        const char *what;
        std::string bytes;
        int attaches;  // 0: the header is refused
        size_t listed; // entries listed before the pass ends
        int failed;    // the pass ends with 66
        size_t whole;  // entries that read whole; the next one listed is refused
    } cases[] = {
        {"no bytes", "", 0, 0, 0, 0},
        {"random bytes",
         [] {
             auto r = bytes(5000, 77);
             return std::string(r.begin(), r.end());
         }(),
         0, 0, 0, 0},
        {"no signature", replaced(made, "*LYNX", "*LINX"), 0, 0, 0, 0},
        {"a BASIC link back", replaced(made, "\x01\x08\x5b\x08", "\x01\x08\x02\x08"), 0, 0, 0, 0},
        {"no directory blocks", replaced(made, "\r 3  *LYNX", "\r 0  *LYNX"), 0, 0, 0, 0},
        {"more entries than fit", replaced(made, "*\r 13 \r", "*\r999 \r"), 0, 0, 0, 0},
        {"cut in the header", made.substr(0, 120), 0, 0, 0, 0},
        {"one entry more than there are", replaced(made, "*\r 13 \r", "*\r 14 \r"), 1, 13, 1, 13},
        {"cut in the directory", made.substr(0, 300), 1, 6, 1, 0},
        {"a type that is none", replaced(made, "\rS\r", "\rQ\r"), 1, 2, 1, 2},
        {"a last block past its end", replaced(made, "\rS\r 2 \r", "\rS\r 0 \r"), 1, 2, 1, 2},
        {"a name too long", replaced(made, "\xA0\r 1\rS", "\xA0\xA0\r1\rS"), 1, 2, 1, 2},
        {"blocks the archive lacks", replaced(made, "\r 12\rP\r", "\r999\rP\r"), 1, 13, 0, 0},
        {"cut in the data", made.substr(0, made.size() - 1000), 1, 13, 0, 11},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::writefile(archive, c.bytes);
        seterror(0, 0);
        opened f(archive);
        ASSERT_TRUE(f.stream);
        lynxarchive a;
        ASSERT_EQ(lynxattach(a, f.stream, f.size), c.attaches);
        if (!c.attaches) {
            EXPECT_EQ(drivestatus(), BROKEN);
            continue;
        }
        listed l = list(a);
        EXPECT_EQ(l.entries.size(), c.listed);
        EXPECT_EQ(l.failed, c.failed);
        if (c.failed) {
            EXPECT_EQ(drivestatus(), BROKEN);
        }
        for (size_t i = 0; i < l.entries.size() && i <= c.whole; i++) {
            seterror(0, 0);
            if (i < c.whole) {
                EXPECT_TRUE(readall(a, l.entries[i], 254) == members[i].bytes) << i;
                continue;
            }
            lynxfile file;
            EXPECT_EQ(lynxopen(file, a, l.entries[i]), 0) << i;
            EXPECT_EQ(drivestatus(), BROKEN);
        }
    }
}

} // namespace
