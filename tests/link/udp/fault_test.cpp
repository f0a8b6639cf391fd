// What the C64 saved must survive, with the real tamarind-udp: a full file system, a
// read-only one, a hang-up, and stops at any point of start-up or of a save. Every byte
// the server acknowledged must be in the file. Mounting file systems needs root; those
// tests skip otherwise.
#include "peer/tasks.h"
#include "tests/support/randomstops.h"
#include "tests/support/udpharness.h"

#include "tests/support/texts.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace udptest;
using peer::outcome;

namespace {

const std::string OK = "00, OK,000,000,000,000";

using testsupport::pattern;

// The last line of a log, with its line end.
std::string lastline(const std::string &log) {
    size_t start = log.size() < 2 ? std::string::npos : log.rfind('\n', log.size() - 2);
    return start == std::string::npos ? log : log.substr(start + 1);
}

// The host's refusals in datagrams, as any user: /dev/full, reached through a link the
// drive follows, is a disk that is always full; a channel opened for writing cannot be
// read (61), and its read ends instead of announcing more for ever.
TEST(faults, hostrefusalsinreplies) {
    tempdir dir;
    fs::create_symlink("/dev/full", dir.path / "full,prg");
    server s(dir.path, 140);
    auto r = s.requester();
    auto &sock = r.socket();
    uint8_t reply = 0;
    ASSERT_EQ(r.open(1, "@:FULL", reply), outcome::ok);
    ASSERT_EQ(reply, 4);
    std::vector<uint8_t> reply2;
    ASSERT_TRUE(sock.send(std::vector<uint8_t>{0x57, 1, 3, 0, 'a', 'b', 'c'}));
    ASSERT_TRUE(sock.receive(reply2, testsupport::WAITLIMITMS));
    EXPECT_EQ(reply2, (std::vector<uint8_t>{0x02, 0x02}));
    EXPECT_EQ(status(r), "72, PARTITION FULL,000,000,000,000");
    EXPECT_EQ(r.close(1), outcome::ok);

    const std::string badstream = "61, FILE NOT OPEN,000,000,000,000";
    ASSERT_EQ(r.open(3, "DATA,S,W", reply), outcome::ok);
    ASSERT_EQ(reply, 4);
    ASSERT_TRUE(sock.send(std::vector<uint8_t>{0x52, 3, 0}));
    ASSERT_TRUE(sock.receive(reply2, testsupport::WAITLIMITMS));
    EXPECT_EQ(reply2, (std::vector<uint8_t>{0, 0, 0x42, 0x42})) << "no data, and the end";
    EXPECT_EQ(status(r), badstream);

    // Nor does a listing take data, nor a channel not open: refused, and the status says so.
    ASSERT_EQ(r.open(2, "$", reply), outcome::ok);
    ASSERT_EQ(reply, 0);
    EXPECT_EQ(status(r), OK);
    EXPECT_NE(r.write(2, std::vector<uint8_t>{'a', 'b'}), outcome::ok);
    EXPECT_EQ(status(r), badstream) << "a write to a listing";
    EXPECT_EQ(r.close(2), outcome::ok);
    EXPECT_EQ(status(r), OK);
    EXPECT_NE(r.write(5, std::vector<uint8_t>{'a', 'b'}), outcome::ok);
    EXPECT_EQ(status(r), badstream) << "a write to a channel not open";
    EXPECT_EQ(s.stop(), 0);
    EXPECT_NE(readfile(s.logpath()).find("Not writeable.\n"), std::string::npos);
}

// A save that does not fit: refused at the first write that does not, with 72; the file
// holds exactly the acknowledged bytes and stays not closed (the close answers 72 again),
// since it is not the file the C64 meant to save. A new file on the full disk refuses its
// first write too and leaves nothing behind, and an @: that does not fit leaves the old
// file as it was.
TEST(faults, fullfilesystem) {
    tempdir dir;
    testsupport::mountpoint full(dir.path / "full", "64k");
    if (!full.mounted) GTEST_SKIP() << full.why;
    writefile(full.at / "old,prg", "the old one");
    server s(dir.path, 120);
    auto r = s.requester();
    ASSERT_EQ(peer::sendcommand(r, "CD:FULL"), "");
    EXPECT_EQ(status(r), OK);

    std::vector<uint8_t> data = pattern(65636);
    uint8_t reply = 0;
    ASSERT_EQ(r.open(1, "BIG", reply), outcome::ok);
    ASSERT_EQ(reply, 4);
    size_t acked = 0;
    outcome last = peer::writeblocks(r, 1, data, 255, acked);
    EXPECT_EQ(last, outcome::refused) << acked << " bytes acknowledged";
    EXPECT_LT(acked, data.size());
    EXPECT_EQ(status(r), "72, PARTITION FULL,000,000,000,000");
    EXPECT_EQ(r.close(1), outcome::ok);
    EXPECT_EQ(status(r), "72, PARTITION FULL,000,000,000,000") << "the close";
    EXPECT_FALSE(fs::exists(full.at / "big,prg"));
    std::string file = readfile(full.at / "big,prg.unclosed");
    EXPECT_EQ(file.size(), acked);
    EXPECT_TRUE(testsupport::beginswith(file, data, acked)) << "every acknowledged byte on disk";
    peer::listing list;
    ASSERT_EQ(peer::listdirectory(r, "$", list), "");
    EXPECT_TRUE(std::any_of(list.lines.begin(), list.lines.end(), [](const std::string &l) {
        return l.find("\"BIG\"") != std::string::npos && l.find("*PRG") != std::string::npos;
    })) << "listed as not closed";

    ASSERT_EQ(r.open(1, "NEXT", reply), outcome::ok);
    if (reply == 4) {
        EXPECT_EQ(r.write(1, std::span<const uint8_t>(data.data(), 100)), outcome::refused);
        EXPECT_EQ(status(r), "72, PARTITION FULL,000,000,000,000");
        EXPECT_EQ(r.close(1), outcome::ok);
    } else {
        EXPECT_EQ(status(r).substr(0, 2), "72") << "no room even for the new entry";
    }
    EXPECT_FALSE(fs::exists(full.at / "next,prg"));
    EXPECT_FALSE(fs::exists(full.at / "next,prg.unclosed")) << "no empty file behind";

    ASSERT_EQ(r.open(1, "@:OLD", reply), outcome::ok);
    if (reply == 4) {
        EXPECT_EQ(peer::writeblocks(r, 1, data, 255, acked), outcome::refused);
        EXPECT_EQ(status(r), "72, PARTITION FULL,000,000,000,000");
        EXPECT_EQ(r.close(1), outcome::ok);
        EXPECT_EQ(status(r), "72, PARTITION FULL,000,000,000,000") << "the close";
    } else {
        EXPECT_EQ(status(r).substr(0, 2), "72") << "no room even for the replacement";
    }
    EXPECT_EQ(readfile(full.at / "old,prg"), "the old one");
    EXPECT_FALSE(fs::exists(full.at / ".old,prg.replacing"));
    EXPECT_EQ(s.stop(), 0);
}

// A read-only file system: a save, an overwrite, a scratch and both directory commands are
// refused with 26, and the old file stays as it was.
TEST(faults, readonlyfilesystem) {
    tempdir dir;
    fs::create_directories(dir.path / "src" / "sub");
    writefile(dir.path / "src" / "old.prg", "old");
    testsupport::mountpoint ro(dir.path / "ro", "", dir.path / "src");
    if (!ro.mounted) GTEST_SKIP() << ro.why;
    server s(dir.path, 132);
    auto r = s.requester();
    ASSERT_EQ(peer::sendcommand(r, "CD:RO"), "");
    EXPECT_EQ(status(r), OK);
    const std::string PROTECTED = "26, WRITE PROTECT ON,000,000,000,000";

    std::vector<uint8_t> data = pattern(600);
    EXPECT_NE(peer::savefile(r, "NEW", data), "");
    EXPECT_EQ(status(r), PROTECTED) << "save";
    EXPECT_NE(peer::savefile(r, "@:OLD", data), "");
    EXPECT_EQ(status(r), PROTECTED) << "overwrite";
    EXPECT_EQ(command(r, "S:OLD"), PROTECTED);
    EXPECT_EQ(command(r, "MD:NEWDIR"), PROTECTED);
    EXPECT_EQ(command(r, "RD:SUB"), PROTECTED);
    EXPECT_EQ(readfile(dir.path / "src" / "old.prg"), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path / "src"), fs::directory_iterator()), 2);
    EXPECT_EQ(s.stop(), 0);
}

// A hang-up in the middle of a save ends the server as SIGTERM does; the save the C64 has
// not closed stays not closed, with every acknowledged byte.
TEST(faults, hangupinmidsave) {
    tempdir dir;
    server s(dir.path, 136);
    auto r = s.requester();
    std::vector<uint8_t> data = pattern(255 * 40);
    uint8_t reply = 0;
    ASSERT_EQ(r.open(1, "HALF", reply), outcome::ok);
    ASSERT_EQ(reply, 4);
    size_t acked = 0;
    ASSERT_EQ(peer::writeblocks(r, 1, data, 255, acked), outcome::ok);
    EXPECT_EQ(s.stop(SIGHUP), 0);
    EXPECT_FALSE(fs::exists(dir.path / "half,prg"));
    std::string file = readfile(dir.path / "half,prg.unclosed");
    EXPECT_EQ(file.size(), data.size());
    EXPECT_TRUE(testsupport::beginswith(file, data, data.size()));
    EXPECT_EQ(lastline(s.log()), "Terminated.\n") << s.log();
}

// SIGTERM at random points of a long save: whatever was acknowledged is in the file, which
// stays not closed. The seed is printed so that a failing run can be repeated.
TEST(faults, stopsatrandompointsofasave) {
    testsupport::randomstops stops(std::chrono::microseconds(30000));
    std::vector<uint8_t> data = pattern(255 * 1500);
    stops.run(20, [&](int) {
        tempdir dir;
        server s(dir.path, 124);
        auto r = s.requester();
        uint8_t reply = 0;
        ASSERT_EQ(r.open(1, "LONG", reply), outcome::ok);
        ASSERT_EQ(reply, 4);
        // During the save a server that has stopped is noticed after a short wait; one
        // that is only slow then counts as stopped too, which the check below allows.
        r.settimeout(100, 1);
        size_t acked = 0;
        int stopped = stops.during([&] { peer::writeblocks(r, 1, data, 255, acked); },
                                   [&] { return s.stop(); });
        EXPECT_EQ(stopped, 0);
        EXPECT_FALSE(fs::exists(dir.path / "long,prg"));
        std::string file = readfile(dir.path / "long,prg.unclosed");
        EXPECT_GE(file.size(), acked);
        EXPECT_TRUE(testsupport::beginswith(file, data, file.size()))
            << "the file holds the data in order";
        EXPECT_EQ(lastline(s.log()), "Terminated.\n");
    });
}

// SIGTERM at random points of start-up: the server either ends before it has taken over
// the signal (killed by it) or ends cleanly with its log complete; never a crash, and under
// the sanitizers never a report.
TEST(faults, stopsatrandompointsofstartup) {
    testsupport::randomstops stops(std::chrono::microseconds(20000));
    stops.run(60, [&](int round) {
        tempdir dir;
        testsupport::childsetup setup;
        setup.program = TAMARIND_UDP;
        setup.args = {"-i", "127.0.0.1", "-N", std::to_string(128 + round % 4)};
        setup.dir = dir.path;
        setup.errfile = dir.path.parent_path() / (dir.path.filename().string() + ".err");
        setup.env = {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}};
        testsupport::child server(setup);
        stops.pause();
        server.signal(SIGTERM);
        int status = server.wait();
        std::string errors = testtexts::withoutrootnote(readfile(setup.errfile));
        fs::remove(setup.errfile);
        EXPECT_TRUE(status == 0 || status == 128 + SIGTERM || errors.find("Cannot bind") == 0)
            << "status " << status << ": " << errors;
        if (status == 0) {
            EXPECT_EQ(lastline(readfile(dir.path / "tamarind.log")), "Terminated.\n");
        }
    });
}

} // namespace
