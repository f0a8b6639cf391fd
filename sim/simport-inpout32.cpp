// libinpout32 for tests: Inp32 and Out32 on the simulated port of wire/simport.h instead
// of a real one. The file is mapped on the first call; without it the call says why and
// ends the process with status 1, as the real library does for a port it cannot reach.
//
// The C64 at the port's far end is another process on the same machine, which may have to
// share a processor with the server. Reads that keep finding a register as it was are the
// server waiting for the C64, so every 64th of them in a row gives the processor up for a
// moment: on a processor of its own that costs a system call, on a shared one it lets the
// C64 take its turn now instead of at the end of the server's time slice.
#include "link/parallel/inpout32/inpout32.h"
#include "wire/simport.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

enum { SIM_DATA = 0, SIM_STATUS = 1, SIM_CONTROL = 2, SIM_STROBE = 0x80 };
// Reads that find a register unchanged before the server gives the processor up once.
constexpr unsigned UNCHANGED_READS = 64;

sim::simregisters *registers() {
    static sim::simregisters *r;
    static std::once_flag mapped;
    std::call_once(mapped, [] {
        const char *path = getenv(sim::SIMPORT_VARIABLE);
        std::string error = "the variable is not set";
        if (path) r = sim::mapsimport(path, false, 0, 0, error);
        if (!r) {
            fprintf(stderr, "libinpout32 (simulated): no port file in %s: %s\n",
                    sim::SIMPORT_VARIABLE, error.c_str());
            exit(1);
        }
    });
    return r;
}

} // namespace

extern "C" {

short PORTLIBRARY_CALL Inp32(short port) {
    sim::simregisters &r = *registers();
    int offset = (uint16_t)port - r.base;
    r.reads.fetch_add(1);
    uint8_t value;
    switch (offset) {
    case SIM_DATA: value = r.data.load(); break;
    case SIM_STATUS: value = r.status.load(); break;
    case SIM_CONTROL: value = (uint8_t)(r.control.load() | r.controlpull.load()); break;
    default: r.stray.fetch_add(1); return 0xFF;
    }
    // What each register read last in this thread, and how many reads in a row found it.
    thread_local int last[3] = {-1, -1, -1};
    thread_local unsigned same[3];
    if (last[offset] != value) {
        last[offset] = value;
        same[offset] = 0;
    } else if (++same[offset] % UNCHANGED_READS == 0) {
        std::this_thread::yield();
    }
    return value;
}

void PORTLIBRARY_CALL Out32(short port, short value) {
    sim::simregisters &r = *registers();
    int offset = (uint16_t)port - r.base;
    uint8_t v = (uint8_t)value;
    switch (offset) {
    case SIM_DATA:
        if (r.data.exchange(v) & ~v & SIM_STROBE) r.strobes.fetch_add(1);
        break;
    case SIM_CONTROL: r.control.store(v); break;
    case SIM_STATUS: break; // inputs only
    default: r.stray.fetch_add(1); return;
    }
    uint64_t n = r.writes.load();
    r.writelog[n % sim::SIMPORT_WRITELOG].store((uint16_t)(offset << 8 | v));
    r.writes.store(n + 1);
}
}
