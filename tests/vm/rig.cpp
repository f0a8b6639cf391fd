// The virtual-machine rig's host side: QEMU as a child process, its console, its monitor.
#include "tests/vm/rig.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <cstdlib>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

namespace fs = std::filesystem;
using steady = std::chrono::steady_clock;

namespace vmrig {

namespace {

enum {
    BOOT_SECONDS = 90, // a 2-core machine busy with other tests boots a guest in far less
    GUEST_MEMORY_MB = 256
};

// Returns a connected socket that the caller owns, or -1. QEMU creates its sockets some time after
// it starts, so a failed connection is tried again every 20 ms until waitms has passed; at least
// one attempt is made.
int connectunix(const fs::path &path, int waitms) {
    auto until = steady::now() + std::chrono::milliseconds(waitms);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string name = path.string();
    // The path must leave room for a terminating zero. string::copy does not write one; it comes
    // from the zeroed address.
    if (name.size() >= sizeof address.sun_path) return -1;
    name.copy(address.sun_path, name.size());
    for (;;) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        if (::connect(fd, (const sockaddr *)&address, sizeof address) == 0) return fd;
        ::close(fd);
        if (steady::now() > until) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool sendall(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        // MSG_NOSIGNAL turns a closed far end into an error return; otherwise SIGPIPE would end
        // the whole test program.
        ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += (size_t)n;
    }
    return true;
}

std::string firstline(const std::string &path) {
    std::string text = testsupport::readfile(path);
    return text.substr(0, text.find('\n'));
}

} // namespace

guest::guest() = default;

// The order matters: the reader thread sits in a blocking read until QEMU's end of the pipe
// closes, so QEMU is killed before the join. Joining first could wait forever.
guest::~guest() {
    if (qmp >= 0) ::close(qmp);
    qemu.signal(SIGKILL);
    qemu.wait();
    if (readthread.joinable()) readthread.join();
}

// Both QEMU's arguments and the attach calls in boot() take their paths from here, so the two
// sides agree on the name.
fs::path guest::socket(const std::string &device) const {
    return dir.path / (device + ".sock");
}

std::string guest::trace() const {
    return testsupport::readfile(dir.path / "trace.log");
}

// Returns "" once the guest has begun its case, otherwise the reason for a test to show. casename
// becomes part of the kernel command line, so it must be one word without spaces.
std::string guest::boot(const std::string &casename, const machine &m) {
    const fs::path kernel = TEST_VMKERNEL, initramfs = TEST_VMGUEST;
    if (!fs::exists(kernel)) return "no guest kernel (./dev vmtest fetches it)";
    if (!fs::exists(initramfs))
        return "no guest built (the build makes it once the kernel is there)";
    // The build's probe found whether KVM boots a guest here; TCG otherwise.
    accelname = firstline(TEST_VMACCEL) == "kvm" ? "kvm" : "tcg";
    testsupport::childsetup setup;
    setup.program = "qemu-system-x86_64";
    // The guest's console is the first serial port, carried over the child's pipes. A kernel panic
    // reboots at once (panic=-1), and -no-reboot turns that into QEMU's exit, so a crashed guest
    // ends the console output instead of hanging.
    setup.args = {"-accel",
                  accelname,
                  "-m",
                  std::to_string(GUEST_MEMORY_MB),
                  "-smp",
                  "1",
                  "-display",
                  "none",
                  "-no-reboot",
                  "-nic",
                  "none",
                  "-monitor",
                  "none",
                  "-serial",
                  "stdio",
                  "-kernel",
                  kernel.string(),
                  "-initrd",
                  initramfs.string(),
                  "-append",
                  "console=ttyS0 quiet panic=-1 tamarind.case=" + casename,
                  "-qmp",
                  "unix:" + (dir.path / "qmp.sock").string() + ",server=on,wait=off",
                  "-parallel",
                  "null"};
    if (m.usbadapter) {
        setup.args.insert(
            setup.args.end(),
            {"-device", "qemu-xhci,id=xhci", "-chardev",
             "socket,id=ftdi,path=" + socket("adapter").string() + ",server=on,wait=off", "-device",
             "usb-serial,id=adapter,chardev=ftdi,bus=xhci.0"});
    }
    // The case's UART sits at the usual COM2 address, as COM1 is the console. Its far end is a
    // socket that uartlink attaches to or, with uarttty set, that host terminal; uartlink then
    // stays empty.
    if (m.uart) {
        std::string far = m.uarttty.empty() ? "socket,id=uart,path=" + socket("uart").string() +
                                                  ",server=on,wait=off"
                                            : "serial,id=uart,path=" + m.uarttty;
        setup.args.insert(setup.args.end(), {"-chardev", far, "-device",
                                             "isa-serial,chardev=uart,iobase=0x2f8,irq=3"});
    }
    if (!m.trace.empty())
        setup.args.insert(setup.args.end(), {"-trace", "enable=" + m.trace + ",file=" +
                                                           (dir.path / "trace.log").string()});
    setup.inpipe = true;
    setup.outpipe = true;
    setup.errfile = dir.path / "qemu.err";
    auto start = steady::now();
    qemu.start(setup);
    if (qemu.pid() < 0) return "qemu-system-x86_64 cannot be started";
    // Started before any waiting: expect() sees only what this thread has queued, and an undrained
    // pipe could block QEMU.
    readthread = std::thread([this] { reader(); });
    qmp = connectunix(dir.path / "qmp.sock", 10000);
    if (qmp < 0) {
        std::string why = testsupport::readfile(dir.path / "qemu.err");
        return "QEMU did not start: " + why.substr(0, why.find('\n'));
    }
    // QMP takes no other command until this one has been given. The greeting that QEMU sends first
    // holds neither "return" nor "error", so monitor() passes over it.
    monitor("{\"execute\":\"qmp_capabilities\"}");
    if (m.usbadapter && !(adapterlink = socketlink::attach(socket("adapter"), 10000)))
        return "cannot attach to the USB adapter's socket";
    if (m.uart && m.uarttty.empty() && !(uartlink = socketlink::attach(socket("uart"), 10000)))
        return "cannot attach to the UART's socket";
    if (!expect("begin", BOOT_SECONDS))
        return "the guest did not begin its case within " + std::to_string(BOOT_SECONDS) + " s (" +
               accelname + ")";
    // Counted from before QEMU's start, so it includes attaching to the sockets as well as the
    // guest's boot.
    booted = std::chrono::duration<double>(steady::now() - start).count();
    return "";
}

// Runs on readthread and splits the console into lines. Each one goes to all, and the part after
// "@@" to pending: "[1.2] usb@@end 0\r" is kept there as "end 0". Text after the last line end is
// dropped when the output closes.
void guest::reader() {
    std::string partial;
    char chunk[4096];
    for (;;) {
        ssize_t n = ::read(qemu.output(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        partial.append(chunk, (size_t)n);
        size_t end;
        while ((end = partial.find('\n')) != std::string::npos) {
            std::string line = partial.substr(0, end);
            partial.erase(0, end + 1);
            while (!line.empty() && line.back() == '\r') line.pop_back();
            std::lock_guard<std::mutex> hold(lock);
            all.push_back(line);
            size_t at = line.find("@@"); // a kernel line may have come first on the same line
            if (at != std::string::npos) pending.push_back(line.substr(at + 2));
            arrived.notify_all();
        }
    }
    std::lock_guard<std::mutex> hold(lock);
    ended = true;
    arrived.notify_all();
}

// Takes lines off pending until one is the tag alone, giving "", or the tag and a space, giving
// the rest: "end 0" gives "0" for "end". Lines passed over are gone for later calls, though
// tagged() still finds them. nullopt means the time ran out, the output closed or the case ended
// first.
std::optional<std::string> guest::expect(const std::string &tag, int seconds) {
    auto until = steady::now() + std::chrono::seconds(seconds);
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
        while (!pending.empty()) {
            std::string line = pending.front();
            pending.pop_front();
            if (line == tag) return std::string();
            if (line.compare(0, tag.size() + 1, tag + " ") == 0) return line.substr(tag.size() + 1);
            if (line.compare(0, 4, "end ") == 0 && tag != "end") {
                // Back at the front, the line is still there for finish() to read the status from.
                pending.push_front(line); // the case ended before it said so
                return std::nullopt;
            }
        }
        // Looked at only once pending is empty, so lines that came just before the output closed
        // still count.
        if (ended) return std::nullopt;
        // A line may arrive just as the time runs out; with pending not empty the loop goes round
        // once more to look at it.
        if (arrived.wait_until(hold, until) == std::cv_status::timeout && pending.empty())
            return std::nullopt;
    }
}

// The write's result is dropped, so a failure shows only as an expected line that never comes.
void guest::say(const std::string &line) {
    std::string text = line + "\n";
    (void)!::write(qemu.input(), text.data(), text.size());
}

// Gives the number from the guest's "end" line, or -1 when none came in time or it does not start
// with a number. QEMU is gone afterwards in either case, while the collected lines stay available.
int guest::finish(int seconds) {
    std::optional<std::string> status = expect("end", seconds);
    qemu.signal(SIGKILL); // the guest powers off on its own; this ends one that hangs
    qemu.wait();
    if (!status) return -1;
    try {
        return std::stoi(*status);
    } catch (...) {
        return -1;
    }
}

std::vector<std::string> guest::tagged(const std::string &tag) {
    std::vector<std::string> found;
    std::lock_guard<std::mutex> hold(lock);
    for (const std::string &line : all) {
        size_t at = line.find("@@" + tag + " ");
        // The 3 covers "@@" and the space: for the tag "rate", "x @@rate 12" matches at 2, and 2 +
        // 4 + 3 = 9 is where "12" starts. Nothing is consumed, so this can be called repeatedly.
        if (at != std::string::npos) found.push_back(line.substr(at + tag.size() + 3));
    }
    return found;
}

std::string guest::console() {
    std::string text;
    std::lock_guard<std::mutex> hold(lock);
    for (const std::string &line : all) text += line + "\n";
    return text;
}

// Sends one command and returns the first line with a result or an error, dropping the events QEMU
// sends in between; "" on failure or after 30 seconds. Replies are told apart only by their order,
// so commands must not overlap.
std::string guest::monitor(const std::string &command) {
    if (qmp < 0 || !sendall(qmp, command + "\n")) return "";
    auto until = steady::now() + std::chrono::seconds(30);
    for (;;) {
        size_t end;
        while ((end = qmpbuffer.find('\n')) != std::string::npos) {
            std::string line = qmpbuffer.substr(0, end);
            // What follows the line stays in qmpbuffer for the next pass or call, as one read may
            // bring several lines or part of one.
            qmpbuffer.erase(0, end + 1);
            if (line.find("\"return\"") != std::string::npos ||
                line.find("\"error\"") != std::string::npos)
                return line;
        }
        // Worked out anew on each pass, so a stream of events cannot stretch the limit.
        int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(until - steady::now())
                       .count();
        pollfd p{qmp, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, left) <= 0) return "";
        char chunk[4096];
        ssize_t n = ::read(qmp, chunk, sizeof chunk);
        if (n <= 0) return "";
        qmpbuffer.append(chunk, (size_t)n);
    }
}

std::unique_ptr<socketlink> socketlink::attach(const fs::path &path, int waitms) {
    int fd = connectunix(path, waitms);
    if (fd < 0) return nullptr;
    return std::unique_ptr<socketlink>(new socketlink(fd, true));
}

// Opens a terminal pair, keeps the master side and hands out the slave's name, which can serve as
// a machine's uarttty.
std::unique_ptr<socketlink> socketlink::pseudoterminal(std::string &slave) {
    int fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 || grantpt(fd) != 0 || unlockpt(fd) != 0 || !ptsname(fd)) {
        if (fd >= 0) ::close(fd);
        return nullptr;
    }
    slave = ptsname(fd);
    termios t{};
    if (tcgetattr(fd, &t) == 0) {
        // Raw mode turns off echo and the translation of line ends and control characters, which
        // would alter binary data.
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
    }
    return std::unique_ptr<socketlink>(new socketlink(fd, false));
}

socketlink::~socketlink() {
    // Bytes from put() may still be waiting in out; they are sent before the descriptor closes.
    flush();
    ::close(fd);
}

// Only collects the byte, so the result is always true; a failed write shows in flush() or in the
// next get().
bool socketlink::put(uint8_t byte) {
    out.push_back(byte);
    return true;
}

bool socketlink::flush() {
    size_t done = 0;
    while (done < out.size()) {
        // send works on sockets only, so the pseudoterminal needs write.
        ssize_t n = issocket ? ::send(fd, out.data() + done, out.size() - done, MSG_NOSIGNAL)
                             : ::write(fd, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += (size_t)n;
    }
    bool all = done == out.size();
    // Emptied after a failure too: unsent bytes are dropped, not sent again with the next flush.
    out.clear();
    return all;
}

bool socketlink::get(uint8_t &byte, int timeoutms) {
    // The far side may be waiting for the collected bytes before it answers, so they go out before
    // any wait.
    if (!flush()) return false;
    // The timeout applies only when the buffer is used up; one read may bring many bytes, which
    // later calls return without waiting. An interrupted poll starts again with the full timeout.
    if (inat == inlen) {
        pollfd p{fd, POLLIN, 0};
        int ready;
        do ready = ::poll(&p, 1, timeoutms);
        while (ready < 0 && errno == EINTR);
        if (ready <= 0) return false;
        ssize_t n = ::read(fd, in, sizeof in);
        if (n <= 0) return false;
        inat = 0;
        inlen = (size_t)n;
    }
    byte = in[inat++];
    return true;
}

// Sends what is collected, then drops the buffered input and whatever can be read at this moment.
// Bytes that arrive later are not affected. A hangup without data, or the end of the stream, also
// ends the loop.
void socketlink::discard() {
    flush();
    inat = inlen = 0;
    uint8_t chunk[256];
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) && ::read(fd, chunk, sizeof chunk) > 0) {
    }
}

} // namespace vmrig
