// The directory entry record, built from real host entries and from host status values.
#include "drive/direntry.h"
#include "runtime/settings.h"
#include "tests/drive/testtree.h"
#include <cstring>
#include <ctime>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

namespace {

// The status of a symbolic link itself, which the host layer (following links) never
// gives: the record must still show it as a link.
hoststatus linkstatus(const std::string &path) {
    // Uses lstat, so the values are those of the link and not of its target; a dangling link works
    // too.
    struct stat st;
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    hoststatus h{};
    h.kind = HOSTKIND_LINK;
    h.perms = HOSTPERM_READ | HOSTPERM_WRITE | HOSTPERM_EXEC;
    h.size = (uint64_t)st.st_size;
    h.mtime = (int64_t)st.st_mtime;
    return h;
}

// Stamps depend on the time zone and types on a global setting. Both are fixed before each test,
// and the setting is cleared again afterwards so that it cannot leak into other tests.
struct direntries : ::testing::Test {
    testtree d;
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        relaxfiletypes = 0;
    }
    void TearDown() override { relaxfiletypes = 0; }
    direntry record(const std::string &rel, bool follow = true) {
        hoststatus st{};
        if (follow)
            EXPECT_EQ(hoststat(d.at(rel).c_str(), st), 0) << rel;
        else
            st = linkstatus(d.at(rel));
        direntry rec;
        memset(&rec, 0xEE, sizeof rec); // every byte must be written
        createdirentry(rel.c_str(), st, rec);
        return rec;
    }
};

// Stops at the first zero byte or at the field's end. A name that fills all 16 bytes has no
// terminator, so it cannot be read as a C string.
std::string field(const uint8_t *p, size_t n) {
    size_t len = 0;
    while (len < n && p[len]) len++;
    return std::string((const char *)p, len);
}

// Compares a fixed number of bytes, zeros included. Literals with zeros need the explicit length,
// or they would end at the first one.
std::string bytes(const void *p, size_t n) {
    return std::string((const char *)p, n);
}

// struct tm counts years from 1900 and months from 0. timegm reads the fields as UTC, whatever the
// local zone is.
time_t utc(int year, int month, int day, int hour, int min, int sec) {
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = min;
    t.tm_sec = sec;
    return timegm(&t);
}

void settime(const std::string &path, time_t when) {
    // The first entry is the access time and the second the modification time; both get the same
    // moment.
    struct timeval tv[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimes(path.c_str(), tv), 0);
}

} // namespace

TEST_F(direntries, workedexamplebyteforbyte) {
    d.file("game.prg", std::string(1000, 'x'));
    chmod(d.at("game.prg").c_str(), 0600);
    settime(d.at("game.prg"), utc(2024, 5, 17, 13, 45, 30));
    direntry rec = record("game.prg");
    // The split replaces the "." by a zero, so "PRG" still stands behind "GAME" in the name field
    // and appears again in the type field. The size 1000 is 0x3E8, stored low byte first as E8 03
    // 00 00.
    const uint8_t want[32] = {0x47, 0x41, 0x4D, 0x45, 0x00, 0x50, 0x52, 0x47, 0,    0,   0,
                              0,    0,    0,    0,    0,    0xE8, 0x03, 0x00, 0x00, 0,   0,
                              0,    0,    0xF1, 0x50, 0x52, 0x47, 0x5E, 0x6D, 0x6C, 0xB1};
    EXPECT_EQ(bytes(&rec, 32), bytes(want, 32));
    // The same moment without an extension gives the same stamp.
    d.file("game");
    settime(d.at("game"), utc(2024, 5, 17, 13, 45, 30));
    // The stamp packs the date and time into four bytes. 0x5E holds the month's upper bits (01)
    // and second 30, 0x6D the month's lower bits (01) and minute 45. 0x6C holds the hour's upper
    // bits (01) and 44 years since 1980, 0xB1 the hour's lower bits (101) and day 17. That reads
    // 2024-05-17 13:45:30.
    EXPECT_EQ(bytes(record("game").stamp, 4), bytes(want + 28, 4));
}

TEST_F(direntries, dotanddotdot) {
    hoststatus st;
    ASSERT_EQ(hoststat(d.path.c_str(), st), 0);
    direntry dot;
    // Both records are built from the same host status, so their differences come from the name
    // alone: "." is hidden and ".." is not.
    createdirentry(".", st, dot);
    EXPECT_EQ(field(dot.name, 16), ".");
    EXPECT_EQ(dot.flags, FLAG_HIDDEN);
    EXPECT_EQ(dot.attr & ATTR_KIND, KIND_DIR);
    EXPECT_EQ(bytes(dot.type, 3), "DIR");
    // A directory's size is shown as zero, whatever the host reports.
    EXPECT_EQ(bytes(dot.size, 4), bytes("\0\0\0\0", 4));

    direntry up;
    createdirentry("..", st, up);
    EXPECT_EQ(field(up.name, 16), "..");
    EXPECT_EQ(up.flags, 0);
    EXPECT_EQ(up.attr & 0x83, 0x83);
    EXPECT_EQ(bytes(up.type, 3), "DIR");
    EXPECT_EQ(bytes(up.size, 4), bytes("\0\0\0\0", 4));
}

TEST_F(direntries, hiddenfilesandallprg) {
    d.file(".profile", "abc");
    direntry rec = record(".profile");
    // A leading "." hides the file but does not split off a type, so the whole name stays and the
    // type is empty. With relaxfiletypes set, the empty type becomes PRG.
    EXPECT_EQ(rec.flags, FLAG_HIDDEN);
    EXPECT_EQ(field(rec.name, 16), ".PROFILE");
    EXPECT_EQ(bytes(rec.type, 3), bytes("\0\0\0", 3));
    relaxfiletypes = 1;
    rec = record(".profile");
    EXPECT_EQ(field(rec.name, 16), ".PROFILE");
    EXPECT_EQ(bytes(rec.type, 3), "PRG");
}

TEST_F(direntries, longnames) {
    d.file("abcdefghijklmnopqrst", "12345");
    direntry rec = record("abcdefghijklmnopqrst");
    // Twenty letters are cut to 16, which fills the field to its last byte.
    EXPECT_EQ(bytes(rec.name, 16), "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(bytes(rec.type, 3), bytes("\0\0\0", 3));

    // Its only "." at index 18: name keeps 16 bytes, type from behind the split.
    d.file("abcdefghijklmnopqr.s", "12345");
    settime(d.at("abcdefghijklmnopqr.s"), utc(2024, 5, 17, 13, 45, 30));
    rec = record("abcdefghijklmnopqr.s");
    EXPECT_EQ(bytes(rec.name, 16), "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(bytes(rec.type, 3), bytes("S\0\0", 3));
    EXPECT_EQ(bytes(rec.size, 4), bytes("\x05\0\0\0", 4));
    // The mask leaves out the permission bits, which depend on the umask the file was made under.
    EXPECT_EQ(rec.attr & 0x87, 0x81);
    EXPECT_EQ(bytes(rec.stamp, 4), "\x5E\x6D\x6C\xB1");
}

TEST_F(direntries, permissionsandkinds) {
    d.file("locked", "x");
    chmod(d.at("locked").c_str(), 0400);
    // A file with mode 0600 gives 0xF1. Without write permission the 0x10 bit is missing; with
    // execute permission, as for "tool" below, 0x08 is added.
    EXPECT_EQ(record("locked").attr, 0xE1); // no ATTR_WRITE: shown locked

    d.file("tool");
    chmod(d.at("tool").c_str(), 0700);
    EXPECT_EQ(record("tool").attr, 0xF9);

    d.dir("my.dir");
    direntry rec = record("my.dir");
    EXPECT_EQ(field(rec.name, 16), "MY.DIR");
    EXPECT_EQ(bytes(rec.type, 3), "DIR");
    EXPECT_EQ(bytes(rec.size, 4), bytes("\0\0\0\0", 4));
    EXPECT_EQ(rec.attr & 0xC7, 0xC3);

    ASSERT_EQ(mkfifo(d.at("pipe").c_str(), 0644), 0);
    rec = record("pipe");
    // A pipe is neither file nor directory, so it becomes DEL, and its permissions are left out
    // although its mode allows reading.
    EXPECT_EQ(rec.attr, 0x80);
    EXPECT_EQ(bytes(rec.type, 3), "DEL");
    EXPECT_EQ(bytes(rec.size, 4), bytes("\0\0\0\0", 4));

    // A link whose target is missing: the status call fails and callers skip it; only the
    // status of the link itself gives KIND_LNK.
    ASSERT_EQ(symlink("nowhere", d.at("dangling").c_str()), 0);
    hoststatus st;
    EXPECT_NE(hoststat(d.at("dangling").c_str(), st), 0);
    // Built from the link's own status. Its size is the length of the target text: "nowhere" has 7
    // characters.
    rec = record("dangling", false);
    EXPECT_EQ(rec.attr & 0xC7, 0xC4);
    EXPECT_EQ(bytes(rec.type, 3), "LNK");
    EXPECT_EQ(bytes(rec.size, 4), bytes("\x07\0\0\0", 4)); // the link's own size stays
}

TEST_F(direntries, sizeiscutto32bits) {
    d.file("big");
    hoststatus st;
    ASSERT_EQ(hoststat(d.at("big").c_str(), st), 0);
    // The size is set in the status, so no huge file is needed. The low 32 bits of 4 GiB + 1000
    // are 0x3E8.
    st.size = 0x100000000ULL + 1000;
    direntry rec;
    createdirentry("big", st, rec);
    EXPECT_EQ(bytes(rec.size, 4), bytes("\xE8\x03\0\0", 4));
}

TEST_F(direntries, stampyears) {
    // The year field has six bits counting from 1980. Earlier years wrap around: 1979 is -1 and
    // gives 63, 1970 is -10 and gives 54. The field ends at 2043, and later years give 0: 2080 is
    // not wrapped to 36.
    struct {
        int year;
        uint8_t byte30;
    } cases[] = {{1980, 0}, {1979, 63}, {1970, 54}, {2043, 63}, {2044, 0}, {2080, 0}};
    d.file("f");
    hoststatus st;
    ASSERT_EQ(hoststat(d.at("f").c_str(), st), 0);
    for (auto &c : cases) {
        st.mtime = utc(c.year, 12, 31, 23, 59, 59);
        direntry rec;
        createdirentry("f", st, rec);
        EXPECT_EQ(rec.stamp[2] & 0x3F, c.byte30) << c.year;
        // December is 12, binary 1100: its upper bits 11 go here and its lower bits 00 into the
        // next byte. Hour 23, binary 10111, is split the same way into 10 and 111 over the last
        // two bytes.
        EXPECT_EQ(rec.stamp[0], 0xC0 | 59) << c.year;
        EXPECT_EQ(rec.stamp[1], 0x00 | 59) << c.year;
        EXPECT_EQ(rec.stamp[2] >> 6, 2) << c.year;
        EXPECT_EQ(rec.stamp[3], (7 << 5) | 31) << c.year;
    }
}

TEST_F(direntries, entrynamerule) {
    // The last "." or "," splits off the type. With allprg set a "." stays in the name, but a ","
    // still splits. A directory keeps its "." and always shows DIR. Characters that cannot be
    // typed in a C64 name become 0xA4. Some literals are broken up because a hex escape would
    // swallow a following letter such as B.
    struct {
        const char *host;
        bool dir;
        int allprg;
        const char *name, *type;
    } cases[] = {
        {"game.prg", false, 0, "GAME", "PRG"},
        {"GAME.PRG", false, 0, "\xC7\xC1\xCD\xC5", "\xD0\xD2\xC7"},
        {"read.me.txt", false, 0, "READ.ME", "TXT"},
        {"readme", false, 0, "README", ""},
        {"tool,usr", false, 0, "TOOL", "USR"},
        {"my.dir", true, 0, "MY.DIR", "DIR"},
        {"game.prg", false, 1, "GAME.PRG", "PRG"},
        {"tool,usr", false, 1, "TOOL", "USR"},
        {"a*b?c:d=e", false, 0,
         "A\xA4"
         "B\xA4"
         "C\xA4"
         "D\xA4"
         "E",
         ""},
        {"x,y,z", false, 0, "X\xA4Y", "Z"},
        {"my_file.seq", false, 0,
         "MY\xA4"
         "FILE",
         "SEQ"},
        {"f.a <", false, 0, "F", "A\xA4\xA4"},
        {"f.", false, 0, "F", ""},
        {"dir,seq", true, 0, "DIR", "DIR"},
    };
    for (auto &c : cases) {
        relaxfiletypes = c.allprg;
        // The status is made up and no host file exists, so names that would be awkward to create
        // can be tested as well.
        hoststatus st{};
        st.kind = c.dir ? HOSTKIND_DIR : HOSTKIND_FILE;
        st.perms = HOSTPERM_READ | HOSTPERM_WRITE;
        direntry rec;
        createdirentry(c.host, st, rec);
        EXPECT_EQ(field(rec.name, 16), c.name) << c.host;
        EXPECT_EQ(field(rec.type, 3), c.type) << c.host;
    }
}
