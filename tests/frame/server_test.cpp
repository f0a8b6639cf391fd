// The frame's test server run as a process: start-up, the log, the request loop, the
// alarm, the stop in mid-request, the signals, and the status window under Xvfb.
#include "tests/support/server.h"
#include "tests/support/support.h"
#include "tests/support/texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#ifdef TEST_HAVE_X11
#include "tests/support/xdisplay.h"
#endif

namespace {

using testsupport::readfile;
using steady = std::chrono::steady_clock;
using testsupport::WAITLIMIT;
// Starts the test server as a separate process in its own directory and drives it from outside:
// command bytes go to its standard input, event letters come back on its standard output, and the
// log and standard error are compared as whole texts. The event letters keep the tests in step
// with the server. A test waits for a given number of them before it sends more, signals or
// clicks, and reads the log only after the process has ended. The window tests do the same with a
// display, and close the window instead of sending a signal.
const char VERSION[] = "tamarind " TAMARIND_VERSION "\n";
// Expected on standard error, before the serving line, when the server is started without a
// display.
const char HEADLESS[] = "tamarind: no display, running without a status window\n";
// The start-up line after it: what is served over which link.
std::string servingline(const std::filesystem::path &dir) {
    return "tamarind: serving " + dir.string() + " over the test link\n";
}

std::string lastline(const std::string &text) {
    if (text.empty()) return "";
    // Leaves out one closing line end, so that the search finds the break before the last line and
    // not the one after it. For a\nb\n the end is 3, the break is found at 1 and the result is b.
    size_t end = text.size() - (text.back() == '\n' ? 1 : 0);
    size_t start = text.rfind('\n', end ? end - 1 : 0);
    // An end of 0 means the text was a single line end: the break found there is the closing one,
    // so the start stays 0 and the result is empty.
    start = start == std::string::npos || end == 0 ? 0 : start + 1;
    return text.substr(start, end - start);
}

// The test server in a temporary directory: its standard input carries the C64's bytes,
// its standard output tells each entry to the idle wait ('w') and each hold ('b').
struct server : testsupport::serverprocess {
    // Collects every event since the start and is never cleared, so the counts given to waitevents
    // are totals and not numbers of new events.
    std::string seen;

    server() : serverprocess("tamarind-frame") {}
    void start(std::vector<std::string> args = {}, const char *display = nullptr) {
        serverprocess::start(
            TEST_SERVER, std::move(args),
            {{"DISPLAY", display ? std::optional<std::string>(display) : std::nullopt}}, true);
    }
    void send(const std::vector<uint8_t> &bytes) {
        // A failure here leaves only send, since ASSERT_EQ just returns from the function it
        // stands in; the test itself goes on.
        ASSERT_EQ(write(input(), bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    // Waits until the server has told `count` events of the kind.
    bool waitevents(char kind, size_t count) {
        auto deadline = steady::now() + WAITLIMIT;
        // Events read by an earlier call count as well, so this may return at once without reading
        // anything.
        while (size_t(std::count(seen.begin(), seen.end(), kind)) < count) {
            if (steady::now() > deadline) return false;
            pollfd p{output(), POLLIN, 0};
            // Waits in steps of 100 ms, so that the deadline is checked even when the server stays
            // silent.
            if (poll(&p, 1, 100) <= 0) continue;
            char b[64];
            ssize_t n = read(output(), b, sizeof b);
            // End of file or a read error: no more events can come, so waiting for the deadline
            // would be pointless.
            if (n <= 0) return false;
            seen.append(b, n);
        }
        return true;
    }
    std::string log(const char *name = "tamarind.log") const { return readfile(workdir() / name); }
};

TEST(server, endscleanlyonsigtermandsigint) {
    for (int sig : {SIGTERM, SIGINT}) {
        server s;
        s.start();
        // The signal must not come earlier, or the ready line expected in the log might not be
        // there yet.
        ASSERT_TRUE(s.waitevents('w', 1)) << "server never waited for a request";
        EXPECT_EQ(s.stop(sig), 0) << strsignal(sig);
        EXPECT_EQ(s.log(), std::string(VERSION) + "ready.\nTerminated.\n") << strsignal(sig);
        EXPECT_EQ(s.err(), HEADLESS + servingline(s.workdir()));
    }
}

TEST(server, dispatcheseverycommandbytewithitscrcmode) {
    server s;
    s.start();
    // 0x4F/0xCF read one argument byte, 0x57/0xD7 write one; the rest take none.
    s.send({0x00, 0x00, 0x00, 0x41, 0xFF, 0x4F, 0x01, 0xCF, 0x02, 0x52, 0xD2, 0x57, 'x', 0xD7, 'y',
            0x43, 0xC3, 0x00});
    // One wait at the start and one after each command. The 18 bytes hold 4 argument bytes, which
    // leaves 14 commands and makes 15 waits. The four zero bytes count among them although they
    // leave no line in the log.
    ASSERT_TRUE(s.waitevents('w', 15));
    EXPECT_EQ(s.stop(SIGTERM), 0);
    // The top bit of a command selects the mode logged as 0 or 1: 0x4F gives openfile 0, 0xCF
    // gives openfile 1. An unknown command is logged with its full byte, and serving goes on after
    // it.
    EXPECT_EQ(s.log(), std::string(VERSION) + "ready.\n"
                                              "Unknown command 41\nafter\nready.\n"
                                              "Unknown command FF\nafter\nready.\n"
                                              "openfile 0\nargument 01\nafter\nready.\n"
                                              "openfile 1\nargument 02\nafter\nready.\n"
                                              "readfile 0\nafter\nready.\n"
                                              "readfile 1\nafter\nready.\n"
                                              "writefile 0\nafter\nready.\n"
                                              "writefile 1\nafter\nready.\n"
                                              "closefile 0\nafter\nready.\n"
                                              "closefile 1\nafter\nready.\n"
                                              "Terminated.\n");
    // Both write commands add to the same file, in the order they were sent.
    EXPECT_EQ(readfile(s.workdir() / "written.dat"), "xy");
}

TEST(server, stalledexchangetimesoutonceandservinggoeson) {
    server s;
    s.start();
    s.send({0x4F}); // the argument byte never comes
    // The second wait proves that the timeout has ended the request. Sent any earlier, the next
    // byte would be taken as the missing argument and not as a command.
    ASSERT_TRUE(s.waitevents('w', 2)) << "the stalled request did not end";
    s.send({0x43});
    ASSERT_TRUE(s.waitevents('w', 3));
    EXPECT_EQ(s.stop(SIGTERM), 0);
    EXPECT_EQ(s.log(), std::string(VERSION) + "ready.\nopenfile 0\nTimeout.\nafter\nready.\n"
                                              "closefile 0\nafter\nready.\nTerminated.\n");
}

TEST(server, stopinmidrequestkeepswrittendata) {
    server s;
    s.start();
    s.send({0x57, 'A', 0x57, 'B'}); // the second write holds the worker
    // The hold event shows that the second write is under way, so the signal arrives in the middle
    // of a request and not between two.
    ASSERT_TRUE(s.waitevents('b', 1));
    EXPECT_EQ(s.stop(SIGTERM), 0);
    EXPECT_EQ(lastline(s.log()), "Terminated.");
    // The stop itself must end the held request, not the alarm.
    EXPECT_EQ(s.log().find("Timeout."), std::string::npos);
    // The byte of the interrupted request has to reach the file as well as that of the finished
    // one.
    EXPECT_EQ(readfile(s.workdir() / "written.dat"), "AB");
}

TEST(server, logiscreatedfreshwheretheoptionsays) {
    server s;
    // Lies there before the start; the exact comparison below shows that the old lines are
    // replaced and not added to.
    std::ofstream(s.workdir() / "tamarind.log") << "an older log\nwith two lines\n";
    s.start();
    ASSERT_TRUE(s.waitevents('w', 1));
    EXPECT_EQ(s.stop(SIGTERM), 0);
    EXPECT_EQ(s.log(), std::string(VERSION) + "ready.\nTerminated.\n");

    server named;
    named.start({"-l", "first.log", "-l", "second.log"});
    ASSERT_TRUE(named.waitevents('w', 1));
    EXPECT_EQ(named.stop(SIGTERM), 0);
    EXPECT_EQ(named.log("second.log"), std::string(VERSION) + "ready.\nTerminated.\n");
    // The last -l wins, and neither the name it overrides nor the default name may be created
    // along the way.
    EXPECT_FALSE(std::filesystem::exists(named.workdir() / "first.log"));
    EXPECT_FALSE(std::filesystem::exists(named.workdir() / "tamarind.log"));
}

TEST(server, refusedstartexitswithstatus1andnolog) {
    struct refusal {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-l", "missing/dir.log"},
         "Cannot open logfile 'missing/dir.log'\ntamarind: No such file or directory; -l FILE "
         "writes the log elsewhere, -l - to standard output\n"},
        {{"-p", "0xDEAD"}, "test link: cannot prepare\n"},
        {{"--bogus"}, testtexts::UNKNOWN},
    };
    for (auto &c : cases) {
        server s;
        // A log from an earlier run must survive a refused start. In the second case the options
        // are accepted and only the link fails to prepare, so the log may not be opened before the
        // link is ready.
        std::ofstream(s.workdir() / "tamarind.log") << "kept\n";
        s.start(c.args);
        // The server has to end by itself here; no signal is sent.
        EXPECT_EQ(s.waitexit(), 1) << c.args[0];
        EXPECT_EQ(s.err(), c.err);
        EXPECT_EQ(s.log(), "kept\n");
    }
}

#ifdef TEST_HAVE_X11
// The Close button's centre, from its place in dialog units (45, 80, 60 x 18) and the
// 8-point dialog font's units: x * 6 / 4, y * 13 / 8.
const std::string BUTTON_X = std::to_string((45 + 30) * 6 / 4);
// Integer arithmetic from left to right: 89 * 13 / 8 = 1157 / 8 = 144, and 75 * 6 / 4 = 112 for x.
// The lost fraction does no harm, as the button is about 29 pixels high.
const std::string BUTTON_Y = std::to_string((80 + 9) * 13 / 8);

struct windowcase {
    const char *what;
    std::vector<std::string> action; // {"WINDOW"} stands for the window's id
};

TEST(window, showsitscaptionandclosingendstheserver) {
    using namespace testsupport;
    if (!haveprogram("Xvfb") || !haveprogram("xdotool"))
        GTEST_SKIP() << "Xvfb or xdotool is not installed";
    const windowcase cases[] = {
        {"click", {"mousemove", "--window", "WINDOW", BUTTON_X, BUTTON_Y, "click", "1"}},
        {"Return", {"key", "--window", "WINDOW", "Return"}},
    };
    for (const windowcase &c : cases) {
        // Declared before the server, so it is destroyed after it and the display outlives the
        // program that uses it. Each case needs a new pair, because the action ends the server.
        xserver x;
        ASSERT_TRUE(x.start()) << "Xvfb did not start";
        server s;
        s.start({}, x.display.c_str());
        ASSERT_TRUE(s.waitevents('w', 1)) << c.what;
        std::string id = findwindow(x.display, "^Ferlin tamarin " TAMARIND_VERSION "$");
        ASSERT_FALSE(id.empty()) << "no status window on " << x.display;
        // The search above takes a pattern; this compares the whole caption exactly.
        EXPECT_EQ(xdotool(x.display, {"getwindowname", id}), testtexts::CAPTION);
        // A copy, because the window's id is known only now and the table is constant.
        std::vector<std::string> action = c.action;
        for (auto &a : action)
            if (a == "WINDOW") a = id;
        xdotool(x.display, action);
        // Closing the window must end the server just as a signal does: status 0 and the same last
        // line in the log.
        EXPECT_EQ(s.waitexit(), 0) << c.what;
        EXPECT_EQ(s.log(), std::string(VERSION) + "ready.\nTerminated.\n") << c.what;
        // The serving line stands alone: with a display there is no notice about running without a
        // window.
        EXPECT_EQ(s.err(), servingline(s.workdir())) << c.what;
    }
}
#endif

} // namespace
