// The programs in a virtual machine, against the kernel's real drivers for QEMU's emulated
// devices, with the C64 stand-in on this side of each device (tests/vm/rig.h).
//
// Each case boots a guest of its own and runs the case script of the same name in it
// (tests/vm/guest/cases/NAME.sh). A case that needs a device of the C64's end attaches
// the stand-in to the device's socket once the guest says the server is ready.
#include "tests/vm/rig.h"

#include "peer/stream.h"
#include "peer/tasks.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using vmrig::guest;
using vmrig::machine;

enum { CASE_SECONDS = 120 };

bool has(const std::vector<std::string> &lines, const std::string &line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Every line tagged tag, each after a space.
std::string joined(guest &vm, const std::string &tag) {
    std::string text;
    for (const std::string &line : vm.tagged(tag)) text += " " + line;
    return text;
}

// A guest for one case; a failed case shows the console.
class vmcase : public ::testing::Test {
  protected:
    void TearDown() override {
        if (HasFailure()) std::cerr << "guest console:\n" << vm.console();
    }
    // Boots the case; false (with the test skipped) when the guest cannot run here.
    bool boot(const std::string &name, const machine &m = {}) {
        std::string why = vm.boot(name, m);
        if (!why.empty()) {
            skipped = why;
            return false;
        }
        std::cout << "guest up in " << vm.boottime() << " s (" << vm.accel() << ")\n";
        return true;
    }
    guest vm;
    std::string skipped;
};

#define BOOT_OR_SKIP(...)                                                                          \
    if (!boot(__VA_ARGS__)) GTEST_SKIP() << skipped

// The control-only cable's idle wait reads the control register (base + 2); QEMU's trace
// gives the register's offset.
const char *const POLLED = "0x02";

// The reads of the port register at offset (as "0x02") in QEMU's parallel-port trace.
int portreads(const std::string &trace, const std::string &address) {
    int count = 0;
    size_t at = 0;
    while ((at = trace.find("parallel_ioport_read", at)) != std::string::npos) {
        size_t end = trace.find('\n', at);
        if (trace.substr(at, end - at).find("addr " + address) != std::string::npos) count++;
        at = end;
    }
    return count;
}

TEST_F(vmcase, directparallelasrootgetsportsandendsonterm) {
    machine m;
    m.trace = "parallel_ioport_*";
    BOOT_OR_SKIP("parallel-direct", m);
    ASSERT_TRUE(vm.expect("started", 60));
    // Idle, it polls the port: the reads pile up in the trace.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (portreads(vm.trace(), POLLED) < 20 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    vm.say("stop");
    EXPECT_EQ(vm.expect("exit", 60), "0");
    EXPECT_EQ(vm.finish(60), 0);
    std::vector<std::string> log = vm.tagged("log");
    EXPECT_TRUE(has(log, "ready."));
    EXPECT_TRUE(has(log, "Terminated."));
    std::string trace = vm.trace();
    EXPECT_GE(portreads(trace, POLLED), 20) << trace.substr(0, 2000);
}

// Started as root, a -direct program takes its ports, then becomes the user before it
// creates its log: with --user, and as through sudo (SUDO_UID and SUDO_GID). As the user
// it goes on polling its port (its permission to use the port survives the change) until
// SIGTERM ends it, and its log belongs to the user.
TEST_F(vmcase, directparallelgivesuprootandkeepspolling) {
    machine m;
    m.trace = "parallel_ioport_*";
    BOOT_OR_SKIP("parallel-root", m);
    for (const std::string run : {"user", "sudo"}) {
        SCOPED_TRACE(run);
        // The log says "ready." only once root is given up: every read from here on is
        // the user's.
        ASSERT_TRUE(vm.expect("ready", 60)) << "the server did not start";
        int before = portreads(vm.trace(), POLLED);
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (portreads(vm.trace(), POLLED) < before + 20 &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_GE(portreads(vm.trace(), POLLED), before + 20) << "no polls as the user";
        vm.say("stop");
        EXPECT_EQ(vm.expect("exit", 60), "0");
    }
    EXPECT_EQ(vm.finish(60), 0);
    for (const std::string run : {"user", "sudo"}) {
        SCOPED_TRACE(run);
        // Real, effective, saved and file-system ids, at "ready." and at the stop.
        EXPECT_EQ(vm.tagged(run + ".uid"), std::vector<std::string>(2, "1000 1000 1000 1000"));
        EXPECT_EQ(vm.tagged(run + ".gid"), std::vector<std::string>(2, "1000 1000 1000 1000"));
        EXPECT_EQ(vm.tagged(run + ".owner"), std::vector<std::string>{"1000 1000"});
        std::vector<std::string> log = vm.tagged(run + ".log");
        EXPECT_TRUE(has(log, "ready."));
        EXPECT_TRUE(has(log, "Terminated."));
        // No note of serving as root, no refusal of the user.
        std::string err = joined(vm, run + ".err");
        EXPECT_EQ(err.find(" as root"), std::string::npos) << err;
        EXPECT_EQ(err.find("cannot serve"), std::string::npos) << err;
    }
}

// A file of 70,000 bytes: more than one block of the largest read and write.
const size_t LONGFILE = 70000;
// The stand-in's wait for each reply byte: the guest runs emulated and slowly.
const int REPLYMS = 5000;

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// A user's session over r (named after its mode): the status, a save and a load of
// LONGFILE bytes with the time each takes per 64 KiB, a listing that shows the file, and
// a command that makes a directory.
void session(peer::requester &r, const std::string &mode) {
    SCOPED_TRACE(mode);
    std::string text;
    ASSERT_EQ(peer::sendcommand(r, ""), "");
    ASSERT_EQ(peer::readstatus(r, text), "");
    EXPECT_TRUE(text.starts_with("73, TAMARIN") || text.starts_with("00, OK")) << text;
    r.close(15);

    std::vector<uint8_t> data = testsupport::pattern(LONGFILE);
    const std::string name = mode == "crcmode" ? "LONGC" : "LONG";
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(peer::savefile(r, name, data), "");
    double saved = seconds(start);
    std::vector<uint8_t> loaded;
    start = std::chrono::steady_clock::now();
    ASSERT_EQ(peer::loadfile(r, name, loaded), "");
    double load = seconds(start);
    EXPECT_TRUE(loaded == data) << loaded.size() << " bytes loaded";
    printf("%s: save %.2f s, load %.2f s per 64 KiB\n", mode.c_str(), saved * 65536 / LONGFILE,
           load * 65536 / LONGFILE);

    peer::listing list;
    ASSERT_EQ(peer::listdirectory(r, "$", list), "");
    std::string lines;
    for (auto &l : list.lines) lines += l + "\n";
    EXPECT_NE(lines.find("\"" + name + "\""), std::string::npos) << lines;

    ASSERT_EQ(peer::sendcommand(r, "MD:" + name + "DIR"), "");
    ASSERT_EQ(peer::readstatus(r, text), "");
    EXPECT_TRUE(text.starts_with("00,")) << text;
    r.close(15);
}

// The guest's files with LONGFILE bytes.
int longfiles(guest &vm) {
    int count = 0;
    for (const std::string &f : vm.tagged("file"))
        count += f.starts_with(std::to_string(LONGFILE) + " ");
    return count;
}

// The production adapter library finds QEMU's FTDI adapter, takes it from the kernel's
// driver, serves a whole session in both modes and gives it back at the end.
TEST_F(vmcase, usbprogramservesbothmodesontheadapter) {
    machine m;
    m.usbadapter = true;
    BOOT_OR_SKIP("usb", m);
    ASSERT_TRUE(vm.expect("driver has it", 60)) << "the kernel's driver never had the adapter";
    ASSERT_TRUE(vm.expect("ready", 60)) << "the server did not start";
    EXPECT_TRUE(vm.expect("detached", 5)) << "the kernel's driver still has the adapter";
    peer::streamrequester r(vm.adapter(), false, REPLYMS);
    session(r, "plain");
    r.setcrcmode(true);
    session(r, "crcmode");
    vm.say("stop");
    EXPECT_EQ(vm.expect("exit", 60), "0");
    EXPECT_TRUE(vm.expect("given back", 60)) << "the kernel's driver did not get the adapter back";
    EXPECT_EQ(vm.finish(60), 0);
    EXPECT_EQ(longfiles(vm), 2);
    EXPECT_EQ(vm.tagged("dir"), (std::vector<std::string>{"longcdir", "longdir"}));
    std::vector<std::string> log = vm.tagged("log");
    EXPECT_TRUE(has(log, "Terminated."));
    EXPECT_FALSE(has(log, "Timeout."));
}

// Reports after each block of a save; pulls the adapter out once after blocks.
class puller : public peer::progress {
  public:
    puller(guest &g, size_t after) : vm(g), limit(after) {}
    void moved(uint64_t done) override {
        if (done >= limit && !pulled) {
            pulled = true;
            reply = vm.monitor(R"({"execute":"device_del","arguments":{"id":"adapter"}})");
        }
    }
    guest &vm;
    size_t limit;
    bool pulled = false;
    std::string reply;
};

// Plugs the adapter back in once QEMU has let the one pulled out go (which waits for the
// guest to let go of it, and may take a while on a crowded machine): the monitor's last
// reply.
std::string plugin(guest &vm) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        std::string reply = vm.monitor(
            R"({"execute":"device_add","arguments":)"
            R"({"driver":"usb-serial","id":"adapter","chardev":"ftdi","bus":"xhci.0"}})");
        if (reply.find("\"return\"") != std::string::npos ||
            std::chrono::steady_clock::now() > until)
            return reply;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

// The adapter pulled out in the middle of a save and plugged back: the server says so,
// drops the request, serves again, and every byte it acknowledged is in the file.
TEST_F(vmcase, usbprogramservesagainoncetheadapterisback) {
    machine m;
    m.usbadapter = true;
    BOOT_OR_SKIP("usb", m);
    ASSERT_TRUE(vm.expect("ready", 60)) << "the server did not start";
    peer::streamrequester r(vm.adapter(), false, REPLYMS);
    uint8_t reply = 0;
    ASSERT_EQ(r.open(1, "PULLED", reply), peer::outcome::ok);
    std::vector<uint8_t> data = testsupport::pattern(LONGFILE);
    puller pull(vm, 3 * 4096);
    size_t acknowledged = 0;
    EXPECT_NE(peer::writeblocks(r, 1, data, 4096, acknowledged, &pull), peer::outcome::ok);
    ASSERT_TRUE(pull.pulled);
    EXPECT_NE(pull.reply.find("\"return\""), std::string::npos) << pull.reply;
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::string back = plugin(vm);
    EXPECT_NE(back.find("\"return\""), std::string::npos) << back;

    // What the stand-in sent while the adapter was out reaches the server once it is
    // back; the status request is tried until it has gone by.
    std::string text;
    r.settimeout(1000);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool served = false;
    while (!served && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        r.link().discard();
        served = peer::sendcommand(r, "") == "" && peer::readstatus(r, text) == "";
    }
    ASSERT_TRUE(served) << "no status from the server once the adapter was back";
    r.settimeout(REPLYMS);
    r.close(15);
    EXPECT_EQ(r.close(1), peer::outcome::ok);
    std::vector<uint8_t> loaded;
    ASSERT_EQ(peer::loadfile(r, "PULLED", loaded), "");
    EXPECT_GE(acknowledged, 3u * 4096);
    EXPECT_GE(loaded.size(), acknowledged);
    EXPECT_TRUE(std::equal(loaded.begin(),
                           loaded.begin() + (long)std::min(acknowledged, loaded.size()),
                           data.begin()));

    vm.say("stop");
    EXPECT_EQ(vm.expect("exit", 60), "0");
    EXPECT_TRUE(vm.expect("given back", 60));
    EXPECT_EQ(vm.finish(60), 0);
    std::string log;
    for (auto &l : vm.tagged("log")) log += l + "\n";
    EXPECT_EQ(testsupport::occurrences(log, "USB adapter gone.\n"), 1) << log;
    EXPECT_EQ(testsupport::occurrences(log, "USB adapter back.\n"), 1) << log;
    EXPECT_TRUE(log.ends_with("Terminated.\n")) << log;
}

// What an idle process cost in a case's "@@idle" line: its wake-ups, its processor
// time and the seconds that passed, by the guest's clock.
struct idlecost {
    long wakeups = -1;
    long cpuus = -1;
    double seconds = 0;
};

idlecost idleline(const std::string &line) {
    idlecost c;
    if (sscanf(line.c_str(), "%ld %ld %lf", &c.wakeups, &c.cpuus, &c.seconds) != 3) c.wakeups = -1;
    return c;
}

// Idle, the server wakes for its ten reads of the adapter a second and little else: each
// read that gets nothing waits in the kernel's USB stack for its limit (QEMU's chip, like
// a real one with nothing to send, holds its answer back). The bound is generous (three
// times the reads, and more for a crowded machine); a wait that woke for every answer of
// the chip, or a timer armed and cancelled around each read, would pass it only if they
// were rare.
TEST_F(vmcase, usbprogramidlewakesonlyforitsreads) {
    machine m;
    m.usbadapter = true;
    BOOT_OR_SKIP("usb-idle", m);
    ASSERT_TRUE(vm.expect("ready", 60)) << "the server did not start";
    std::optional<std::string> line = vm.expect("idle", 60);
    ASSERT_TRUE(line);
    idlecost c = idleline(*line);
    ASSERT_GE(c.wakeups, 0) << *line;
    ASSERT_GT(c.seconds, 5) << *line;
    printf("idle tamarind-usb: %.1f wake-ups/s, %.3f %% of the processor\n",
           (double)c.wakeups / c.seconds, c.cpuus / 1e4 / c.seconds);
    EXPECT_LE(c.wakeups, (long)(c.seconds * 30) + 50) << *line;
    vm.say("stop");
    EXPECT_EQ(vm.expect("exit", 60), "0");
    EXPECT_EQ(vm.finish(60), 0);
    std::vector<std::string> log = vm.tagged("log");
    EXPECT_TRUE(has(log, "Terminated."));
}

// No adapter: "FT_Open failed" on the standard error stream, then libftdi1's reason,
// exit status 1, no log.
TEST_F(vmcase, usbprogramwithoutanadapterendsstartup) {
    BOOT_OR_SKIP("usb-none");
    EXPECT_EQ(vm.expect("exit", 60), "1");
    EXPECT_EQ(vm.finish(60), 0);
    EXPECT_EQ(vm.tagged("stderr"),
              (std::vector<std::string>{
                  "FT_Open failed", "tamarind: no FTDI adapter with FTDI's ids on the USB buses"}));
    EXPECT_TRUE(vm.tagged("file").empty());
}

// tamarind-serial on the emulated 16550 with its RTS/CTS handshake: the line set up as
// the server sets it (in the driver and, through it, in the UART) and a whole session in
// both modes.
TEST_F(vmcase, serialprogramservesbothmodesontheuart) {
    machine m;
    m.uart = true;
    m.trace = "serial_update_parameters";
    BOOT_OR_SKIP("serial", m);
    ASSERT_TRUE(vm.expect("ready", 60)) << "the server did not start";
    peer::streamrequester r(vm.uart(), false, REPLYMS);
    session(r, "plain");
    r.setcrcmode(true);
    session(r, "crcmode");
    vm.say("stop");
    EXPECT_EQ(vm.expect("exit", 60), "0");
    EXPECT_EQ(vm.finish(60), 0);
    EXPECT_EQ(longfiles(vm), 2);
    std::string stty = joined(vm, "stty");
    for (const char *setting :
         {"speed 115200 baud", " crtscts", " cs8", " -cstopb", " -ixon", " -ixoff"})
        EXPECT_NE(stty.find(setting), std::string::npos) << setting << " in" << stty;
    std::string trace = vm.trace();
    EXPECT_NE(trace.find("baudrate=115200"), std::string::npos) << trace;
    std::vector<std::string> log = vm.tagged("log");
    EXPECT_TRUE(has(log, "Terminated."));
    EXPECT_FALSE(has(log, "Timeout."));
}

// tamarind-serial on a real serial device that goes and comes back: the kernel's ttyUSB0
// of QEMU's FTDI adapter, pulled out (the device file goes) and plugged back in (the same
// name, the same driver). The server says "Serial line back." once and serves again.
TEST_F(vmcase, serialprogramservesausbdevicethatcomesback) {
    machine m;
    m.usbadapter = true;
    BOOT_OR_SKIP("serial-replug", m);
    ASSERT_TRUE(vm.expect("driver has it", 60)) << "no ttyUSB0";
    ASSERT_TRUE(vm.expect("ready", 60)) << "the server did not start";
    peer::streamrequester r(vm.adapter(), false, REPLYMS);
    std::string text;
    ASSERT_EQ(peer::sendcommand(r, ""), "");
    ASSERT_EQ(peer::readstatus(r, text), "");
    EXPECT_TRUE(text.starts_with("73,") || text.starts_with("00,")) << text;
    r.close(15);

    std::string out = vm.monitor(R"({"execute":"device_del","arguments":{"id":"adapter"}})");
    EXPECT_NE(out.find("\"return\""), std::string::npos) << out;
    vm.say("pulled");
    ASSERT_TRUE(vm.expect("gone", 60)) << "ttyUSB0 did not go";
    std::string back = plugin(vm);
    EXPECT_NE(back.find("\"return\""), std::string::npos) << back;
    vm.say("plugged");
    ASSERT_TRUE(vm.expect("back", 90)) << "the server did not take the line back";

    r.link().discard();
    ASSERT_EQ(peer::sendcommand(r, ""), "");
    ASSERT_EQ(peer::readstatus(r, text), "");
    EXPECT_TRUE(text.starts_with("00,")) << text;
    r.close(15);
    vm.say("stop");
    EXPECT_EQ(vm.expect("exit", 60), "0");
    EXPECT_EQ(vm.finish(60), 0);
    std::string log;
    for (auto &l : vm.tagged("log")) log += l + "\n";
    EXPECT_EQ(testsupport::occurrences(log, "Serial line back.\n"), 1) << log;
    EXPECT_TRUE(log.ends_with("Terminated.\n")) << log;
}

// A C64 that never raises CTS: the UART may not send, so no reply leaves the guest; each
// request ends with "Timeout." once the drain's limit has passed, and SIGTERM still ends
// the server at once.
TEST_F(vmcase, serialprogramwhosec64neverraisescts) {
    machine m;
    m.uart = true;
    // QEMU's UART takes its modem lines from a host terminal, and a pseudo-terminal has
    // none: CTS stays low.
    std::unique_ptr<vmrig::socketlink> far = vmrig::socketlink::pseudoterminal(m.uarttty);
    ASSERT_TRUE(far);
    BOOT_OR_SKIP("serial", m);
    ASSERT_TRUE(vm.expect("ready", 60)) << "the server did not start";
    peer::streamrequester r(*far, false, 3000);
    uint8_t reply = 0;
    EXPECT_EQ(r.open(15, "", reply), peer::outcome::noanswer);
    EXPECT_EQ(r.open(15, "", reply), peer::outcome::noanswer);
    auto start = std::chrono::steady_clock::now();
    vm.say("stop");
    EXPECT_EQ(vm.expect("exit", 60), "0");
    printf("the server ended %.2f s after the stop\n", seconds(start));
    EXPECT_EQ(vm.finish(60), 0);
    std::string log;
    for (auto &l : vm.tagged("log")) log += l + "\n";
    EXPECT_GE(testsupport::occurrences(log, "Timeout.\n"), 1) << log;
    EXPECT_TRUE(log.ends_with("Terminated.\n")) << log;
}

// What QEMU's trace of the parallel port holds for an access: "write" or "read", the
// register's offset and the value, as the trace writes them ("addr 0x00 val 0x5a").
bool traced(const std::string &trace, const std::string &access, int offset, int value) {
    char text[64];
    snprintf(text, sizeof text, "%s [SW] addr 0x%02x val 0x%02x", access.c_str(), offset, value);
    return trace.find(text) != std::string::npos;
}

// The port library on the emulated port, checked against what the emulation holds: as an
// ordinary user in group lp through ppdev (the device whose base address is 888), as root
// through the port instructions; and the library-form programs as that user.
TEST_F(vmcase, portlibraryreachestheemulatedportbothways) {
    machine m;
    m.trace = "parallel_ioport_*";
    BOOT_OR_SKIP("parallel-ports", m);
    ASSERT_TRUE(vm.expect("ready", 60)) << "tamarind-nibble did not start as the user";
    int before = portreads(vm.trace(), "0x01");
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (portreads(vm.trace(), "0x01") < before + 20 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    vm.say("stop");
    EXPECT_EQ(vm.finish(120), 0);
    std::string trace = vm.trace();

    // Through ppdev the kernel's driver makes every access; a read of the control
    // register comes from its copy of the last write, and the library says so once.
    EXPECT_EQ(vm.tagged("userexit"), std::vector<std::string>{"0"});
    EXPECT_EQ(vm.tagged("rootexit"), std::vector<std::string>{"0"});
    std::vector<std::string> user = vm.tagged("user");
    ASSERT_EQ(user.size(), 5u) << joined(vm, "user");
    EXPECT_NE(user[0].find("(lp)"), std::string::npos) << user[0];
    EXPECT_EQ(user[0].find("uid=0("), std::string::npos) << user[0];
    EXPECT_EQ(user[1], "data a5 a5");
    EXPECT_TRUE(traced(trace, "write", 0, 0xa5));
    EXPECT_TRUE(traced(trace, "read", 0, 0xa5));
    unsigned status = 0;
    ASSERT_EQ(sscanf(user[2].c_str(), "status - %x", &status), 1) << user[2];
    EXPECT_TRUE(traced(trace, "read", 1, (int)status)) << user[2];
    EXPECT_EQ(user[3], "control 0a 0a");
    EXPECT_EQ(user[4], "control 0a 0a");
    EXPECT_TRUE(traced(trace, "write", 2, 0x0a)) << "the driver's write of the control register";
    std::string warnings = joined(vm, "user.err");
    EXPECT_EQ(testsupport::occurrences(warnings, "answers a read of the control register"), 1)
        << warnings;

    // With the port instructions every access reaches the emulation as it is.
    std::vector<std::string> root = vm.tagged("root");
    ASSERT_EQ(root.size(), 4u) << joined(vm, "root");
    EXPECT_EQ(root[0], "data 3c 3c");
    EXPECT_TRUE(traced(trace, "write", 0, 0x3c));
    EXPECT_TRUE(traced(trace, "read", 0, 0x3c));
    ASSERT_EQ(sscanf(root[1].c_str(), "status - %x", &status), 1) << root[1];
    EXPECT_TRUE(traced(trace, "read", 1, (int)status)) << root[1];
    unsigned control = 0;
    ASSERT_EQ(sscanf(root[2].c_str(), "control 0a %x", &control), 1) << root[2];
    EXPECT_EQ(control & 0x0f, 0x0au) << root[2];
    EXPECT_TRUE(traced(trace, "read", 2, (int)control)) << root[2];
    EXPECT_TRUE(vm.tagged("root.err").empty()) << joined(vm, "root.err");

    // tamarind-nibble as the user polls the status register through ppdev.
    EXPECT_GE(portreads(trace, "0x01"), before + 20);
    std::vector<std::string> log = vm.tagged("log");
    EXPECT_TRUE(has(log, "ready."));
    EXPECT_TRUE(has(log, "Terminated."));
    EXPECT_EQ(joined(vm, "nibble.err").find("libinpout32:"), std::string::npos)
        << joined(vm, "nibble.err");
    // tamarind-control-only as the user runs, its reads of the control register answered
    // from the driver's copy, which the library says once.
    std::vector<std::string> log2 = vm.tagged("log2");
    EXPECT_TRUE(has(log2, "Terminated."));
    EXPECT_EQ(testsupport::occurrences(joined(vm, "control.err"),
                                       "answers a read of the control register"),
              1)
        << joined(vm, "control.err");
}

} // namespace
