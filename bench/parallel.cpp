// tamarind-bench-parallel: a 64 KiB load and save through each cable of the simulated
// port, with the C64 stand-in at the other end: bytes per second, and the server's
// register accesses per byte beside the protocol's least (more means the server waited
// for the C64). Then the CPU time an idle server takes once its back-off has reached its
// ceiling, beside tamarind-parallel-bare (the same sleeps and one port read each) over the
// same seconds.
#include "peer/stream.h"
#include "peer/tasks.h"
#include "wire/simport.h"
#include "tests/support/parallelharness.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace paralleltest;
using steady = std::chrono::steady_clock;

namespace {

constexpr size_t SIZE = 65536;
constexpr auto IDLEWAIT = std::chrono::milliseconds(500); // past the back-off's ramp
constexpr auto IDLETIME = std::chrono::seconds(3);

// The fewest register accesses of one byte: what the server reads and writes when every
// edge of the C64 is already there at its first poll.
struct leastaccesses {
    int received, sent;
};
// Two-line: receive 8 polls + 8 data reads + 8 writes; send 2 + 7 * (poll + 2 writes) + 4
// attention reads + the last poll. Nibble: receive 2 * (poll, strobe, read, strobe); send
// 2 * (poll, 2 writes).
constexpr leastaccesses TWOLINE = {24, 28}, NIBBLE = {8, 6};

uint64_t accesses(const sim::simregisters &r) {
    return r.reads.load() + r.writes.load();
}

// The CPU time all the process's threads have used, in nanoseconds.
uint64_t cputime(pid_t pid) {
    uint64_t total = 0;
    for (auto &task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        std::ifstream in(task.path() / "schedstat");
        uint64_t ns = 0;
        if (!(in >> ns)) throw std::runtime_error("cannot read the server's CPU time");
        total += ns;
    }
    return total;
}

struct transfer {
    double seconds;
    double perbyte;
};

template <class work> transfer measure(parallelserver &s, work run) {
    uint64_t before = accesses(s.port());
    auto start = steady::now();
    std::string error = run();
    if (!error.empty()) throw std::runtime_error(error);
    double seconds = std::chrono::duration<double>(steady::now() - start).count();
    return {seconds, (double)(accesses(s.port()) - before) / SIZE};
}

} // namespace

int main() {
    try {
        std::vector<uint8_t> data(SIZE);
        for (size_t i = 0; i < SIZE; i++) data[i] = (uint8_t)(i * 131 + i / 256);
        printf("%-20s %14s %14s %9s %14s %14s %9s %9s %7s\n", "cable", "load bytes/s",
               "accesses/byte", "least", "save bytes/s", "accesses/byte", "least", "idle CPU",
               "/ bare");
        for (const cablecase &c : cables) {
            parallelserver s(c);
            testsupport::writefile(s.workdir() / "data.prg", data);
            s.start();
            testsupport::childsetup baresetup;
            baresetup.program = BENCH_PARALLELBARE;
            baresetup.args = {"0x378"};
            baresetup.env = {{sim::SIMPORT_VARIABLE, s.portfile().string()},
                             {"LD_LIBRARY_PATH", simportdir().string()}};
            testsupport::child bare(baresetup);
            peer::streamrequester r(s.c64());
            std::vector<uint8_t> loaded;
            // The first request also waits for the server to start.
            transfer load = measure(s, [&] { return peer::loadfile(r, "DATA", loaded); });
            load = measure(s, [&] { return peer::loadfile(r, "DATA", loaded); });
            if (loaded != data) throw std::runtime_error("the load came back different");
            transfer save = measure(s, [&] { return peer::savefile(r, "COPY", data); });

            std::this_thread::sleep_for(IDLEWAIT);
            uint64_t cpu = cputime(s.pid()), barecpu = cputime(bare.pid());
            auto start = steady::now();
            std::this_thread::sleep_for(IDLETIME);
            double wall = std::chrono::duration<double>(steady::now() - start).count();
            double idle = (cputime(s.pid()) - cpu) / 1e9 / wall * 100;
            double bareidle = (cputime(bare.pid()) - barecpu) / 1e9 / wall * 100;
            s.stop();
            bare.signal(SIGTERM);
            bare.wait();

            leastaccesses least = c.twoline ? TWOLINE : NIBBLE;
            printf("%-20s %14.0f %14.1f %9d %14.0f %14.1f %9d %8.3f%% %6.2fx\n", c.cable,
                   SIZE / load.seconds, load.perbyte, least.sent, SIZE / save.seconds, save.perbyte,
                   least.received, idle, bareidle > 0 ? idle / bareidle : 0.0);
        }
        printf("idle CPU goal: under 1%% of a core once the back-off has reached its ceiling, "
               "about as much as the bare loop (1.1x)\n");
        return 0;
    } catch (const std::exception &e) {
        fprintf(stderr, "tamarind-bench-parallel: %s\n", e.what());
        return 1;
    }
}
