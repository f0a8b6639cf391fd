// The instructions tamarind-serial runs in user space for every byte of a 64 KiB load,
// counted by valgrind's callgrind, beside a bare byte link that writes the same bytes one
// write call each. Each is counted for one load and for three; the difference over the
// 2 x 65536 bytes between them leaves start-up and shutdown out.
#include "bench/bench.h"
#include "peer/serialport.h"
#include "peer/stream.h"
#include "peer/tasks.h"
#include "tests/support/support.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace bench {
namespace {

namespace fs = std::filesystem;
// Bytes in one load, and the unit in which the bare writer's counts are given.
constexpr long LOAD = 65536;

// Runs a harmless command and goes by its exit status, so that a missing tool gives a "not
// measured" line instead of an exception halfway through.
bool havevalgrind() {
    testsupport::childsetup setup;
    setup.program = "valgrind";
    setup.args = {"--version"};
    setup.outfile = "/dev/null";
    setup.errfile = "/dev/null";
    testsupport::child c(setup);
    return c.wait() == 0;
}

// The instructions callgrind counted, from its output file.
double totals(const fs::path &out) {
    std::ifstream in(out);
    std::string line;
    // The first matching line wins. Conversion starts after the colon and stops at the first
    // character that is not part of a number, so "summary: 1234" gives 1234.
    while (std::getline(in, line))
        if (line.starts_with("summary:") || line.starts_with("totals:"))
            return std::stod(line.substr(line.find(':') + 1));
    throw std::runtime_error("no count in " + out.string());
}

testsupport::childsetup counted(const fs::path &dir, const fs::path &out,
                                std::vector<std::string> command) {
    testsupport::childsetup setup;
    setup.program = "valgrind";
    setup.args = {"--tool=callgrind", "--callgrind-out-file=" + out.string()};
    // The command has to follow valgrind's own options: whatever comes after the program's name is
    // passed to that program.
    setup.args.insert(setup.args.end(), command.begin(), command.end());
    setup.dir = dir;
    setup.outfile = dir / "stdout";
    setup.errfile = dir / "stderr";
    setup.env = {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}};
    setup.ownsession = true;
    return setup;
}

// The server's instructions for loads of the 64 KiB file big.prg, one after another.
double serverrun(int loads) {
    testsupport::tempdir dir{"tamarind-bench"};
    testsupport::writefile(dir.path / "big.prg", std::string(LOAD, '\xA5'));
    int master = -1, slave = -1;
    char path[PATH_MAX];
    if (openpty(&master, &slave, path, nullptr, nullptr) != 0)
        throw std::runtime_error("no pseudo-terminal");
    fs::path out = dir.path / "callgrind.out";
    testsupport::child server(counted(dir.path, out, {TAMARIND_SERIAL, "-d", path}));
    bool ready = false;
    // At least 30 seconds of waiting (6000 times 5 ms), since start-up under callgrind is slow;
    // the loop ends early if the server exits.
    for (int i = 0; i < 6000 && !ready && server.running(); i++) {
        termios t;
        // Non-canonical mode at 115200 is the sign that the server has configured the terminal.
        // Requests sent earlier would still pass through the line discipline's editing and echo.
        ready = tcgetattr(slave, &t) == 0 && cfgetospeed(&t) == B115200 && !(t.c_lflag & ICANON);
        if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!ready) throw std::runtime_error("the counted server did not set the line up");
    std::string error;
    auto link = peer::serialpeeronfd(master, error);
    if (!link) throw std::runtime_error(error);
    {
        peer::streamrequester r(*link, false, 10000);
        for (int i = 0; i < loads; i++) {
            std::vector<uint8_t> data;
            error = peer::loadfile(r, "BIG", data);
            if (!error.empty()) throw std::runtime_error("load: " + error);
            // Only the length is checked here; a short load would make the division by bytes in
            // serialload wrong.
            if (data.size() != LOAD) throw std::runtime_error("load of the wrong size");
        }
    }
    // callgrind writes its totals when the program exits, so the server must be ended and waited
    // for before the output file is read.
    server.signal(SIGTERM);
    int status = server.wait();
    close(slave);
    if (status != 0)
        throw std::runtime_error("the counted server ended with " + std::to_string(status));
    return totals(out);
}

// The bare link's instructions for count bytes written to a pseudo-terminal.
double barerun(long count) {
    // Resolved to a real path here, because in the child "/proc/self/exe" would name the child's
    // own executable.
    std::string self = fs::read_symlink("/proc/self/exe").string();
    testsupport::tempdir dir{"tamarind-bench"};
    int master = -1, slave = -1;
    char path[PATH_MAX];
    if (openpty(&master, &slave, path, nullptr, nullptr) != 0)
        throw std::runtime_error("no pseudo-terminal");
    // The settings belong to the terminal, not to this descriptor, so they also hold for the
    // writer, which opens the same device by path. Keeping slave open preserves them until then.
    termios t;
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    std::atomic<bool> done{false};
    // Drains the master side, since the writer would block for good once the terminal's buffer was
    // full. The 50 ms poll timeout lets the thread notice done even when no more bytes arrive.
    std::thread reader([&] {
        uint8_t b[4096];
        while (!done) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 50) > 0 && read(master, b, sizeof b) <= 0) return;
        }
    });
    fs::path out = dir.path / "callgrind.out";
    testsupport::child writer(
        counted(dir.path, out, {self, "--byte-writer", path, std::to_string(count)}));
    int status = writer.wait();
    // The flag is set only after the writer has ended, and the thread is joined before master is
    // closed, so it never polls a closed descriptor.
    done = true;
    reader.join();
    close(master);
    close(slave);
    if (status != 0)
        throw std::runtime_error("the bare writer failed: " +
                                 testsupport::readfile(dir.path / "stderr"));
    return totals(out);
}

} // namespace

int bytewriter(const char *device, long count) {
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of this process.
    int fd = open(device, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return 1;
    uint8_t b = 0xA5;
    // One system call per byte is the point of the reference, so the writes must not be gathered
    // into a buffer. A failed write ends the run with status 1, which barerun turns into an
    // exception.
    for (long i = 0; i < count; i++)
        if (write(fd, &b, 1) != 1) return 1;
    close(fd);
    return 0;
}

int serialload() {
    // The line is still printed, but the 1 makes the whole benchmark exit as failed.
    if (!havevalgrind()) {
        report("serial 64 KiB load, instructions per byte", "not measured: no valgrind", "<= 100");
        return 1;
    }
    // With a fixed cost S and b instructions per byte, the runs count S + 196608b and S + 65536b;
    // their difference, 131072b, divided by 131072 gives b.
    double server = (serverrun(3) - serverrun(1)) / (2.0 * LOAD);
    double bare = (barerun(3 * LOAD) - barerun(LOAD)) / (2.0 * LOAD);
    report(
        "serial 64 KiB load, user instructions per byte",
        format("%.0f, %.1f times a bare byte link's %.0f (callgrind)", server, server / bare, bare),
        "<= 100");
    return 0;
}

} // namespace bench
