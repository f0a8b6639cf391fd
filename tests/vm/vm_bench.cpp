// tamarind-vm-bench: the USB link through the production adapter library in the virtual
// machine, beside a bare libftdi1 program on the same emulated adapter in the same guest
// and the same run (tests/vm/bareftdi.cpp, the case tests/vm/guest/cases/usb-bench.sh).
//   tamarind-vm-bench [SIZE_KIB [ROUNDS]]     (default 1024 KiB, 2 rounds)
// Each round: the bare program's idle polls, tamarind-usb idle, a save and a load of
// SIZE bytes through it, then the bare program's copy of the same bytes in the same
// chunks (the server's writes of a load reply, the stand-in's write blocks). The figures
// are the best round's rates and the idle costs over all rounds; the point is the ratio:
// an emulated machine's absolute speed means little.
#include "tests/vm/rig.h"

#include "peer/stream.h"
#include "peer/tasks.h"
#include "tests/support/support.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

using steady = std::chrono::steady_clock;

enum {
    WRITECHUNK = 32768, // the server sends a 65536-byte reply in two writes of the library
    READCHUNK = 65535,  // the stand-in's largest write block, one library read in the server
    IDLESECONDS = 10,
    WAITMS = 60000 // for any one byte: the emulated machine is slow, not stuck
};

double seconds(steady::time_point from) {
    return std::chrono::duration<double>(steady::now() - from).count();
}

struct idle {
    long wakeups = 0;
    long cpuus = 0;
    double seconds = 0;
    void add(const std::string &line) {
        long w, c;
        double s;
        if (sscanf(line.c_str(), "%ld %ld %lf", &w, &c, &s) != 3)
            throw std::runtime_error("an idle line without its figures: " + line);
        wakeups += w;
        cpuus += c;
        seconds += s;
    }
    double persecond() const { return wakeups / seconds; }
    double percent() const { return cpuus / 1e4 / seconds; }
};

std::string expect(vmrig::guest &vm, const std::string &tag, int waits = 300) {
    std::optional<std::string> line = vm.expect(tag, waits);
    if (!line) throw std::runtime_error("the guest did not say " + tag + "\n" + vm.console());
    return *line;
}

} // namespace

int main(int argc, char **argv) {
    try {
        const size_t size = (argc > 1 ? (size_t)atol(argv[1]) : 1024) * 1024;
        const int rounds = argc > 2 ? atoi(argv[2]) : 2;
        if (size == 0 || rounds <= 0) {
            fprintf(stderr, "usage: tamarind-vm-bench [SIZE_KIB [ROUNDS]]\n");
            return 2;
        }
        vmrig::guest vm;
        vmrig::machine m;
        m.usbadapter = true;
        std::string why = vm.boot("usb-bench", m);
        if (!why.empty()) throw std::runtime_error("no guest: " + why);
        printf("guest up in %.1f s (%s); %zu bytes, %d rounds\n", vm.boottime(), vm.accel(), size,
               rounds);
        vm.say(std::to_string(rounds) + " " + std::to_string(size) + " " +
               std::to_string(WRITECHUNK) + " " + std::to_string(READCHUNK) + " " +
               std::to_string(IDLESECONDS));
        std::vector<uint8_t> data = testsupport::pattern(size);
        idle bareidle, serveridle;
        double bareload = 0, baresave = 0, serverload = 0, serversave = 0;
        peer::bytelink &link = vm.adapter();
        for (int round = 0; round < rounds; round++) {
            expect(vm, "bare ready");
            bareidle.add(expect(vm, "idle"));

            expect(vm, "ready");
            serveridle.add(expect(vm, "idle"));
            expect(vm, "serve");
            link.discard();
            {
                peer::streamrequester r(link, false, WAITMS);
                const std::string name = "BENCH" + std::to_string(round);
                auto start = steady::now();
                std::string failed = peer::savefile(r, name, data);
                double took = seconds(start);
                if (!failed.empty()) throw std::runtime_error("save: " + failed);
                serversave = std::max(serversave, size / took);
                std::vector<uint8_t> loaded;
                start = steady::now();
                failed = peer::loadfile(r, name, loaded);
                took = seconds(start);
                if (!failed.empty() || loaded != data) throw std::runtime_error("load: " + failed);
                serverload = std::max(serverload, size / took);
            }
            vm.say("done");
            if (expect(vm, "exit") != "0") throw std::runtime_error("tamarind-usb failed");

            expect(vm, "bare ready");
            link.discard();
            uint8_t b = 0;
            auto start = steady::now();
            link.put(1);
            for (size_t i = 0; i < size; i++)
                if (!link.get(b, WAITMS)) throw std::runtime_error("the bare load stalled");
            bareload = std::max(bareload, size / seconds(start));
            start = steady::now();
            for (size_t i = 0; i < size; i++) link.put(data[i]);
            if (!link.get(b, WAITMS)) throw std::runtime_error("the bare save stalled");
            baresave = std::max(baresave, size / seconds(start));
            if (expect(vm, "bare exit") != "0") throw std::runtime_error("the bare copy failed");
        }
        vm.finish(60);
        printf("bare libftdi1 copy:  load %7.1f KB/s   save %7.1f KB/s\n", bareload / 1e3,
               baresave / 1e3);
        printf("tamarind-usb:        load %7.1f KB/s   save %7.1f KB/s\n", serverload / 1e3,
               serversave / 1e3);
        printf("ratio:               load %7.2f        save %7.2f\n", serverload / bareload,
               serversave / baresave);
        printf("idle, bare poll every 100 ms: %.1f wake-ups/s, %.3f %% CPU\n", bareidle.persecond(),
               bareidle.percent());
        printf("idle, tamarind-usb:           %.1f wake-ups/s, %.3f %% CPU\n",
               serveridle.persecond(), serveridle.percent());
        printf("idle ratio:                   wake-ups %.2fx, CPU %.2fx\n",
               serveridle.persecond() / bareidle.persecond(),
               serveridle.percent() / bareidle.percent());
        return 0;
    } catch (const std::exception &e) {
        fprintf(stderr, "tamarind-vm-bench: %s\n", e.what());
        return 1;
    }
}
