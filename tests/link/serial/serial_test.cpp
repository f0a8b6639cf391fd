// tamarind-serial run as a process on a pseudo-terminal, served through the C64 stand-in.
//
// A pseudo-terminal carries the termios settings but has no modem lines: CTS/RTS flow
// control and DTR can be set and read back, never seen working, and the kernel forces
// 8 data bits without parity on it whatever is asked.
#include "link/serial/line.h"
#include "peer/serialport.h"
#include "peer/stream.h"
#include "peer/tasks.h"
#include "tests/support/pseudoterminal.h"
#include "tests/support/randomstops.h"
#include "tests/support/server.h"
#include "tests/support/support.h"
#include "tests/support/usersession.h"
#include "tests/support/texts.h"
#ifdef TEST_HAVE_X11
#include "tests/support/xdisplay.h"
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <pty.h>
#include <span>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using testsupport::servenextandstop;
using testsupport::WAITLIMIT;

using testsupport::occurrences;
using testsupport::readfile;
using testsupport::writefile;

// One server process in a fresh working directory, its port the slave side of a new
// pseudo-terminal; the test keeps both sides open.
class serialserver : public testsupport::serverprocess, public testsupport::ptypair {
  public:
    serialserver() : serverprocess("tamarind-serial") {
        if (!opened()) throw std::runtime_error("openpty failed");
    }
    ~serialserver() {
        // A failed test shows what the server logged.
        if (::testing::Test::HasFailure() && pid() > 0 && stop() >= 0) std::cerr << report();
    }

    // Runs the program with args; without them it serves the pseudo-terminal. Opening the
    // port must not make it the server's controlling terminal: the server has none.
    void start(std::vector<std::string> args = {}, environment env = {}) {
        if (args.empty()) args = {"-d", slavepath};
        serverprocess::start(TEST_SERVER, std::move(args), std::move(env));
    }

    // Polls until the server has set the line up; false if it ended or the deadline passed.
    bool waitconfigured() {
        return ptypair::waitconfigured([this] { return running(); }, WAITLIMIT);
    }
};

class serialsession : public ::testing::TestWithParam<bool> {};

// A whole session: status, save, load, list and a command, in plain mode and in crcmode.
// The loaded file holds every byte value, so a line that translated, swallowed or acted
// on any byte (CR, XON/XOFF, interrupt characters, NUL) would show here.
TEST_P(serialsession, servesafullsession) {
    serialserver s;
    std::vector<uint8_t> game;
    for (int i = 0; i < 3000; i++) game.push_back((uint8_t)(i * 7 + i / 256));
    for (int v = 0; v < 256; v++) game.push_back((uint8_t)v);
    writefile(s.workdir() / "game.prg", game);

    s.start();
    ASSERT_TRUE(s.waitconfigured()) << s.err();
    auto link = s.peerlink();
    ASSERT_TRUE(link);
    peer::streamrequester r(*link, GetParam());
    r.setwriteahead(true);

    ASSERT_NO_FATAL_FAILURE(testsupport::usersession(r, s.workdir(), game));

    ASSERT_EQ(s.stop(), 0);
    std::string log = readfile(s.logpath());
    EXPECT_EQ(occurrences(log, "Timeout."), 0) << log;
    EXPECT_TRUE(log.ends_with("ready.\nTerminated.\n")) << log;
}

// SIGTERM at random points of a long save: whatever the server acknowledged is in the
// file, in order. The seed is printed so that a failing run can be repeated.
TEST_P(serialsession, stopsatrandompointsofasave) {
    testsupport::randomstops stops(std::chrono::microseconds(60000));
    std::vector<uint8_t> data = testsupport::pattern(40000);
    stops.run(10, [&](int) {
        serialserver s;
        s.start();
        ASSERT_TRUE(s.waitconfigured()) << s.err();
        auto link = s.peerlink();
        ASSERT_TRUE(link);
        peer::streamrequester r(*link, GetParam());
        r.setwriteahead(true);
        uint8_t reply = 0;
        ASSERT_EQ(r.open(1, "LONG", reply), peer::outcome::ok);
        ASSERT_EQ(reply, 4);
        // A server that has stopped is noticed after a short wait.
        r.settimeout(300);
        size_t acked = 0;
        int stopped = stops.during([&] { peer::writeblocks(r, 1, data, 1000, acked); },
                                   [&] { return s.stop(); });
        EXPECT_EQ(stopped, 0);
        EXPECT_FALSE(fs::exists(s.workdir() / "long,prg"));
        std::string file = readfile(s.workdir() / "long,prg.unclosed");
        EXPECT_GE(file.size(), acked);
        EXPECT_TRUE(testsupport::beginswith(file, data, file.size())) << "the data in order";
        EXPECT_TRUE(readfile(s.logpath()).ends_with("Terminated.\n"));
    });
}

// A save that does not fit, over the byte stream: refused at the first write that does
// not fit, with 72, and every acknowledged byte in the file. Mounting needs root.
TEST_P(serialsession, fullfilesystem) {
    serialserver s;
    testsupport::mountpoint full(s.workdir() / "full", "64k");
    if (!full.mounted) GTEST_SKIP() << full.why;
    s.start();
    ASSERT_TRUE(s.waitconfigured()) << s.err();
    auto link = s.peerlink();
    ASSERT_TRUE(link);
    peer::streamrequester r(*link, GetParam());
    r.setwriteahead(true);
    std::string text;
    ASSERT_EQ(peer::sendcommand(r, "CD:FULL"), "");
    ASSERT_EQ(peer::readstatus(r, text), "");
    EXPECT_EQ(text, "00, OK,000,000,000,000");

    std::vector<uint8_t> data = testsupport::pattern(93856);
    uint8_t reply = 0;
    ASSERT_EQ(r.open(1, "BIG", reply), peer::outcome::ok);
    ASSERT_EQ(reply, 4);
    size_t acked = 0;
    peer::outcome last = peer::writeblocks(r, 1, data, 4000, acked);
    EXPECT_EQ(last, peer::outcome::refused) << acked << " bytes acknowledged";
    ASSERT_EQ(peer::readstatus(r, text), "");
    EXPECT_EQ(text, "72, PARTITION FULL,000,000,000,000");
    EXPECT_EQ(r.close(1), peer::outcome::ok);
    EXPECT_FALSE(fs::exists(full.at / "big,prg")) << "a save that failed is not closed";
    std::string file = readfile(full.at / "big,prg.unclosed");
    EXPECT_LT(acked, data.size());
    EXPECT_EQ(file.size(), acked);
    EXPECT_TRUE(testsupport::beginswith(file, data, acked)) << "every acknowledged byte on disk";
    EXPECT_EQ(s.stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(modes, serialsession, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "crcmode" : "plain"; });

// The settings the kernel reports for the port while the server holds it.
TEST(serialline, settingsasthekernelreportsthem) {
    serialserver s;
    s.start();
    ASSERT_TRUE(s.waitconfigured()) << s.err();
    termios t;
    ASSERT_EQ(tcgetattr(s.slave, &t), 0);
    EXPECT_EQ(cfgetispeed(&t), (speed_t)B115200);
    EXPECT_EQ(cfgetospeed(&t), (speed_t)B115200);
    EXPECT_EQ(t.c_cflag & CSIZE, (tcflag_t)CS8);
    EXPECT_FALSE(t.c_cflag & (PARENB | CSTOPB));
    EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL | CRTSCTS), (tcflag_t)(CREAD | CLOCAL | CRTSCTS));
    EXPECT_TRUE(t.c_iflag & INPCK);
    EXPECT_FALSE(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | PARMRK |
                              IGNPAR | BRKINT));
    EXPECT_FALSE(t.c_oflag & OPOST);
    EXPECT_FALSE(t.c_lflag & (ECHO | ECHONL | ICANON | ISIG | IEXTEN));
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(t.c_cc[VTIME], 0);

    // Held for this process alone, and never its controlling terminal. (QEMU's user-mode
    // emulation passes the server's TIOCEXCL on, but answers no TIOCGEXCL.)
    int exclusive = 0;
    bool asked = ioctl(s.slave, TIOCGEXCL, &exclusive) == 0;
    bool unanswered = !asked && errno == ENOSYS && testsupport::underemulation();
    if (!unanswered) {
        EXPECT_TRUE(asked) << strerror(errno);
        EXPECT_EQ(exclusive, 1);
    }
    std::string stat = readfile("/proc/" + std::to_string(s.pid()) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string state, ppid, pgrp, session, ttynr;
    fields >> state >> ppid >> pgrp >> session >> ttynr;
    EXPECT_EQ(ttynr, "0") << stat;
    EXPECT_EQ(s.stop(), 0);
    if (unanswered)
        GTEST_SKIP() << "the emulator answers no TIOCGEXCL: that the line is held exclusively "
                        "is not seen (the rest was checked)";
}

// A C64 that stops for far longer than a byte's 10 ms in the middle of a request: the
// request is abandoned with one "Timeout." and the next one is served.
TEST(serialline, pausewithinarequesttimesout) {
    serialserver s;
    s.start();
    ASSERT_TRUE(s.waitconfigured()) << s.err();
    auto link = s.peerlink();
    ASSERT_TRUE(link);
    peer::streamrequester r(*link);
    const uint8_t opening[] = {'O', 15};
    ASSERT_TRUE(r.rawsend(opening));
    // The stand-in sends what it has and then waits, as the C64 would for an answer.
    uint8_t reply;
    EXPECT_FALSE(link->get(reply, 300));

    std::string log;
    ASSERT_NO_FATAL_FAILURE(servenextandstop(s, r, log));
    EXPECT_EQ(occurrences(log, "Timeout.\n"), 1) << log;
    EXPECT_NE(log.find("Timeout.\nready.\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Close [15]"), std::string::npos) << log;
}

#ifdef TEST_HAVE_X11
// Waits a bounded while until the window's lines hold text; the lines last read.
std::string waitforline(const std::string &display, const std::string &window,
                        const std::string &text) {
    auto until = std::chrono::steady_clock::now() + WAITLIMIT;
    std::string lines;
    do {
        lines = testsupport::windowproperty(display, window, "TAMARIND_STATUS");
        if (lines.find(text) != std::string::npos) break;
        std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < until);
    return lines;
}

// A request refused for its check byte, and one cut off by the time-out, are shown as
// what they were, each with the drive status it left (23 CRC ERROR; the time-out changes
// none), and logged with it.
TEST(serialline, windowshowsrefusedandcutoffrequests) {
    if (!testsupport::haveprogram("Xvfb") || !testsupport::haveprogram("xdotool"))
        GTEST_SKIP() << "Xvfb or xdotool is not installed";
    testsupport::xserver x;
    ASSERT_TRUE(x.start()) << "Xvfb did not start";
    serialserver s;
    s.start({}, {{"DISPLAY", x.display}});
    ASSERT_TRUE(s.waitconfigured()) << s.err();
    std::string id = testsupport::findwindow(x.display, "^Ferlin tamarin ");
    ASSERT_FALSE(id.empty()) << "no status window on " << x.display;
    auto link = s.peerlink();
    ASSERT_TRUE(link);
    peer::streamrequester r(*link, true);
    std::string text;
    ASSERT_EQ(peer::sendcommand(r, "I"), "");
    ASSERT_EQ(peer::readstatus(r, text), "");

    // An open in crcmode whose check byte is wrong: no reply.
    const uint8_t damaged[] = {0xCF, 0, 'X', 0, 0x5A, peer::streamrequester::TRAILING};
    ASSERT_TRUE(r.rawsend(damaged));
    uint8_t reply;
    EXPECT_FALSE(link->get(reply, 300));
    std::string lines = waitforline(x.display, id, "Open request refused: bad check byte\n");
    EXPECT_NE(lines.find("Open request refused: bad check byte\nDrive status 23, CRC ERROR,"),
              std::string::npos)
        << lines;

    // A read whose argument block never ends.
    const uint8_t stalled[] = {0xD2, 15};
    ASSERT_TRUE(r.rawsend(stalled));
    EXPECT_FALSE(link->get(reply, 300));
    lines = waitforline(x.display, id, "Read request cut off by a time-out\n");
    EXPECT_NE(lines.find("Read request cut off by a time-out\n"), std::string::npos) << lines;

    std::string log;
    ASSERT_NO_FATAL_FAILURE(servenextandstop(s, r, log));
    EXPECT_NE(log.find(" 00 5A 00\nDrive status 23, CRC ERROR,000,000,000,000\nready.\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(occurrences(log, "Drive status"), 1) << log;
}
#endif

// A C64 that stops taking the reply: once the line's buffers are full a byte cannot be
// written within its 10 ms, the read is abandoned with one "Timeout." and the server
// goes on with what comes next.
TEST(serialline, replythatcannotbewrittentimesout) {
    serialserver s;
    writefile(s.workdir() / "big.prg", std::vector<uint8_t>(65536, 0xA5));
    s.start();
    ASSERT_TRUE(s.waitconfigured()) << s.err();
    int raw = dup(s.master);
    auto link = s.peerlink();
    ASSERT_TRUE(link);
    peer::streamrequester r(*link);
    uint8_t reply;
    ASSERT_EQ(r.open(0, "BIG", reply), peer::outcome::ok);

    // A plain read of 65536 bytes, far more than a pseudo-terminal holds, then a command
    // byte 0x00, which the server takes only once it has given up the read: some of the
    // reply has come and nothing is left unread on the server's side.
    const uint8_t request[] = {'R', 0, 0x00, 0x00, peer::streamrequester::TRAILING, 0x00};
    ASSERT_EQ(write(raw, request, sizeof request), (ssize_t)sizeof request);
    auto end = std::chrono::steady_clock::now() + WAITLIMIT;
    int replied = 0, unread = -1;
    while (std::chrono::steady_clock::now() < end) {
        if (ioctl(raw, FIONREAD, &replied) == 0 && replied > 0 &&
            ioctl(s.slave, FIONREAD, &unread) == 0 && unread == 0)
            break;
        std::this_thread::sleep_for(5ms);
    }
    close(raw);
    ASSERT_EQ(unread, 0) << "the server never got past the read";

    // Take what did get through, until the line is quiet.
    uint8_t byte;
    size_t stale = 0;
    while (stale <= 65536 && link->get(byte, 300)) stale++;
    EXPECT_LT(stale, 65536u);

    std::string log;
    ASSERT_NO_FATAL_FAILURE(servenextandstop(s, r, log));
    EXPECT_EQ(occurrences(log, "Timeout.\n"), 1) << log;
    EXPECT_TRUE(log.ends_with("Close [15]\nready.\nTerminated.\n")) << log;
}

// Idling logs nothing.
TEST(serialline, idlingissilent) {
    serialserver s;
    s.start();
    ASSERT_TRUE(s.waitconfigured()) << s.err();
    std::this_thread::sleep_for(3s);
    ASSERT_TRUE(s.running());
    ASSERT_EQ(s.stop(), 0);
    EXPECT_EQ(readfile(s.logpath()), "tamarind " TAMARIND_VERSION "\nready.\nTerminated.\n");
}

// Times the server's threads have blocked in the system so far (each wait that sleeps
// counts one), summed over its threads; -1 when they cannot be read.
long waitsof(pid_t pid) {
    long total = 0;
    std::error_code ec;
    for (const auto &task :
         fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", ec)) {
        std::ifstream status(task.path() / "status");
        std::string key;
        long value;
        while (status >> key)
            if (key == "voluntary_ctxt_switches:" && status >> value) total += value;
    }
    return ec ? -1 : total;
}

// Whether the server holds a descriptor of the device path.
bool holds(pid_t pid, const std::string &path) {
    std::error_code ec;
    for (const auto &fd :
         fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "fd", ec))
        if (fs::read_symlink(fd.path(), ec) == path) return true;
    return false;
}

// The other side closes, as when the cable is pulled. A pseudo-terminal never comes back:
// its number goes to whichever program asks for a new one next, and that is someone
// else's terminal. The server never opens it again and waits only for its stop, so other
// programs making and dropping pseudo-terminals (a busy machine) do not wake it; every
// such change would wake a wait that watched the name. The log says nothing.
TEST(serialline, hungupterminalisnotopenedagain) {
    serialserver s;
    s.start();
    ASSERT_TRUE(s.waitconfigured()) << s.err();
    close(s.master);
    s.master = -1;
    close(s.slave);
    s.slave = -1;
    auto end = std::chrono::steady_clock::now() + WAITLIMIT;
    while (holds(s.pid(), s.slavepath) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(5ms);
    ASSERT_FALSE(holds(s.pid(), s.slavepath));

    long before = waitsof(s.pid());
    ASSERT_GE(before, 0);
    auto began = std::chrono::steady_clock::now();
    // New pseudo-terminals, kept open, until one has the number the server had (others
    // on this machine may take it first).
    std::vector<std::pair<int, int>> kept;
    int reused = -1;
    for (int i = 0; i < 64 && reused < 0; i++) {
        int master = -1, slave = -1;
        char path[PATH_MAX];
        ASSERT_EQ(openpty(&master, &slave, path, nullptr, nullptr), 0);
        kept.emplace_back(master, slave);
        if (s.slavepath == path) reused = slave;
    }
    // Paced, so that a wait that wakes for each change cannot take them all at once.
    constexpr int CHURN = 100;
    for (int i = 0; i < CHURN; i++) {
        int master = -1, slave = -1;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        close(slave);
        close(master);
        std::this_thread::sleep_for(5ms);
    }
    std::this_thread::sleep_for(1s);
    long after = waitsof(s.pid());
    // What the server's threads block for anyway in as long a time without the changes
    // (a sanitizer's own thread, say).
    std::this_thread::sleep_for(std::chrono::steady_clock::now() - began);
    long quiet = waitsof(s.pid()) - after;
    if (reused >= 0) {
        termios t;
        ASSERT_EQ(tcgetattr(reused, &t), 0);
        EXPECT_TRUE(t.c_lflag & ICANON) << "the server set up someone else's terminal";
        EXPECT_FALSE(holds(s.pid(), s.slavepath));
    }
    for (auto [master, slave] : kept) {
        close(slave);
        close(master);
    }
    // Each pseudo-terminal made and dropped is two changes in their directory. (Under
    // emulation the emulator's own waits count among the server's.)
    bool counted = !testsupport::underemulation();
    if (counted) {
        EXPECT_LT(after - before, quiet + 40)
            << "the threads blocked " << after - before << " times while " << CHURN
            << " pseudo-terminals came and went, " << quiet << " times in as long without";
    }
    EXPECT_EQ(s.stop(), 0);
    EXPECT_EQ(readfile(s.logpath()), "tamarind " TAMARIND_VERSION "\nready.\nTerminated.\n");
    if (!counted)
        GTEST_SKIP() << "under emulation the emulator's own waits count among the server's: "
                        "that the churn does not wake it is not seen (the rest was checked)";
}

// Nor when a new one is put behind the name the server was given.
TEST(serialline, newterminalbehindthenameisnottaken) {
    serialserver s;
    testsupport::tempdir names{"tamarind-line"};
    fs::path line = names.path / "line";
    fs::create_symlink(s.slavepath, line);
    s.start({"-d", line.string()});
    ASSERT_TRUE(s.waitconfigured()) << s.err();
    close(s.master);
    s.master = -1;

    int master = -1, slave = -1;
    char path[PATH_MAX];
    ASSERT_EQ(openpty(&master, &slave, path, nullptr, nullptr), 0);
    fs::create_symlink(path, names.path / "next");
    fs::rename(names.path / "next", line);
    std::this_thread::sleep_for(1s);
    termios t;
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    EXPECT_TRUE(t.c_lflag & ICANON);
    EXPECT_FALSE(holds(s.pid(), path));
    EXPECT_EQ(s.stop(), 0);
    close(slave);
    close(master);
    EXPECT_EQ(readfile(s.logpath()), "tamarind " TAMARIND_VERSION "\nready.\nTerminated.\n");
}

// A port that cannot be opened or set up ends start-up before the log exists.
TEST(serialline, unusableportendsstartup) {
    serialserver s;
    std::ofstream(s.workdir() / "plainfile") << "not a terminal";
    struct unusable {
        const char *device;
        const char *reason; // the system's, after the device tried
    } cases[] = {
        {"no-such-device", "No such file or directory"},
        {"plainfile", "Inappropriate ioctl for device"},
    };
    for (const unusable &c : cases) {
        SCOPED_TRACE(c.device);
        s.start({"-d", c.device});
        EXPECT_EQ(s.waitexit(), 1);
        // the described text first, then the device and the reason
        EXPECT_EQ(s.err(), "Unable to configure the serial port\ntamarind: " +
                               (s.workdir() / c.device).string() + ": " + c.reason + "\n");
        EXPECT_FALSE(fs::exists(s.logpath()));
    }
}

// The serial build's option set through the real program.
TEST(serialline, optionsoftheserialbuild) {
    struct {
        const char *option;
        bool tostdout;
        std::string shown;
    } cases[] = {
        {"-h", false, testtexts::UNKNOWN},          {"--hog", false, testtexts::UNKNOWN},
        {"-p", false, testtexts::UNKNOWN},          {"-?", true, testtexts::HELP_SERIAL},
        {"--usage", true, testtexts::USAGE_SERIAL},
    };
    serialserver s;
    for (auto &c : cases) {
        SCOPED_TRACE(c.option);
        s.start({"-d", s.slavepath, c.option});
        EXPECT_EQ(s.waitexit(), 1);
        EXPECT_NE((c.tostdout ? s.out() : s.err()).find(c.shown), std::string::npos)
            << s.out() << s.err();
        EXPECT_FALSE(fs::exists(s.logpath()));
    }
}

// Port names: the Windows-style "COMn" is the n-th serial port, anything else a path.
TEST(serialline, portnames) {
    struct {
        const char *name, *device;
    } cases[] = {
        {"COM1", "/dev/ttyS0"},
        {"COM2", "/dev/ttyS1"},
        {"com12", "/dev/ttyS11"},
        {"COM0", "COM0"},
        {"COM", "COM"},
        {"COM2X", "COM2X"},
        {"/dev/ttyUSB0", "/dev/ttyUSB0"},
    };
    for (auto &c : cases) {
        char path[64];
        ASSERT_TRUE(linedevice(c.name, path, sizeof path)) << c.name;
        EXPECT_STREQ(path, c.device) << c.name;
    }
    // Kept for opening again: independent of the directory the C64 moves to.
    char path[PATH_MAX];
    ASSERT_TRUE(lineplace("COM2", path, sizeof path));
    EXPECT_STREQ(path, "/dev/ttyS1");
    ASSERT_TRUE(lineplace("line", path, sizeof path));
    EXPECT_EQ(std::string(path), fs::current_path().string() + "/line");
    EXPECT_FALSE(lineplace("line", path, 4));
}

} // namespace
