// Archives with the real tamarind-udp: the same files packed by each standard tool, listed
// and entered like folders and loaded byte for byte; disk images inside them and compressed
// on their own; nothing inside ever written, the archive's bytes and time unchanged; and
// the bounds (a bomb, a climbing path, an encrypted entry, damaged and foreign bytes), each
// with its status, the server answering on.
#include "peer/tasks.h"
#include "tests/support/archives.h"
#include "tests/support/diskimages.h"
#include "tests/support/udpharness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <fstream>

namespace fs = std::filesystem;
using namespace udptest;
using peer::outcome;

namespace {

// The entries of a listing without its header and footer, sorted: the tools store them in
// orders of their own.
std::vector<std::string> entries(peer::requester &r, const std::string &pattern) {
    peer::listing out;
    EXPECT_EQ(peer::listdirectory(r, pattern, out), "");
    if (out.lines.size() < 2) return {};
    std::vector<std::string> lines(out.lines.begin() + 1, out.lines.end() - 1);
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::vector<uint8_t> bytes(size_t n, uint8_t seed) {
    auto v = testsupport::pattern(n + seed);
    return std::vector<uint8_t>(v.begin() + seed, v.end());
}

// The status an open for reading of name ends with (OK when it opened), the channel closed.
std::string openstatus(peer::requester &r, const std::string &name) {
    uint8_t reply = 0xFF;
    EXPECT_EQ(r.open(0, name, reply), outcome::ok);
    std::string message = status(r);
    EXPECT_EQ(r.close(0), outcome::ok);
    return message;
}

const std::string OK = "00, OK,000,000,000,000";
const std::string PROTECTED = "26, WRITE PROTECT ON,000,000,000,000";

// The collection every archive of the tests packs.
const std::vector<std::pair<std::string, std::vector<uint8_t>>> FILES = {
    {"game.prg", bytes(3000, 1)},
    {"notes.seq", bytes(300, 2)},
    {"sub/intro.prg", bytes(777, 3)},
    {"sub/deep/big.usr", bytes(70000, 4)},
};

std::vector<uint8_t> held(const std::string &path) {
    for (const auto &[p, data] : FILES)
        if (p == path) return data;
    return {};
}

// The collection in src, and an archive of it of each kind in dir: AZIP, A7Z, ATAR, ATGZ
// and ALHA, and ATARGZ (a .tar.gz, listed as a TAR).
std::vector<std::string> makearchives(const fs::path &src, const fs::path &dir) {
    for (const auto &[path, data] : FILES) {
        fs::create_directories((src / path).parent_path());
        writefile(src / path, data);
    }
    std::vector<std::string> names;
    for (const auto &kind : testsupport::ARCHIVEKINDS) {
        fs::path archive = dir / ("a" + kind + "." + kind);
        EXPECT_TRUE(testsupport::makearchive(kind, archive.string(), src.string(),
                                             {"game.prg", "notes.seq", "sub"}))
            << kind;
        names.push_back("A" + kind);
    }
    fs::copy_file(dir / "atgz.tgz", dir / "atargz.tar.gz");
    names.push_back("ATARGZ");
    // Made a while ago, as downloads are: a folder listed whole is then kept for the next
    // listings and lookups, so both ways are taken.
    for (const auto &e : fs::directory_iterator(dir))
        fs::last_write_time(e.path(), fs::last_write_time(e.path()) - std::chrono::minutes(5));
    for (auto &name : names) std::transform(name.begin(), name.end(), name.begin(), ::toupper);
    return names;
}

// The packed disks beside the archives: the work disk in disks.zip, compressed on its own
// as other.d64.gz, and game.prg compressed on its own as packed.prg.gz; false when a tool
// failed.
bool makepacked(const fs::path &src, const fs::path &dir) {
    if (!testsupport::makeworkdisk(src.string()) ||
        !testsupport::makearchive("zip", (dir / "disks.zip").string(), src.string(), {"disk.d64"}))
        return false;
    fs::copy_file(src / "disk.d64", dir / "other.d64");
    if (!testsupport::makegzip((dir / "other.d64").string())) return false;
    fs::remove(dir / "other.d64");
    writefile(dir / "packed.prg", held("game.prg"));
    if (!testsupport::makegzip((dir / "packed.prg").string())) return false;
    fs::remove(dir / "packed.prg");
    return true;
}

void expectloads(peer::requester &r, const std::string &name, const std::string &path) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> out;
    ASSERT_EQ(peer::loadfile(r, name, out), "");
    EXPECT_TRUE(out == held(path)) << out.size() << " bytes";
    EXPECT_EQ(status(r), OK);
}

// What an archive's file is on the host: its bytes and its time.
struct filestate {
    std::string bytes;
    fs::file_time_type time;
    bool operator==(const filestate &) const = default;
};

filestate stateof(const fs::path &file) {
    return {readfile(file), fs::last_write_time(file)};
}

} // namespace

TEST(archives, everykindlistsandloadsthesamefiles) {
    tempdir src, dir;
    auto names = makearchives(src.path, dir.path);
    server s(dir.path, 8);
    auto r = s.requester();
    const std::vector<std::string> top = {"0    \"SUB\"              DIR< ",
                                          "12   \"GAME\"             PRG<  ",
                                          "2    \"NOTES\"            SEQ< "};
    for (const auto &name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(command(r, "CD:" + name), OK);
        EXPECT_EQ(entries(r, "$"), top);
        expectloads(r, "GAME", "game.prg");
        expectloads(r, "N*,S", "notes.seq");
        expectloads(r, "SUB/INTRO", "sub/intro.prg");
        // Folders inside as subdirectories, left one at a time.
        EXPECT_EQ(command(r, "CD:SUB"), OK);
        EXPECT_EQ(entries(r, "$"), (std::vector<std::string>{"0    \"DEEP\"             DIR< ",
                                                             "4    \"INTRO\"            PRG< "}));
        EXPECT_EQ(command(r, "CD:DEEP"), OK);
        expectloads(r, "BIG,U", "sub/deep/big.usr");
        EXPECT_EQ(command(r, "CD_"), OK);
        expectloads(r, "I*", "sub/intro.prg");
        EXPECT_EQ(command(r, "CD:.."), OK);
        EXPECT_EQ(entries(r, "$"), top);
        EXPECT_EQ(command(r, "CD_"), OK);
        // Paths run through it from outside.
        expectloads(r, name + "/SUB/DEEP/BIG", "sub/deep/big.usr");
        EXPECT_EQ(entries(r, "$/" + name + "/SUB/:I*"),
                  (std::vector<std::string>{"4    \"INTRO\"            PRG< "}));
    }
    EXPECT_EQ(s.stop(), 0);
}

// The records of a listing on channel 2: their names and stamps, by name.
std::map<std::string, std::vector<uint8_t>> records(peer::requester &r, const std::string &name) {
    std::map<std::string, std::vector<uint8_t>> out;
    uint8_t reply = 0xFF;
    EXPECT_EQ(r.open(2, name, reply), outcome::ok);
    std::vector<uint8_t> raw;
    for (int i = 0; i < 1000; i++) {
        peer::readresult block;
        if (r.read(2, 254, block) != outcome::ok || block.closed) break;
        raw.insert(raw.end(), block.data.begin(), block.data.end());
        if (block.status != 0) break;
    }
    EXPECT_EQ(r.close(2), outcome::ok);
    for (size_t at = 1; at + 32 <= raw.size(); at += 32) {
        std::string n(raw.begin() + (long)at, raw.begin() + (long)at + 16);
        n.resize(strnlen(n.c_str(), 16));
        out[n] = std::vector<uint8_t>(raw.begin() + (long)at + 28, raw.begin() + (long)at + 32);
    }
    return out;
}

// An entry's time as the record listing packs it, in the host's local time: its date.
std::string stampdate(const std::vector<uint8_t> &stamp) {
    unsigned month = ((stamp[0] >> 6) & 3) << 2 | stamp[1] >> 6;
    return std::to_string(1980 + (stamp[2] & 0x3F)) + "-" + std::to_string(month) + "-" +
           std::to_string(stamp[3] & 0x1F);
}

// The date of a file's time in the host's local time.
std::string localdate(const fs::path &file) {
    struct stat status;
    EXPECT_EQ(stat(file.c_str(), &status), 0);
    struct tm local;
    localtime_r(&status.st_mtime, &local);
    return std::to_string(1900 + local.tm_year) + "-" + std::to_string(local.tm_mon + 1) + "-" +
           std::to_string(local.tm_mday);
}

// The record listing dates each entry as the archive dates it.
TEST(archives, recordsdateentriesasthearchive) {
    tempdir src, dir;
    auto names = makearchives(src.path, dir.path);
    std::string date = localdate(src.path / "game.prg");
    server s(dir.path, 232, {"-i", "127.0.0.1", "-c"});
    auto r = s.requester();
    for (const auto &name : names) {
        if (name == "ALHA") continue; // the tests' LHA maker dates every member alike
        SCOPED_TRACE(name);
        auto listed = records(r, "$/" + name + "/:");
        ASSERT_EQ(listed.count("GAME"), 1u);
        EXPECT_EQ(stampdate(listed["GAME"]), date);
    }
    EXPECT_EQ(s.stop(), 0);
}

// A disk image in a zip is entered as an image (read from the archive), and one compressed
// on its own (other.d64.gz) lists and behaves as the image; a file compressed on its own
// (packed.prg.gz) loads as the file.
TEST(archives, imagesinsideandcompressedfiles) {
    tempdir src, dir;
    ASSERT_TRUE(makepacked(src.path, dir.path));
    const auto old = testsupport::pattern(3000);
    server s(dir.path, 12);
    auto r = s.requester();
    auto listed = entries(r, "$");
    EXPECT_NE(std::find_if(listed.begin(), listed.end(),
                           [](const std::string &l) {
                               return l.find("\"OTHER\"            D64") != std::string::npos;
                           }),
              listed.end());
    EXPECT_NE(std::find_if(listed.begin(), listed.end(),
                           [](const std::string &l) {
                               return l.find("\"PACKED\"           PRG") != std::string::npos;
                           }),
              listed.end());
    for (const std::string place : {"DISKS/DISK", "OTHER"}) {
        SCOPED_TRACE(place);
        EXPECT_EQ(command(r, "CD:" + place), OK);
        peer::listing out;
        ASSERT_EQ(peer::listdirectory(r, "$", out), "");
        ASSERT_EQ(out.lines.size(), 3u);
        EXPECT_EQ(out.lines[0], "0 \"WORK            \" 00 2A");
        EXPECT_EQ(out.lines[1].substr(0, 10), "12   \"OLD\"");
        std::vector<uint8_t> back;
        ASSERT_EQ(peer::loadfile(r, "O*", back), "");
        EXPECT_TRUE(back == old);
        EXPECT_EQ(command(r, "CD_"), OK);
        if (place == "DISKS/DISK") {
            // Out of the image, the drive stands in the archive again.
            EXPECT_EQ(entries(r, "$"),
                      (std::vector<std::string>{"683  \"DISK\"             D64<   "}));
            EXPECT_EQ(command(r, "CD_"), OK);
        }
    }
    std::vector<uint8_t> back;
    ASSERT_EQ(peer::loadfile(r, "DISKS/DISK/OLD", back), "");
    EXPECT_TRUE(back == old);
    ASSERT_EQ(peer::loadfile(r, "PACKED", back), "");
    EXPECT_TRUE(back == held("game.prg"));
    EXPECT_EQ(s.stop(), 0);
}

// Inside an archive as in a host folder: a PC64 file goes by the name in its header and
// loads without it; a Lynx archive inside is entered and read from the archive.
TEST(archives, pc64filesandlynxarchivesinside) {
    tempdir src, dir;
    std::string head =
        std::string("C64File", 8) + "HELLO WORLD" + std::string(5, '\0') + std::string(2, '\0');
    ASSERT_EQ(head.size(), 26u);
    auto data = held("sub/intro.prg");
    writefile(src.path / "hello.p00", head + std::string(data.begin(), data.end()));
    std::vector<testsupport::lynxmember> members = {{"game.prg", held("game.prg")},
                                                    {"notes.seq", held("notes.seq")}};
    ASSERT_TRUE(testsupport::makelynx((src.path / "games.lnx").string(), members));
    ASSERT_TRUE(testsupport::makearchive("tgz", (dir.path / "mixed.tgz").string(),
                                         src.path.string(), {"hello.p00", "games.lnx"}));
    server s(dir.path, 252, {"-i", "127.0.0.1", "-c"});
    auto r = s.requester();
    EXPECT_EQ(entries(r, "$/MIXED/:"),
              (std::vector<std::string>{"15   \"GAMES\"            LNX<  ",
                                        "4    \"HELLO WORLD\"      PRG< "}));
    expectloads(r, "MIXED/HELLO WORLD", "sub/intro.prg");
    expectloads(r, "MIXED/HELLO*", "sub/intro.prg");
    EXPECT_EQ(command(r, "CD:MIXED/GAMES"), OK);
    expectloads(r, "GAME", "game.prg");
    expectloads(r, "NOTES,S", "notes.seq");
    EXPECT_EQ(command(r, "S:GAME"), PROTECTED);
    EXPECT_EQ(command(r, "CD_"), OK);
    EXPECT_EQ(entries(r, "$").size(), 2u) << "back in the archive";
    EXPECT_EQ(s.stop(), 0);
}

// Every change inside is refused with 26, wherever the drive stands in an archive, and the
// archive's file keeps its bytes and its time after each.
TEST(archives, nothinginsideiswritten) {
    tempdir src, dir;
    makearchives(src.path, dir.path);
    ASSERT_TRUE(makepacked(src.path, dir.path));
    std::map<std::string, filestate> before;
    for (const auto &e : fs::directory_iterator(dir.path))
        if (e.path().extension() != ".log") before[e.path().filename()] = stateof(e.path());

    // Confined, so that CD// goes back to the served folder.
    server s(dir.path, 16, {"-i", "127.0.0.1", "-c"});
    auto r = s.requester();
    const struct {
        std::string place;              // where the drive stands
        std::vector<std::string> saves; // names a save is opened with
        std::vector<std::string> commands;
    } cases[] = {
        {"AZIP", {"NEW", "@:GAME", "@:NEW,S"}, {"S:GAME", "S:*", "MD:X", "RD:SUB", "V"}},
        {"ATGZ/SUB", {"NEW", "@:INTRO"}, {"S:INTRO", "MD:X", "RD:DEEP", "V"}},
        {"A7Z", {"SUB/NEW"}, {"S:SUB/INTRO", "RD:SUB"}},
        {"DISKS/DISK", {"NEW", "@:OLD"}, {"S:OLD", "S:*", "V"}},
        {"OTHER", {"NEW", "@:OLD"}, {"S:OLD", "V"}},
        {"", {"@:PACKED", "AZIP/NEW", "DISKS/DISK/NEW"}, {"S:AZIP/:GAME", "MD:AZIP/X"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.place);
        if (!c.place.empty()) {
            EXPECT_EQ(command(r, "CD:" + c.place), OK);
        }
        auto unchanged = [&](const std::string &after) {
            for (const auto &[name, state] : before)
                EXPECT_TRUE(stateof(dir.path / name) == state) << name << " changed by " << after;
        };
        for (const auto &name : c.saves) {
            SCOPED_TRACE(name);
            uint8_t reply = 0;
            ASSERT_EQ(r.open(1, name, reply), outcome::ok);
            EXPECT_NE(reply, 0);
            EXPECT_EQ(status(r), PROTECTED);
            EXPECT_EQ(r.close(1), outcome::ok);
            unchanged(name);
        }
        for (const auto &text : c.commands) {
            EXPECT_EQ(command(r, text), PROTECTED) << text;
            unchanged(text);
        }
        EXPECT_EQ(command(r, "CD//"), OK);
    }
    EXPECT_EQ(s.stop(), 0);
    std::set<std::string> after;
    for (const auto &e : fs::directory_iterator(dir.path))
        if (e.path().extension() != ".log") after.insert(e.path().filename());
    EXPECT_EQ(after.size(), before.size()) << "a file was made beside the archives";
}

// What a bound or a broken archive answers, each in an archive of its own beside good ones;
// after each the server answers on and the archive is as it was. Confined, as above.
TEST(archives, boundsandbrokenarchivesansweraclearstatus) {
    tempdir src, dir;
    makearchives(src.path, dir.path);
    // A bomb: a small zip whose entry unpacks to 65 MiB.
    {
        std::ofstream big(src.path / "bomb.prg", std::ios::binary);
        std::string zeros(1 << 20, '\0');
        for (int i = 0; i < 65; i++) big.write(zeros.data(), (std::streamsize)zeros.size());
    }
    ASSERT_TRUE(testsupport::makearchive("zip", (dir.path / "bomb.zip").string(), src.path.string(),
                                         {"bomb.prg", "game.prg"}));
    fs::remove(src.path / "bomb.prg");
    // An entry under a password.
    ASSERT_EQ(testsupport::runquiet("zip",
                                    {"-q", "-P", "secret", (dir.path / "secret.zip").string(),
                                     "game.prg", "notes.seq"},
                                    src.path.string()),
              0);
    // Paths that climb out, an absolute one, and links out of the archive and to the host.
    fs::create_directories(src.path / "in");
    writefile(src.path / "in" / "ok.prg", std::string("ok"));
    writefile(src.path / "out.prg", std::string("outside"));
    fs::create_symlink("../out.prg", src.path / "in" / "link.prg");
    fs::create_symlink((src.path / "out.prg").string(), src.path / "in" / "abs.prg");
    ASSERT_EQ(
        testsupport::runquiet("tar",
                              {"-cPf", (dir.path / "climb.tar").string(), "ok.prg", "link.prg",
                               "abs.prg", "../out.prg", (src.path / "out.prg").string()},
                              (src.path / "in").string()),
        0);
    // Cut short, damaged in big.usr's packed data, and bytes of no archive at all.
    std::string zip = readfile(dir.path / "azip.zip");
    writefile(dir.path / "short.zip", zip.substr(0, zip.size() / 2));
    std::string damaged = zip;
    size_t at = damaged.find("sub/deep/big.usr") + 300;
    damaged[at] = (char)~damaged[at];
    writefile(dir.path / "damaged.zip", damaged);
    auto noise = bytes(4096, 9);
    for (size_t i = 0; i < noise.size(); i++) noise[i] = (uint8_t)(noise[i] * 37 + i * 11);
    writefile(dir.path / "random.zip", noise);
    writefile(dir.path / "noise.d64.gz", noise);
    std::map<std::string, filestate> before;
    for (const auto &e : fs::directory_iterator(dir.path))
        if (e.path().extension() != ".log") before[e.path().filename()] = stateof(e.path());

    server s(dir.path, 20, {"-i", "127.0.0.1", "-c"});
    auto r = s.requester();
    const std::string TOOLARGE = "52, FILE TOO LARGE,000,000,000,000";
    const std::string DENIED = "27, ACCESS DENIED,000,000,000,000";
    const std::string NOTFOUND = "62, FILE NOT FOUND,000,000,000,000";
    const std::string READERROR = "23, READ ERROR,000,000,000,000";
    const std::string BROKEN = "66, ILLEGAL TRACK OR SECTOR,000,000,000,000";
    const struct {
        std::string name;                  // what is opened, or with "CD:" entered
        std::vector<std::string> statuses; // either, as the library finds it
    } cases[] = {
        {"BOMB/BOMB", {TOOLARGE}},
        {"BOMB/GAME", {OK}}, // the bomb beside it costs nothing
        {"SECRET/GAME", {DENIED}},
        {"CLIMB/OK", {OK}},
        {"CLIMB/LINK", {NOTFOUND}},
        {"CLIMB/ABS", {NOTFOUND}},
        {"CLIMB/OUT", {NOTFOUND}},
        {"SHORT/SUB/DEEP/BIG", {READERROR, BROKEN}},
        {"DAMAGED/SUB/DEEP/BIG", {READERROR}},
        {"DAMAGED/GAME", {OK}},
        {"CD:RANDOM", {BROKEN}},
        {"CD:NOISE", {BROKEN}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string got = c.name.rfind("CD:", 0) == 0 ? command(r, c.name) : openstatus(r, c.name);
        EXPECT_NE(std::find(c.statuses.begin(), c.statuses.end(), got), c.statuses.end()) << got;
        EXPECT_EQ(command(r, "CD//"), OK) << "the server answers on";
    }
    // What a listing shows of them: the climbing names and the links are nowhere.
    EXPECT_EQ(entries(r, "$/CLIMB/:*"),
              (std::vector<std::string>{"1    \"OK\"               PRG< "}));
    EXPECT_EQ(s.stop(), 0);
    for (const auto &[name, state] : before)
        EXPECT_TRUE(stateof(dir.path / name) == state) << name << " changed";
}

// A file compressed with gzip that is damaged anywhere (its CRC-32, its length, its data, cut
// short, bytes after it) is never served as whole: a load, a CD into the image it holds
// and into a .tgz answer 23; two members one after the other and zeros padding the file
// load whole.
TEST(archives, damagedgzipfilesarerefused) {
    tempdir dir;
    auto cases = testsupport::makegzipcases(dir.path.string());
    ASSERT_FALSE(cases.empty());
    ASSERT_TRUE(testsupport::makeworkdisk(dir.path.string()));
    ASSERT_TRUE(testsupport::makegzip((dir.path / "disk.d64").string()));
    fs::remove(dir.path / "disk.d64");
    std::string disk = readfile(dir.path / "disk.d64.gz");
    disk[disk.size() - 7] = (char)~disk[disk.size() - 7];
    writefile(dir.path / "disk.d64.gz", disk);
    const std::string READERROR = "23, READ ERROR,000,000,000,000";
    auto refused = [](const std::string &got, const std::vector<int> &statuses) {
        for (int code : statuses)
            if (got == (code == 23 ? "23, READ ERROR" : "66, ILLEGAL TRACK OR SECTOR") +
                           std::string(",000,000,000,000"))
                return true;
        return false;
    };

    server s(dir.path, 224, {"-i", "127.0.0.1", "-c"});
    auto r = s.requester();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        std::string name = c.file.substr(0, c.file.find('.'));
        for (auto &ch : name) ch = (char)toupper((unsigned char)ch);
        if (c.file.ends_with(".tgz")) {
            EXPECT_PRED2(refused, command(r, "CD:" + name), c.refused);
            EXPECT_PRED2(refused, openstatus(r, name + "/FIRST"), c.refused);
            peer::listing out;
            EXPECT_NE(peer::listdirectory(r, "$/" + name + "/:*", out), "");
            EXPECT_PRED2(refused, status(r), c.refused);
            continue;
        }
        if (!c.refused.empty()) {
            EXPECT_PRED2(refused, openstatus(r, name), c.refused);
            continue;
        }
        std::vector<uint8_t> back;
        ASSERT_EQ(peer::loadfile(r, name, back), "");
        EXPECT_TRUE(back == c.whole);
    }
    EXPECT_EQ(command(r, "CD:DISK"), READERROR);
    EXPECT_EQ(openstatus(r, "DISK/OLD"), READERROR);
    EXPECT_EQ(command(r, "CD//"), OK) << "the server answers on";
    EXPECT_EQ(s.stop(), 0);
}

// A folder listed whole is kept only while the archive's file stays as it was: an archive
// replaced by another (even of the same size, in the same second as the listing), lists
// and loads what the new one holds.
TEST(archives, akeptlistingfollowsthearchive) {
    tempdir src, dir;
    makearchives(src.path, dir.path);
    server s(dir.path, 72, {"-i", "127.0.0.1", "-c"});
    auto r = s.requester();
    const std::vector<std::string> top = {"0    \"SUB\"              DIR< ",
                                          "12   \"GAME\"             PRG<  ",
                                          "2    \"NOTES\"            SEQ< "};
    EXPECT_EQ(entries(r, "$/AZIP/:"), top);
    EXPECT_EQ(entries(r, "$/AZIP/:"), top);
    EXPECT_EQ(entries(r, "$/AZIP/SUB/:"),
              (std::vector<std::string>{"0    \"DEEP\"             DIR< ",
                                        "4    \"INTRO\"            PRG< "}));
    EXPECT_EQ(entries(r, "$/AZIP/:"), top);
    // The same files under other names, packed anew: the zip's size stays.
    fs::rename(src.path / "game.prg", src.path / "gold.prg");
    fs::rename(src.path / "notes.seq", src.path / "nites.seq");
    fs::path replaced = dir.path / "azip.zip";
    auto size = fs::file_size(replaced);
    ASSERT_TRUE(testsupport::makearchive("zip", (src.path / "new.zip").string(), src.path.string(),
                                         {"gold.prg", "nites.seq", "sub"}));
    ASSERT_EQ(fs::file_size(src.path / "new.zip"), size);
    fs::rename(src.path / "new.zip", replaced);
    const std::vector<std::string> renamed = {"0    \"SUB\"              DIR< ",
                                              "12   \"GOLD\"             PRG<  ",
                                              "2    \"NITES\"            SEQ< "};
    EXPECT_EQ(entries(r, "$/AZIP/:"), renamed);
    EXPECT_EQ(openstatus(r, "AZIP/GAME"), "62, FILE NOT FOUND,000,000,000,000");
    expectloads(r, "AZIP/GOLD", "game.prg");
    // Once it has been there a while, kept again, and still what it holds.
    fs::last_write_time(replaced, fs::last_write_time(replaced) - std::chrono::minutes(1));
    EXPECT_EQ(entries(r, "$/AZIP/:"), renamed);
    EXPECT_EQ(entries(r, "$/AZIP/:"), renamed);
    expectloads(r, "AZIP/GOLD", "game.prg");
    EXPECT_EQ(s.stop(), 0);
}

// Confined (-c), the drive reads archives inside the served folder as ever (one named in
// capitals too), and a link stored in one leads nowhere, however it points.
TEST(archives, confinementholdsinside) {
    tempdir src, dir;
    makearchives(src.path, dir.path);
    writefile(src.path / "secret.txt", std::string("host secret"));
    fs::create_symlink((src.path / "secret.txt").string(), src.path / "host.prg");
    ASSERT_EQ(testsupport::runquiet("tar", {"-cf", (dir.path / "links.tar").string(), "host.prg"},
                                    src.path.string()),
              0);
    // Named in capitals, as downloads often are (found with --ignore-case).
    fs::copy_file(dir.path / "azip.zip", dir.path / "SHOUT.ZIP");
    server s(dir.path, 128, {"-i", "127.0.0.1", "-c", "-I"});
    auto r = s.requester();
    expectloads(r, "SHOUT/SUB/INTRO", "sub/intro.prg");
    expectloads(r, "ATAR/SUB/DEEP/BIG", "sub/deep/big.usr");
    EXPECT_EQ(openstatus(r, "LINKS/HOST"), "62, FILE NOT FOUND,000,000,000,000");
    EXPECT_EQ(command(r, "CD:AZIP/SUB"), OK);
    EXPECT_EQ(command(r, "CD:../.."), OK);
    EXPECT_EQ(command(r, "CD:.."), OK) << "at the top, .. stays there";
    expectloads(r, "AZIP/GAME", "game.prg");
    EXPECT_EQ(s.stop(), 0);
}
