// What tamarind-serial costs while it idles on a pseudo-terminal: processor time as a
// share of one processor, and wake-ups per second, first with the other side open and
// silent, then with it closed (the cable pulled).
#include "bench/bench.h"
#include "tests/support/support.h"

#include <chrono>
#include <climits>
#include <csignal>
#include <pty.h>
#include <stdexcept>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace bench {
namespace {

constexpr double SETTLE = 1.0;  // seconds before each measurement
constexpr double MEASURE = 5.0; // seconds measured

// Waits until the server has set the line up; false when it ended or took too long.
bool configured(int slave, testsupport::child &server) {
    for (int i = 0; i < 2000; i++) {
        termios t;
        if (tcgetattr(slave, &t) == 0 && cfgetospeed(&t) == B115200 && !(t.c_lflag & ICANON))
            return true;
        if (!server.running()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

void idlefigure(const char *name, pid_t pid) {
    std::this_thread::sleep_for(std::chrono::duration<double>(SETTLE));
    usage before = processusage(pid);
    double start = now();
    std::this_thread::sleep_for(std::chrono::duration<double>(MEASURE));
    usage after = processusage(pid);
    double wall = now() - start;
    double share = (after.cpuseconds - before.cpuseconds) / wall;
    report(name,
           format("%.4f %% of a processor (%.6f s in %.1f s), %.1f wake-ups/s", share * 100,
                  after.cpuseconds - before.cpuseconds, wall,
                  (after.wakeups - before.wakeups) / wall),
           "<= 0.05 %, no periodic wake-up");
}

} // namespace

int serialidle() {
    testsupport::tempdir dir{"tamarind-bench"};
    int master = -1, slave = -1;
    char path[PATH_MAX];
    if (openpty(&master, &slave, path, nullptr, nullptr) != 0) {
        fprintf(stderr, "serial idle: no pseudo-terminal\n");
        return 1;
    }
    testsupport::childsetup setup;
    setup.program = TAMARIND_SERIAL;
    setup.args = {"-d", path};
    setup.dir = dir.path;
    setup.errfile = dir.path / "stderr";
    setup.env = {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}};
    setup.ownsession = true;
    testsupport::child server(setup);
    if (!configured(slave, server)) {
        fprintf(stderr, "serial idle: the server did not set the line up\n");
        close(master);
        close(slave);
        return 1;
    }
    idlefigure("serial idle, other side open and silent", server.pid());
    close(master);
    idlefigure("serial idle, other side closed", server.pid());
    server.signal(SIGTERM);
    int status = server.wait();
    close(slave);
    if (status != 0) {
        fprintf(stderr, "serial idle: the server ended with status %d\n", status);
        return 1;
    }
    return 0;
}

} // namespace bench
