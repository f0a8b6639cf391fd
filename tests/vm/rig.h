// The virtual-machine rig: a guest whose devices QEMU emulates, with the real kernel
// drivers behind them, and the C64's end of each device on this side.
//
// A guest boots the Debian kernel with the rig's initramfs (tests/vm/mkguest.sh) and runs
// one case script of tests/vm/guest/cases, named on the kernel's command line. The case
// talks to the test over the guest's console: each line it writes that begins with "@@"
// reaches the test (lines of the kernel and of the programs are kept for a failure's
// report), and a line the test says reaches the case's standard input. The emulated
// devices' far ends are sockets in the guest's own directory, where the test attaches
// the C64 stand-in; QEMU's monitor (QMP) plugs and unplugs devices.
#pragma once
#include "wire/bytelink.h"
#include "tests/support/support.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vmrig {

// What the guest's machine has beside its console.
struct machine {
    bool usbadapter = false; // an xHCI controller with QEMU's FTDI serial adapter, id "adapter"
    bool uart = false;       // a 16550 UART at 0x2f8 (the guest's ttyS1)
    std::string uarttty;     // the UART's far end on this host tty instead of a socket
    std::string trace;       // QEMU trace events to record (a pattern such as "parallel_*")
};

// The C64's end of an emulated serial device: a byte link over the device's socket (or
// a pseudo-terminal). The bytes put go out together when the link next waits for one,
// so that QEMU hands each burst of the C64's to the device whole and a pause of the
// emulated machine between two bytes does not count against the server's limit for
// them. What comes is read as it comes, as much as there is at once.
class socketlink : public peer::bytelink {
  public:
    // Connects to path, retrying for up to waitms; nullptr when it cannot.
    static std::unique_ptr<socketlink> attach(const std::filesystem::path &path, int waitms);
    // A pseudo-terminal for a device's far end, whose master side the link holds: QEMU
    // opens the slave, named in slave.
    static std::unique_ptr<socketlink> pseudoterminal(std::string &slave);
    ~socketlink() override;
    socketlink(const socketlink &) = delete;
    socketlink &operator=(const socketlink &) = delete;
    bool put(uint8_t byte) override;
    bool get(uint8_t &byte, int timeoutms) override;
    void discard() override;

  private:
    socketlink(int descriptor, bool socket) : fd(descriptor), issocket(socket) {}
    bool flush();
    int fd;
    std::vector<uint8_t> out; // put and not sent yet
    uint8_t in[4096];         // read and not got yet: in[inat] to in[inlen - 1]
    size_t inat = 0, inlen = 0;
    bool issocket; // else a terminal, read and written as a file
};

class guest {
  public:
    guest();
    ~guest();
    guest(const guest &) = delete;
    guest &operator=(const guest &) = delete;

    // Boots the guest into casename; "" once the case has begun, otherwise why the guest
    // cannot run here (no guest built, no QEMU, no boot in time), for a skip.
    std::string boot(const std::string &casename, const machine &m);

    // The next line from the case that begins with "@@" + tag + " " (or is "@@" + tag),
    // without that prefix, within seconds; nullopt on time-out or when the case ended.
    std::optional<std::string> expect(const std::string &tag, int seconds);
    // A line to the case's standard input.
    void say(const std::string &line);
    // Waits for the case's end (within seconds) and the machine's; the case's exit status
    // as the guest reported it, or -1.
    int finish(int seconds);
    // Every line so far tagged "@@" + tag, without the prefix.
    std::vector<std::string> tagged(const std::string &tag);
    // Everything the console showed, for a failure's report.
    std::string console();

    // One QMP command (a JSON object); the reply line ("return" or "error").
    std::string monitor(const std::string &command);
    // The socket of a device's far end ("adapter", "uart").
    std::filesystem::path socket(const std::string &device) const;
    // The C64's end of the adapter or of the UART's socket, attached as QEMU starts (QEMU
    // plugs the USB adapter in only while its far end is attached).
    peer::bytelink &adapter() { return *adapterlink; }
    peer::bytelink &uart() { return *uartlink; }
    // The UART's far end on a host terminal (machine::uarttty) held by link instead.
    void holduart(std::unique_ptr<peer::bytelink> link) { uartlink = std::move(link); }
    // QEMU's trace log.
    std::string trace() const;
    // The seconds from the start of QEMU to the case's beginning.
    double boottime() const { return booted; }
    const char *accel() const { return accelname.c_str(); }

  private:
    void reader();
    std::unique_ptr<peer::bytelink> adapterlink, uartlink;
    testsupport::tempdir dir{"tamarind-vm"};
    testsupport::child qemu;
    std::thread readthread;
    std::mutex lock;
    std::condition_variable arrived;
    std::deque<std::string> pending; // "@@" lines not taken by expect yet
    std::vector<std::string> all;    // every line
    bool ended = false;              // the console closed
    int qmp = -1;
    std::string qmpbuffer;
    double booted = 0;
    std::string accelname;
};

} // namespace vmrig
