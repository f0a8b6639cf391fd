// tamarind-usb-bench: tamarind-usb on the simulated adapter against bare references in the
// same run, as ratios of wall-clock times.
//
// Loads and saves: 1 MiB through tamarind-usb, and the same bytes through tamarind-usb-bare
// (bench/usbbare.cpp), which takes the same requests of the C64 stand-in, reads or writes
// the host file with one system call per block and moves the blocks through the same
// adapter library in the same chunks, over the same kind of socket to the same stand-in.
// Both run at once, pinned to one processor, the stand-in on another; the rounds
// alternate between them (which goes first alternates too), so whatever else the machine
// does falls on both alike. Each round's figure is the bare time over the server's; the
// median and the lowest round are reported.
//
// Idle: tamarind-usb with no stand-in attached, beside tamarind-usb-bare polling the same
// adapter for a byte with the same read limit of 100 ms, each measured alone while the
// other is stopped, in turn: processor time and wake-ups (context switches) from the
// kernel's accounting.
#include "bench/bench.h"
#include "peer/stream.h"
#include "peer/tasks.h"
#include "peer/usblink.h"
#include "wire/usbwire.h"
#include "tests/support/support.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace bench;
constexpr int ROUNDS = 21;
constexpr size_t SIZE = 1 << 20;
constexpr uint32_t BLOCK = 65536, WRITEBLOCK = 65535; // what the stand-in's tasks use
constexpr int WAITMS = 5000;
constexpr double IDLESETTLE = 1.5, IDLESWITCH = 0.3, IDLEMEASURE = 2.5; // seconds
constexpr int IDLEINTERVALS = 6;

testsupport::childsetup setupof(const testsupport::tempdir &dir, const std::string &program,
                                const std::string &name, std::vector<std::string> args = {}) {
    std::filesystem::create_directories(dir.path / name);
    testsupport::childsetup setup;
    setup.program = program;
    setup.args = std::move(args);
    setup.dir = dir.path / name;
    setup.errfile = dir.path / (name + ".stderr");
    setup.env = {{usbwire::SOCKETVARIABLE, (dir.path / (name + ".socket")).string()},
                 {"LD_LIBRARY_PATH", BENCH_ADAPTERDIR},
                 {"DISPLAY", std::nullopt},
                 {"WAYLAND_DISPLAY", std::nullopt}};
    return setup;
}

std::unique_ptr<peer::usblink> attach(const testsupport::tempdir &dir, const std::string &name) {
    std::string error;
    auto link = peer::usblink::attach((dir.path / (name + ".socket")).string(), WAITMS, error);
    if (!link) throw std::runtime_error(error);
    return link;
}

// The stand-in's side of the bare requests (bench/usbbare.cpp), through the same raw
// byte calls that its requester sends and takes every byte of the server's requests with.
class barerequester {
  public:
    explicit barerequester(peer::usblink &link) : raw(link, false, WAITMS) {}

    void request(uint8_t command, uint8_t channel, uint16_t n) {
        const uint8_t bytes[5] = {command, channel, (uint8_t)n, (uint8_t)(n >> 8), 0};
        raw.rawsend(bytes);
    }
    void answered(const char *what) {
        uint8_t b;
        if (!raw.rawget(b)) throw std::runtime_error("the bare copy does not answer");
        if (b != 0) throw std::runtime_error(std::string("the bare copy refused ") + what);
    }

    void load(std::vector<uint8_t> &data) {
        data.clear();
        request('O', 0, 0);
        answered("the open");
        while (data.size() < SIZE) {
            uint32_t n = (uint32_t)std::min<size_t>(BLOCK, SIZE - data.size());
            request('R', 0, (uint16_t)n);
            std::vector<uint8_t> block(n);
            for (uint32_t i = 0; i < n; i++)
                if (!raw.rawget(block[i])) throw std::runtime_error("the bare copy stalled");
            data.insert(data.end(), block.begin(), block.end());
        }
        request('C', 0, 0);
        answered("the close");
    }
    void save(const std::vector<uint8_t> &data, uint16_t number) {
        request('O', 1, number);
        answered("the open");
        for (size_t at = 0; at < data.size(); at += WRITEBLOCK) {
            uint16_t n = (uint16_t)std::min<size_t>(WRITEBLOCK, data.size() - at);
            std::vector<uint8_t> block(data.begin() + (long)at, data.begin() + (long)(at + n));
            request('W', 1, n);
            answered("a write");
            raw.rawsend(block);
            answered("a write's data");
        }
        request('C', 1, 0);
        answered("the close");
    }

  private:
    peer::streamrequester raw;
};

double callsperkib(peer::usblink &link) {
    double calls = (double)link.calls().size();
    link.clearcalls();
    return calls / (SIZE / 1024.0);
}

struct transfers {
    std::vector<double> load, save;           // seconds per round
    std::vector<double> loadcalls, savecalls; // library calls per KiB
};

void stop(testsupport::child &proc) {
    proc.signal(SIGTERM);
    proc.wait();
}

std::string percents(const std::vector<double> &v) {
    return format("median %.2f, lowest %.2f", median(v), *std::min_element(v.begin(), v.end()));
}

int loadsandsaves(const testsupport::tempdir &dir, const std::vector<int> &cpus) {
    std::vector<uint8_t> data(SIZE);
    for (size_t i = 0; i < SIZE; i++) data[i] = (uint8_t)(i * 7 + i / 251);
    bool pinned = cpus.size() >= 2;
    // The two programs inherit the processor the main thread has when they start; the
    // stand-in's threads the one it has when it attaches.
    if (pinned) pinthread(cpus.back());
    testsupport::childsetup serversetup = setupof(dir, BENCH_SERVER, "server");
    testsupport::writefile(serversetup.dir / "data.prg", data);
    testsupport::child server(serversetup);
    testsupport::childsetup baresetup = setupof(dir, BENCH_BARE, "bare", {"serve"});
    testsupport::writefile(baresetup.dir / "data.prg", data);
    testsupport::child bare(baresetup);
    if (pinned) pinthread(cpus[cpus.size() - 2]);
    auto serverlink = attach(dir, "server");
    auto barelink = attach(dir, "bare");
    peer::streamrequester r(*serverlink, false, WAITMS);
    barerequester b(*barelink);

    transfers s, t;
    std::vector<uint8_t> loaded;
    auto serverload = [&] {
        serverlink->clearcalls();
        double start = now();
        std::string failed = peer::loadfile(r, "DATA", loaded);
        double took = now() - start;
        if (!failed.empty() || loaded != data) throw std::runtime_error("load: " + failed);
        s.loadcalls.push_back(callsperkib(*serverlink));
        return took;
    };
    auto bareload = [&] {
        barelink->clearcalls();
        double start = now();
        b.load(loaded);
        double took = now() - start;
        if (loaded != data) throw std::runtime_error("the bare load came back different");
        t.loadcalls.push_back(callsperkib(*barelink));
        return took;
    };
    auto serversave = [&](int round) {
        serverlink->clearcalls();
        double start = now();
        std::string failed = peer::savefile(r, "COPY" + std::to_string(round), data);
        double took = now() - start;
        if (!failed.empty()) throw std::runtime_error("save: " + failed);
        s.savecalls.push_back(callsperkib(*serverlink));
        std::filesystem::path copy = serversetup.dir / ("copy" + std::to_string(round) + ",prg");
        if (std::filesystem::file_size(copy) != SIZE) throw std::runtime_error("save: short");
        std::filesystem::remove(copy);
        return took;
    };
    auto baresave = [&](int round) {
        barelink->clearcalls();
        double start = now();
        b.save(data, (uint16_t)round);
        double took = now() - start;
        t.savecalls.push_back(callsperkib(*barelink));
        std::filesystem::path copy = baresetup.dir / ("copy" + std::to_string(round) + ".prg");
        if (std::filesystem::file_size(copy) != SIZE) throw std::runtime_error("bare save: short");
        std::filesystem::remove(copy);
        return took;
    };

    // One round of each first, unmeasured: the page cache, the sockets' buffers.
    serverload();
    bareload();
    serversave(ROUNDS);
    baresave(ROUNDS);
    s = t = transfers{};
    std::vector<double> loadratio, saveratio;
    for (int round = 0; round < ROUNDS; round++) {
        double sl, bl, ss, bs;
        if (round % 2) {
            sl = serverload();
            bl = bareload();
            ss = serversave(round);
            bs = baresave(round);
        } else {
            bl = bareload();
            sl = serverload();
            bs = baresave(round);
            ss = serversave(round);
        }
        s.load.push_back(sl);
        t.load.push_back(bl);
        s.save.push_back(ss);
        t.save.push_back(bs);
        loadratio.push_back(bl / sl);
        saveratio.push_back(bs / ss);
    }
    serverlink.reset();
    barelink.reset();
    stop(server);
    stop(bare);

    const char *how = pinned ? "" : "; not pinned";
    report("USB 1 MiB load, tamarind-usb / bare copy",
           format("%s (%.0f MB/s over %.0f MB/s, %.2f library calls/KiB over %.2f%s)",
                  percents(loadratio).c_str(), SIZE / median(s.load) / 1e6,
                  SIZE / median(t.load) / 1e6, median(s.loadcalls), median(t.loadcalls), how),
           ">= 0.9");
    report("USB 1 MiB save, tamarind-usb / bare copy",
           format("%s (%.0f MB/s over %.0f MB/s, %.2f library calls/KiB over %.2f%s)",
                  percents(saveratio).c_str(), SIZE / median(s.save) / 1e6,
                  SIZE / median(t.save) / 1e6, median(s.savecalls), median(t.savecalls), how),
           ">= 0.9");
    return 0;
}

// One of the two idles alone while the other is stopped, for the same seconds each, in
// turn: two periodic programs on one processor would otherwise share its wake-ups, and
// which of them finds it cold depends on how their periods happen to fall.
struct idleshare {
    double cpu = 0, wall = 0;
    long wakeups = 0;
};

void idlealone(testsupport::child &measured, testsupport::child &stopped, idleshare &share,
               std::vector<double> &shares) {
    stopped.signal(SIGSTOP);
    measured.signal(SIGCONT);
    std::this_thread::sleep_for(std::chrono::duration<double>(IDLESWITCH));
    usage u0 = processusage(measured.pid());
    double start = now();
    std::this_thread::sleep_for(std::chrono::duration<double>(IDLEMEASURE));
    usage u1 = processusage(measured.pid());
    double wall = now() - start;
    share.cpu += u1.cpuseconds - u0.cpuseconds;
    share.wall += wall;
    share.wakeups += u1.wakeups - u0.wakeups;
    shares.push_back((u1.cpuseconds - u0.cpuseconds) / wall);
}

int idle(const testsupport::tempdir &dir, const std::vector<int> &cpus) {
    if (cpus.size() >= 2) pinthread(cpus.back());
    testsupport::child server(setupof(dir, BENCH_SERVER, "idleserver"));
    testsupport::child bare(setupof(dir, BENCH_BARE, "idlebare", {"idle"}));
    if (cpus.size() >= 2) pinthread(cpus[cpus.size() - 2]);
    std::this_thread::sleep_for(std::chrono::duration<double>(IDLESETTLE));
    idleshare s, b;
    std::vector<double> servershares, bareshares, ratios;
    for (int i = 0; i < IDLEINTERVALS; i++) {
        if (i % 2) {
            idlealone(bare, server, b, bareshares);
            idlealone(server, bare, s, servershares);
        } else {
            idlealone(server, bare, s, servershares);
            idlealone(bare, server, b, bareshares);
        }
        if (bareshares.back() > 0) ratios.push_back(servershares.back() / bareshares.back());
    }
    server.signal(SIGCONT);
    bare.signal(SIGCONT);
    if (!server.running() || !bare.running()) throw std::runtime_error("an idle program ended");
    stop(server);
    stop(bare);
    double serverload = s.cpu / s.wall, bareload = b.cpu / b.wall;
    report("USB idle, tamarind-usb / bare 100 ms poll",
           format("median %.2fx, intervals %.2fx to %.2fx (all: %.4f %% over %.4f %% of a "
                  "processor, %.2fx)",
                  median(ratios),
                  ratios.empty() ? 0.0 : *std::min_element(ratios.begin(), ratios.end()),
                  ratios.empty() ? 0.0 : *std::max_element(ratios.begin(), ratios.end()),
                  serverload * 100, bareload * 100, bareload > 0 ? serverload / bareload : 0.0),
           "<= 1.1x");
    report("USB idle wake-ups, tamarind-usb / bare poll",
           format("%.1f/s over %.1f/s", s.wakeups / s.wall, b.wakeups / b.wall),
           "no wake-up but the poll");
    return 0;
}

} // namespace

int main() {
    try {
        testsupport::tempdir dir("tamarind-usb-bench");
        std::vector<int> cpus = allowedcpus();
        return loadsandsaves(dir, cpus) | idle(dir, cpus);
    } catch (const std::exception &e) {
        fprintf(stderr, "tamarind-usb-bench: %s\n", e.what());
        return 1;
    }
}
