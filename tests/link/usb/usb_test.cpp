// tamarind-usb run as a process on the simulated adapter, served through the C64 stand-in.
//
// The server finds the simulated adapter library through LD_LIBRARY_PATH in place of the
// production one; the stand-in attaches to its socket and sees every library read and
// write the server makes (peer::usblink's call record).
#include "peer/stream.h"
#include "peer/tasks.h"
#include "peer/usblink.h"
#include "wire/usbwire.h"
#include "tests/support/server.h"
#include "tests/support/support.h"
#include "tests/support/usersession.h"
#ifdef TEST_HAVE_X11
#include "tests/support/xdisplay.h"
#include "tests/support/texts.h"
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using steady = std::chrono::steady_clock;
using testsupport::occurrences;
using testsupport::readfile;
using testsupport::servenextandstop;
using testsupport::writefile;

using testsupport::WAITLIMIT;
using testsupport::WAITLIMITMS;
const uint8_t TRAILING = peer::streamrequester::TRAILING;

// One server process in a fresh working directory, on a simulated adapter whose socket
// lies in the test's temporary directory.
class usbserver : public testsupport::serverprocess {
  public:
    usbserver() : serverprocess("tamarind-usb") {}
    ~usbserver() {
        // A failed test shows what the server logged.
        if (::testing::Test::HasFailure() && pid() > 0 && stop() >= 0)
            std::cerr << "server log:\n" << log();
    }

    // false: the program runs on the production adapter library it is linked with.
    bool simulated = true;

    std::string socketpath() const { return (scratch() / "adapter").string(); }

    // Runs the program with args; socket is what TAMARIND_USB_SOCKET says (nullopt:
    // unset), the test's own socket path by default.
    void start(std::vector<std::string> args = {}, std::optional<std::string> socket = "",
               std::optional<std::string> display = std::nullopt) {
        if (socket && socket->empty()) socket = socketpath();
        serverprocess::start(
            TEST_SERVER, std::move(args),
            {{usbwire::SOCKETVARIABLE, socket},
             {"LD_LIBRARY_PATH",
              simulated ? std::optional<std::string>(TEST_ADAPTERDIR) : std::nullopt},
             {"DISPLAY", display}});
    }

    // The C64's end, attached to the server's adapter.
    std::unique_ptr<peer::usblink> attach() {
        std::string error;
        auto link = peer::usblink::attach(socketpath(), WAITLIMITMS, error);
        if (!link) ADD_FAILURE() << error << "\n" << err();
        return link;
    }

    // Runs the program on the test's socket and attaches to it.
    std::unique_ptr<peer::usblink> serve() {
        start();
        return attach();
    }
};

bool idleread(const peer::usbcall &c) {
    return c.what == peer::usbcall::read && c.count == 1 && c.result == 0;
}

// Waits until the server is back in its idle wait: two empty reads of one byte in a row,
// both recorded at or after index since, the second of which only the idle wait makes.
// With activity, a call other than an idle read must come first at or after since (for a
// request that gets no last reply byte to wait for).
bool waitidle(peer::usblink &link, size_t since, bool activity = false) {
    auto end = steady::now() + WAITLIMIT;
    while (steady::now() < end) {
        auto calls = link.calls();
        size_t n = calls.size();
        bool active = !activity;
        for (size_t i = since; i + 2 < n && !active; i++) active = !idleread(calls[i]);
        if (active && n >= since + 2 && idleread(calls[n - 1]) && idleread(calls[n - 2]))
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// Waits until the server idles after what the stand-in has received so far, so that the
// call record holds every call up to then.
bool settle(peer::usblink &link) {
    return waitidle(link, link.calls().size());
}

std::vector<uint32_t> writesizes(const std::vector<peer::usbcall> &calls) {
    std::vector<uint32_t> sizes;
    for (auto &c : calls)
        if (c.what == peer::usbcall::write) sizes.push_back(c.count);
    return sizes;
}

std::vector<uint8_t> pattern(size_t size, int seed) {
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; i++) data[i] = (uint8_t)(i * seed + i / 251);
    return data;
}

// Opens channel with name, expects the reply, and waits until the server idles again, so
// that what follows starts a fresh call record.
void opened(peer::streamrequester &r, peer::usblink &link, uint8_t channel, const char *name,
            uint8_t expected) {
    uint8_t reply;
    ASSERT_EQ(r.open(channel, name, reply), peer::outcome::ok);
    ASSERT_EQ(reply, expected);
    ASSERT_TRUE(settle(link));
    link.clearcalls();
}

class usbsession : public ::testing::TestWithParam<bool> {};

// A whole session, in plain mode and in crcmode, with a file larger than one read.
TEST_P(usbsession, servesafullsession) {
    usbserver s;
    std::vector<uint8_t> game = pattern(70000 - 256, 7);
    for (int v = 0; v < 256; v++) game.push_back((uint8_t)v);
    writefile(s.workdir() / "game.prg", game);
    auto link = s.serve();
    ASSERT_TRUE(link);
    peer::streamrequester r(*link, GetParam());

    ASSERT_NO_FATAL_FAILURE(testsupport::usersession(r, s.workdir(), game));

    ASSERT_EQ(s.stop(), 0);
    std::string log = s.log();
    EXPECT_TRUE(log.starts_with("tamarind " TAMARIND_VERSION "u\nready.\n")) << log;
    EXPECT_EQ(occurrences(log, "Timeout."), 0) << log;
    EXPECT_TRUE(log.ends_with("ready.\nTerminated.\n")) << log;
}

INSTANTIATE_TEST_SUITE_P(modes, usbsession, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "crcmode" : "plain"; });

// The adapter as the server sets it up: reset, both buffers purged, read limit 100 ms,
// write limit 10000 ms, latency 5 ms.
TEST(usblink, adaptersettings) {
    usbserver s;
    auto link = s.serve();
    ASSERT_TRUE(link);
    peer::usbsetup setup;
    ASSERT_TRUE(link->setup(setup, WAITLIMITMS));
    EXPECT_EQ(setup.resets, 1u);
    EXPECT_EQ(setup.purged, 3u);
    EXPECT_EQ(setup.readms, 100u);
    EXPECT_EQ(setup.writems, 10000u);
    EXPECT_EQ(setup.latency, 5u);
    EXPECT_EQ(s.stop(), 0);
}

// A read reply after its acknowledge goes as one library write, a reply of 65536 data
// bytes as two of half the data each with the bytes around it; everything else byte by
// byte.
TEST(usblink, readreplyblocks) {
    struct {
        uint32_t count;
        bool crcmode;
        // The acknowledge alone, then the count bytes, the data, [the check] and the
        // status back to back: in one write, or in two of the count and the first half,
        // the second half and the rest.
        std::vector<uint32_t> writes;
    } cases[] = {
        {1000, false, {1, 1003}},
        {65536, false, {1, 32770, 32769}},
        {65536, true, {1, 32770, 32770}},
    };
    usbserver s;
    std::vector<uint8_t> big = pattern(70000, 5);
    writefile(s.workdir() / "big.prg", big);
    auto link = s.serve();
    ASSERT_TRUE(link);
    peer::streamrequester r(*link);
    for (auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + (c.crcmode ? " crcmode" : " plain"));
        r.setcrcmode(c.crcmode);
        ASSERT_NO_FATAL_FAILURE(opened(r, *link, 0, "BIG", 0));
        peer::readresult block;
        ASSERT_EQ(r.read(0, c.count, block), peer::outcome::ok);
        ASSERT_TRUE(settle(*link));
        EXPECT_TRUE(std::equal(block.data.begin(), block.data.end(), big.begin()));
        EXPECT_EQ(block.data.size(), c.count);
        EXPECT_EQ(writesizes(link->calls()), c.writes);
        ASSERT_EQ(r.close(0), peer::outcome::ok);
    }
    EXPECT_EQ(s.stop(), 0);
}

// A write announcing no data still makes one library read, of length 0.
TEST(usblink, emptywritereadsnothingonce) {
    usbserver s;
    auto link = s.serve();
    ASSERT_TRUE(link);
    peer::streamrequester r(*link);
    ASSERT_NO_FATAL_FAILURE(opened(r, *link, 1, "EMPTY", 4));
    ASSERT_EQ(r.write(1, {}), peer::outcome::ok);
    ASSERT_TRUE(settle(*link));
    // Every other read is one of a single byte.
    int empty = 0, others = 0;
    for (auto &c : link->calls()) {
        if (c.what != peer::usbcall::read) continue;
        empty += c.count == 0 && c.result == 0;
        others += c.count != 0 && c.count != 1;
    }
    EXPECT_EQ(empty, 1);
    EXPECT_EQ(others, 0);
    ASSERT_EQ(r.close(1), peer::outcome::ok);
    ASSERT_EQ(s.stop(), 0);
    EXPECT_EQ(fs::file_size(s.workdir() / "empty,prg"), 0u);
    EXPECT_EQ(occurrences(s.log(), "Timeout."), 0);
}

// A block that arrives in three pieces, each sent once the server has read the one before,
// is put together from several library reads within the alarm's second.
TEST(usblink, blockinpieces) {
    usbserver s;
    auto link = s.serve();
    ASSERT_TRUE(link);
    peer::streamrequester r(*link);
    uint8_t ack, status;
    ASSERT_NO_FATAL_FAILURE(opened(r, *link, 1, "PIECES", 4));
    std::vector<uint8_t> data = pattern(1000, 11);
    const uint8_t request[] = {'W', 1, 0xE8, 0x03, TRAILING};
    ASSERT_TRUE(link->send(request));
    ASSERT_TRUE(r.rawget(ack));
    ASSERT_EQ(ack, 0);
    link->clearcalls();
    std::span<const uint8_t> all(data);
    // Until a library read has returned everything up to end.
    auto readupto = [&](uint32_t end) {
        for (auto until = steady::now() + WAITLIMIT; steady::now() < until;) {
            uint32_t delivered = 0;
            for (auto &c : link->calls())
                if (c.what == peer::usbcall::read && c.count >= 2) delivered += c.result;
            if (delivered >= end) return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    };
    ASSERT_TRUE(link->send(all.subspan(0, 300)));
    ASSERT_TRUE(readupto(300));
    ASSERT_TRUE(link->send(all.subspan(300, 400)));
    ASSERT_TRUE(readupto(700));
    ASSERT_TRUE(link->send(all.subspan(700)));
    ASSERT_TRUE(link->send(std::vector<uint8_t>{TRAILING}));
    ASSERT_TRUE(r.rawget(status));
    EXPECT_EQ(status, 0);

    // Each read asks for what is still missing, straight into the channel's buffer.
    uint32_t delivered = 0;
    int reads = 0;
    for (auto &c : link->calls()) {
        if (c.what != peer::usbcall::read || c.count < 2) continue;
        reads++;
        EXPECT_EQ(c.count, 1000 - delivered);
        delivered += c.result;
    }
    EXPECT_GE(reads, 2);
    EXPECT_EQ(delivered, 1000u);
    ASSERT_EQ(r.close(1), peer::outcome::ok);
    ASSERT_EQ(s.stop(), 0);
    EXPECT_TRUE(readfile(s.workdir() / "pieces,prg") == std::string(data.begin(), data.end()));
    EXPECT_EQ(occurrences(s.log(), "Timeout."), 0) << s.log();
}

// A request that stops: a single byte that never comes fails silently after the read
// limit, a block that stalls ends with one "Timeout." when the alarm's second is over.
// Either way the request is dropped, nothing is written, and the next one is served.
TEST(usblink, stoppedrequestisdropped) {
    struct {
        const char *what;
        std::vector<uint8_t> request; // after the open of channel 1
        bool acknowledged;            // the server answers the request before it stops
        std::vector<uint8_t> data;
        int timeouts;
    } cases[] = {
        {"a byte that never comes", {'W', 1, 0xE8}, false, {}, 0},
        {"a block that stalls", {'W', 1, 0xE8, 0x03, TRAILING}, true, pattern(500, 3), 1},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        usbserver s;
        auto link = s.serve();
        ASSERT_TRUE(link);
        peer::streamrequester r(*link);
        uint8_t ack;
        ASSERT_NO_FATAL_FAILURE(opened(r, *link, 1, "OUT", 4));
        size_t since = link->calls().size();
        ASSERT_TRUE(link->send(c.request));
        if (c.acknowledged) {
            ASSERT_TRUE(r.rawget(ack));
            ASSERT_EQ(ack, 0);
            ASSERT_TRUE(link->send(c.data));
        }
        ASSERT_TRUE(waitidle(*link, since, true)) << "the server never dropped the request";

        ASSERT_TRUE(r.close(1) == peer::outcome::ok);
        std::string log;
        ASSERT_NO_FATAL_FAILURE(servenextandstop(s, r, log));
        EXPECT_EQ(occurrences(log, "Timeout.\n"), c.timeouts) << log;
        EXPECT_EQ(occurrences(log, "Wrote "), 0) << log;
        EXPECT_EQ(fs::file_size(s.workdir() / "out,prg"), 0u);
    }
}

// A write that the adapter reports as short drops the request without a log line; the
// next request is served.
TEST(usblink, shortwritedropsrequest) {
    struct {
        const char *what;
        uint32_t atleast, delivered; // the write that comes up short
        size_t arrives;              // reply bytes that reach the C64
    } cases[] = {
        {"the reply block", 1000, 999, 1 + 999},
        {"the acknowledge byte", 1, 0, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        usbserver s;
        writefile(s.workdir() / "data.prg", pattern(5000, 9));
        auto link = s.serve();
        ASSERT_TRUE(link);
        peer::streamrequester r(*link);
        ASSERT_NO_FATAL_FAILURE(opened(r, *link, 0, "DATA", 0));
        size_t since = link->calls().size();
        uint64_t before = link->received();
        ASSERT_TRUE(link->shortwrite(c.atleast, c.delivered));
        const uint8_t request[] = {'R', 0, 0xE8, 0x03, TRAILING};
        ASSERT_TRUE(link->send(request));
        ASSERT_TRUE(waitidle(*link, since, true)) << "the server never dropped the request";
        EXPECT_EQ(link->received() - before, c.arrives);
        link->discard();

        std::string log;
        ASSERT_NO_FATAL_FAILURE(servenextandstop(s, r, log));
        EXPECT_EQ(occurrences(log, "Timeout."), 0) << log;
        EXPECT_EQ(occurrences(log, "Read [0] 1000 bytes\n"), 1) << log;
        EXPECT_EQ(occurrences(log, "Read 1000 bytes at"), 0) << log;
    }
}

// An idle server reads once per read limit of 100 ms and logs nothing of it, also once
// its adapter has been pulled out and fails every read at once.
TEST(usblink, idlingissilent) {
    for (bool pulled : {false, true}) {
        SCOPED_TRACE(pulled ? "adapter pulled out" : "adapter in place");
        usbserver s;
        auto link = s.serve();
        ASSERT_TRUE(link);
        ASSERT_TRUE(waitidle(*link, 0));
        if (pulled) {
            ASSERT_TRUE(link->unplug());
        }
        ASSERT_TRUE(settle(*link));
        auto first = steady::now();
        std::this_thread::sleep_for(1500ms);
        auto last = steady::now();
        int attempts = 0;
        for (auto &c : link->calls()) {
            EXPECT_TRUE(idleread(c));
            attempts += c.when > first && c.when <= last;
        }
        // Each attempt lasts the read limit, so no more than one per 100 ms can end in
        // the interval; how many fewer depends on the machine's load.
        auto interval = std::chrono::duration_cast<std::chrono::milliseconds>(last - first);
        EXPECT_GE(attempts, 1);
        EXPECT_LE(attempts, interval.count() / 100 + 1);
        ASSERT_TRUE(s.running());
        ASSERT_EQ(s.stop(), 0);
        EXPECT_EQ(s.log(), "tamarind " TAMARIND_VERSION "u\nready.\nTerminated.\n");
    }
}

// No adapter to open: "FT_Open failed" before the log exists, exit status 1.
TEST(usblink, noadapterendsstartup) {
    struct {
        const char *what;
        std::optional<std::string> socket; // "" for the socket of a server that holds it
    } cases[] = {
        {"no adapter at all", std::nullopt},
        {"an adapter that is not there", "missing-directory/adapter"},
        {"an adapter another server holds", ""},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        usbserver holder;
        std::optional<std::string> socket = c.socket;
        if (socket && socket->empty()) {
            auto link = holder.serve();
            ASSERT_TRUE(link);
            socket = holder.socketpath();
        }
        usbserver s;
        writefile(s.logpath(), "kept\n");
        s.start({}, socket);
        EXPECT_EQ(s.waitexit(), 1);
        EXPECT_EQ(s.err(), "FT_Open failed\n");
        EXPECT_EQ(s.log(), "kept\n");
    }
}

// An FTDI adapter on the USB bus, as the kernel lists it.
bool ftdiplugged() {
    std::error_code ignored;
    for (auto &d : fs::directory_iterator("/sys/bus/usb/devices", ignored))
        if (readfile(d.path() / "idVendor").starts_with("0403")) return true;
    return false;
}

// The production adapter library, found through the program's own RUNPATH, with no
// adapter on the bus.
TEST(usblink, productionlibrarywithoutadapter) {
    if (ftdiplugged()) GTEST_SKIP() << "an FTDI adapter is plugged in";
    usbserver s;
    s.simulated = false;
    s.start();
    EXPECT_EQ(s.waitexit(), 1);
    // the described line, then libftdi1's reason as the library tells it
    EXPECT_EQ(s.err(),
              "FT_Open failed\ntamarind: no FTDI adapter with FTDI's ids on the USB buses\n");
    EXPECT_FALSE(fs::exists(s.logpath()));
}

// The USB build's option set through the real program: -h and -p are accepted and do
// nothing, -d is unknown, the version is the USB build's.
TEST(usblink, optionsoftheusbbuild) {
    struct {
        std::vector<std::string> args;
        int status; // -1: the server runs
        bool tostdout;
        std::string shown;
    } cases[] = {
        {{"-V"}, 1, true, testtexts::VERSION_USB},
        {{"-d", "COM1"}, 1, false, testtexts::UNKNOWN},
        {{"--usage"}, 1, true, testtexts::USAGE_PORT},
        {{"-h", "-p", "0x278", "--hog", "--lptport", "1"}, -1, false, ""},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.args[0]);
        usbserver s;
        s.start(c.args);
        if (c.status < 0) {
            auto link = s.attach();
            ASSERT_TRUE(link);
            ASSERT_TRUE(waitidle(*link, 0));
            EXPECT_EQ(s.stop(), 0);
            EXPECT_EQ(s.log(), "tamarind " TAMARIND_VERSION "u\nready.\nTerminated.\n");
            continue;
        }
        EXPECT_EQ(s.waitexit(), c.status);
        EXPECT_NE((c.tostdout ? s.out() : s.err()).find(c.shown), std::string::npos)
            << s.out() << s.err();
        EXPECT_FALSE(fs::exists(s.logpath()));
    }
}

// tamarind-peer over the adapter: each run attaches, serves its task and leaves, and the
// next run attaches again.
TEST(usblink, peertooloverthesimulatedadapter) {
    usbserver s;
    writefile(s.workdir() / "game.prg", pattern(3000, 13));
    s.start();
    struct {
        std::vector<std::string> args;
        std::string out;
    } runs[] = {
        {{"status"}, "73, TAMARIN " TAMARIND_VERSION " FERLIN,000,000,000,000\n"},
        {{"--crc", "load", "game", "-"}, readfile(s.workdir() / "game.prg")},
        {{"cmd", "s:game"}, "00, OK,000,000,000,000\n"},
    };
    for (auto &run : runs) {
        SCOPED_TRACE(run.args[0]);
        testsupport::childsetup setup;
        setup.program = TEST_PEER;
        setup.args = {"--usb", s.socketpath()};
        setup.args.insert(setup.args.end(), run.args.begin(), run.args.end());
        setup.outpipe = true;
        testsupport::child tool(setup);
        std::string out;
        char b[4096];
        ssize_t n;
        while ((n = read(tool.output(), b, sizeof b)) > 0) out.append(b, (size_t)n);
        EXPECT_EQ(tool.wait(), 0);
        EXPECT_TRUE(out == run.out) << out.size() << " bytes: " << out.substr(0, 80);
    }
    EXPECT_FALSE(fs::exists(s.workdir() / "game.prg"));
    EXPECT_EQ(s.stop(), 0);
}

#ifdef TEST_HAVE_X11
// The USB build's window ends the server from its close box, as from its Close button.
TEST(usbwindow, closeboxendstheserver) {
    using namespace testsupport;
    if (!haveprogram("Xvfb") || !haveprogram("xdotool"))
        GTEST_SKIP() << "Xvfb or xdotool is not installed";
    xserver x;
    ASSERT_TRUE(x.start()) << "Xvfb did not start";
    usbserver s;
    s.start({}, "", x.display);
    auto link = s.attach();
    ASSERT_TRUE(link);
    std::string id = findwindow(x.display, "^Ferlin tamarin " TAMARIND_VERSION "$");
    ASSERT_FALSE(id.empty()) << "no status window on " << x.display;
    ASSERT_TRUE(clickclosebox(x.display, id));
    EXPECT_EQ(s.waitexit(), 0);
    std::string log = s.log();
    EXPECT_TRUE(log.ends_with("\nTerminated.\n")) << log;
    EXPECT_EQ(s.err(),
              "tamarind: serving " + s.workdir().string() + " over the first FTDI USB adapter\n");
}
#endif

} // namespace
