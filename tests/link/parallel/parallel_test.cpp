// The five library-form parallel programs as processes on the simulated port, served
// through the C64 stand-in's end of each cable: one table over the cables.
#include "peer/stream.h"
#include "peer/tasks.h"
#include "tests/support/parallelharness.h"
#include "tests/support/texts.h"
#include "tests/support/usersession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace paralleltest;
using testsupport::occurrences;
using testsupport::readfile;
using testsupport::writefile;

namespace {

using testsupport::WAITLIMIT;

// Waits until ready holds, at most WAITLIMIT; the last answer of ready.
bool eventually(const std::function<bool()> &ready) {
    auto end = std::chrono::steady_clock::now() + WAITLIMIT;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end) return ready();
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The voluntary context switches of all the process's threads: one for every sleep.
long voluntaryswitches(pid_t pid) {
    long total = 0;
    fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (auto &task : fs::directory_iterator(tasks)) {
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::stol(line.substr(24));
    }
    return total;
}

// A request after one that was abandoned: the drive status is read (its code expected,
// "73" before the first request) and channel 15 closed.
void servestatus(peer::streamrequester &r, const std::string &code = "00") {
    std::string text;
    ASSERT_EQ(peer::sendcommand(r, ""), "");
    ASSERT_EQ(peer::readstatus(r, text), "");
    EXPECT_EQ(text.substr(0, 3), code + ",") << text;
    ASSERT_EQ(r.close(15), peer::outcome::ok);
}

// Sends a plain read request for count bytes of channel 0 and takes the acknowledgement
// and the two count bytes.
void beginread(parallelserver &s, peer::streamrequester &r, uint16_t count) {
    s.c64().beginrequest();
    const uint8_t request[] = {'R', 0, (uint8_t)count, (uint8_t)(count >> 8),
                               peer::streamrequester::TRAILING};
    ASSERT_TRUE(r.rawsend(request));
    uint8_t ack, lo, hi;
    ASSERT_TRUE(r.rawget(ack) && r.rawget(lo) && r.rawget(hi));
    EXPECT_EQ(ack, 0x00);
    EXPECT_EQ((uint16_t) ~(lo | hi << 8), count);
}

std::vector<uint8_t> everybyte(size_t extra) {
    std::vector<uint8_t> data;
    for (int v = 0; v < 256; v++) data.push_back((uint8_t)v);
    for (size_t i = 0; i < extra; i++) data.push_back((uint8_t)(i * 7 + i / 256));
    return data;
}

class cablesession : public ::testing::TestWithParam<std::tuple<cablecase, bool>> {};

// A user's whole session in plain mode and in crcmode. The files hold every byte value, so
// a bit that a wiring lost, inverted or swapped would show.
TEST_P(cablesession, servesafullsession) {
    parallelserver s(std::get<0>(GetParam()));
    std::vector<uint8_t> game = everybyte(2000);
    writefile(s.workdir() / "game.prg", game);
    s.start();
    peer::streamrequester r(s.c64(), std::get<1>(GetParam()));

    ASSERT_NO_FATAL_FAILURE(testsupport::usersession(r, s.workdir(), game)) << s.report();

    ASSERT_EQ(s.stop(), 0);
    std::string log = s.log();
    EXPECT_EQ(occurrences(log, "Timeout."), 0) << log;
    EXPECT_TRUE(log.ends_with("ready.\nTerminated.\n")) << log;
    EXPECT_EQ(s.port().stray.load(), 0u) << "accesses outside the port's three registers";
}

INSTANTIATE_TEST_SUITE_P(cables, cablesession,
                         ::testing::Combine(::testing::ValuesIn(cables), ::testing::Bool()),
                         [](const auto &info) {
                             return cablename(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) ? "_crcmode" : "_plain");
                         });

class cable : public ::testing::TestWithParam<cablecase> {};

// A C64 that stops in the middle of a byte of the reply: the alarm's second ends the read
// with one "Timeout.", and the next request is served.
TEST_P(cable, stalledbytetimesoutonce) {
    parallelserver s(GetParam());
    writefile(s.workdir() / "data.prg", everybyte(100));
    s.start();
    peer::streamrequester r(s.c64());
    uint8_t reply;
    ASSERT_EQ(r.open(0, "DATA", reply), peer::outcome::ok) << s.report();
    ASSERT_NO_FATAL_FAILURE(beginread(s, r, 256));
    s.c64().stopafter(GetParam().twoline ? 3 : 1);
    uint8_t byte;
    EXPECT_FALSE(s.c64().get(byte, 1000));

    ASSERT_NO_FATAL_FAILURE(servestatus(r)) << s.report();
    ASSERT_EQ(s.stop(), 0);
    std::string log = s.log();
    EXPECT_EQ(occurrences(log, "Timeout.\n"), 1) << log;
    EXPECT_NE(log.find("Timeout.\nready.\n"), std::string::npos) << log;
}

// The idle wait: without -h every poll that finds nothing is followed by a sleep (one
// voluntary context switch each); with -h the polls follow each other without one.
TEST_P(cable, idlewaitsleepsunlesshog) {
    for (bool hog : {false, true}) {
        SCOPED_TRACE(hog ? "-h" : "without -h");
        if (hog && testsupport::underemulation())
            GTEST_SKIP() << "under emulation the emulator's own waits count among the server's "
                            "voluntary switches: the hog's are not seen (the sleeps without -h "
                            "were checked)";
        parallelserver s(GetParam());
        s.start(hog ? std::vector<std::string>{"-h"} : std::vector<std::string>{});
        // Past the first, shortest sleeps of the back-off.
        ASSERT_TRUE(eventually([&] { return s.port().reads.load() >= 40; })) << s.report();
        uint64_t polls = s.port().reads.load();
        long before = voluntaryswitches(s.pid());
        uint64_t more = hog ? 200000 : 20;
        ASSERT_TRUE(eventually([&] { return s.port().reads.load() >= polls + more; }));
        long switches = voluntaryswitches(s.pid()) - before;
        if (hog)
            EXPECT_LT(switches, 20) << "the hog's idle wait slept";
        else
            EXPECT_GE(switches, 18) << "the idle wait did not sleep between its polls";
        ASSERT_EQ(s.stop(), 0);
        EXPECT_EQ(s.log(), "tamarind " TAMARIND_VERSION "\nready.\nTerminated.\n");
    }
}

// With -p the server uses the three registers from that base address on, and no other.
TEST_P(cable, usestheportaddressgiven) {
    parallelserver s(GetParam(), 0x278);
    s.start({"-p", "0x278"});
    peer::streamrequester r(s.c64());
    ASSERT_NO_FATAL_FAILURE(servestatus(r, "73")) << s.report();
    ASSERT_EQ(s.stop(), 0);
    EXPECT_EQ(s.port().stray.load(), 0u);
}

INSTANTIATE_TEST_SUITE_P(cables, cable, ::testing::ValuesIn(cables),
                         [](const auto &info) { return cablename(info.param); });

class twolinecable : public ::testing::TestWithParam<cablecase> {};

// The C64 raises atn at each of the server's four sampling points (bits 6, 4, 2 and 0) of a
// byte it sends and of one it receives. Each time the request is abandoned without a
// further byte and without a log line, and the next request is served.
TEST_P(twolinecable, attentionateverysamplingpoint) {
    parallelserver s(GetParam());
    writefile(s.workdir() / "victim.prg", "keep");
    writefile(s.workdir() / "data.prg", std::vector<uint8_t>(16, 0x5A));
    s.start();
    peer::streamrequester r(s.c64());
    uint8_t reply;
    ASSERT_EQ(r.open(0, "DATA", reply), peer::outcome::ok) << s.report();
    for (int point = 0; point < 4; point++) {
        SCOPED_TRACE("sampling point " + std::to_string(point));
        // Received by the server: the name's last byte of a scratch command.
        s.c64().beginrequest();
        const uint8_t scratch[] = {'O', 15, 'S', ':', 'V', 'I', 'C', 'T', 'I', 'M'};
        ASSERT_TRUE(r.rawsend(scratch));
        s.c64().abortat(point);
        EXPECT_FALSE(s.c64().put(0x00));
        ASSERT_NO_FATAL_FAILURE(servestatus(r)) << s.report();

        // Sent by the server: the first data byte of a read.
        ASSERT_NO_FATAL_FAILURE(beginread(s, r, 1));
        s.c64().abortat(point);
        uint8_t byte;
        EXPECT_FALSE(s.c64().get(byte, 1000));
        ASSERT_NO_FATAL_FAILURE(servestatus(r)) << s.report();
    }
    EXPECT_TRUE(fs::exists(s.workdir() / "victim.prg"));
    ASSERT_EQ(s.stop(), 0);
    std::string log = s.log();
    EXPECT_EQ(occurrences(log, "Timeout."), 0) << log;
    EXPECT_EQ(occurrences(log, "Chdir"), 0) << log;
}

// An attention that is never released: the server acknowledges it, gives up after the
// alarm's second and says "ready." again, and acknowledges it anew; once the C64 lets go,
// the next request is served.
TEST_P(twolinecable, attentionneverreleased) {
    parallelserver s(GetParam());
    s.start();
    sim::simregisters &port = s.port();
    ASSERT_TRUE(eventually([&] { return port.writes.load() >= 1; })) << s.report();
    uint64_t from = port.writes.load();
    s.c64().setattention(true);
    const uint16_t acknowledgement =
        PORT_CONTROL << 8 | findwiring(GetParam().cable)->control[0][1];
    auto acknowledged = [&] {
        int seen = 0;
        for (uint64_t n = from; n < port.writes.load(); n++)
            seen += sim::simwrite(port, n) == acknowledgement;
        return seen;
    };
    EXPECT_TRUE(eventually([&] { return acknowledged() >= 2; })) << s.report();
    s.c64().setattention(false);

    peer::streamrequester r(s.c64());
    ASSERT_NO_FATAL_FAILURE(servestatus(r, "73")) << s.report();
    ASSERT_EQ(s.stop(), 0);
    std::string log = s.log();
    EXPECT_NE(log.find("ready.\nTimeout.\nready.\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Open [15]"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(cables, twolinecable, ::testing::ValuesIn(cables, cables + 4),
                         [](const auto &info) { return cablename(info.param); });

// The nibble cable, low nibble first: 0xA5 arrives as 0101 then 1010 on status bits 3 to 6;
// 0x3C goes out as the data register writes 0x8C, 0x0C, 0x83, 0x03.
TEST(nibblecable, nibblesofabyte) {
    parallelserver s(cables[4]);
    writefile(s.workdir() / "c.prg", std::vector<uint8_t>{0x3C});
    s.start();
    peer::streamrequester r(s.c64());
    ASSERT_EQ(peer::savefile(r, "A", std::vector<uint8_t>{0xA5}), "") << s.report();

    sim::simregisters &port = s.port();
    uint64_t from = port.writes.load();
    std::vector<uint8_t> loaded;
    ASSERT_EQ(peer::loadfile(r, "C", loaded), "");
    EXPECT_TRUE(loaded == std::vector<uint8_t>{0x3C});
    EXPECT_EQ(readfile(s.workdir() / "a,prg"), "\xA5"); // closed by now
    std::vector<uint16_t> writes;
    for (uint64_t n = from; n < port.writes.load(); n++) writes.push_back(sim::simwrite(port, n));
    const std::vector<uint16_t> byte = {0x8C, 0x0C, 0x83, 0x03};
    EXPECT_NE(std::search(writes.begin(), writes.end(), byte.begin(), byte.end()), writes.end());
    ASSERT_EQ(s.stop(), 0);
}

// The handshake at 1 with the nibble 0 is no request, and the idle wait reads it again and
// again without sleeping until it changes; then the next request is served.
TEST(nibblecable, zeronibbleattentionspins) {
    parallelserver s(cables[4]);
    s.start();
    sim::simregisters &port = s.port();
    ASSERT_TRUE(eventually([&] { return port.reads.load() >= 40; })) << s.report();
    s.c64().setstatus(0x80);
    uint64_t polls = port.reads.load();
    long before = voluntaryswitches(s.pid());
    ASSERT_TRUE(eventually([&] { return port.reads.load() >= polls + 200000; }));
    // (Under emulation the emulator's own waits count among the server's.)
    bool counted = !testsupport::underemulation();
    if (counted) {
        EXPECT_LT(voluntaryswitches(s.pid()) - before, 20) << "the wait slept";
    }
    s.c64().setstatus(0x00);

    peer::streamrequester r(s.c64());
    ASSERT_NO_FATAL_FAILURE(servestatus(r, "73")) << s.report();
    ASSERT_EQ(s.stop(), 0);
    EXPECT_EQ(occurrences(s.log(), "Timeout."), 0) << s.log();
    if (!counted)
        GTEST_SKIP() << "under emulation the emulator's own waits count among the server's: "
                        "that the spin never sleeps is not seen (the rest was checked)";
}

// tamarind-peer as the C64 on the simulated port: it sets the port file up ("plug"), and
// its commands are served over the cable.
TEST(parallelpeertool, servesthetool) {
    parallelserver s(cables[2]);
    testsupport::tempdir user("tamarind-peeruser");
    writefile(user.path / "game.prg", everybyte(300));
    auto tool = [&](std::vector<std::string> args) {
        testsupport::childsetup setup;
        setup.program = TEST_PEER;
        args.insert(args.begin(), {"--parallel", "status-ack"});
        setup.args = args;
        setup.dir = user.path;
        setup.outfile = user.path / "stdout";
        setup.errfile = user.path / "stderr";
        setup.env = {{sim::SIMPORT_VARIABLE, s.portfile().string()}};
        testsupport::child c(setup);
        int status = c.wait();
        return std::make_pair(status,
                              readfile(user.path / "stdout") + readfile(user.path / "stderr"));
    };
    EXPECT_EQ(tool({"plug"}).first, 0);
    s.start();
    auto status = tool({"status"});
    EXPECT_EQ(status.first, 0);
    EXPECT_EQ(status.second, "73, TAMARIN " TAMARIND_VERSION " FERLIN,000,000,000,000\n");
    EXPECT_EQ(tool({"--crc", "save", "game.prg", "game"}).first, 0);
    EXPECT_EQ(tool({"load", "game", "back.prg"}).first, 0);
    EXPECT_EQ(readfile(user.path / "back.prg"), readfile(user.path / "game.prg"));
    auto unknown = tool({"--parallel", "parallel-ish", "status"});
    EXPECT_EQ(unknown.first, 1);
    EXPECT_NE(unknown.second.find("unknown cable parallel-ish"), std::string::npos)
        << unknown.second;
    ASSERT_EQ(s.stop(), 0);
}

// A port-library program started as root reaches its port, then serves as the user of
// --user: the whole session works, as that user, and its files are the user's.
TEST(libraryprogram, startedasrootservesastheuser) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can give root up";
    const passwd *pw = getpwnam("nobody");
    ASSERT_NE(pw, nullptr);
    const uid_t user = pw->pw_uid;
    parallelserver s(cables[2]);
    ASSERT_EQ(chmod(s.scratch().c_str(), 0755), 0);
    ASSERT_EQ(chmod(s.workdir().c_str(), 0777), 0);
    std::vector<uint8_t> game = everybyte(500);
    writefile(s.workdir() / "game.prg", game);
    s.start({"--user", "nobody"});
    peer::streamrequester r(s.c64(), true);
    ASSERT_NO_FATAL_FAILURE(testsupport::usersession(r, s.workdir(), game)) << s.report();
    std::string uid = std::to_string(user);
    std::string status = readfile("/proc/" + std::to_string(s.pid()) + "/status");
    EXPECT_NE(status.find("\nUid:\t" + uid + "\t" + uid + "\t" + uid + "\t" + uid + "\n"),
              std::string::npos)
        << status;
    EXPECT_EQ(peer::savefile(r, "MINE", std::vector<uint8_t>{1, 2}), "");
    struct stat st;
    ASSERT_EQ(stat((s.workdir() / "mine,prg").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, user);
    ASSERT_EQ(stat(s.logpath().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, user);
    ASSERT_EQ(s.stop(), 0);
    EXPECT_EQ(s.allerr().find("serving as root"), std::string::npos) << s.allerr();
}

} // namespace
