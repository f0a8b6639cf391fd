// The simulated parallel port: the three registers of a port in a shared file that the
// server maps through its test port library (libinpout32.so built from simport-inpout32.cpp)
// and the C64 stand-in maps as the C64's end of the cable. The file is named by the
// environment variable TAMARIND_SIMPORT and is set up by the stand-in before the server
// starts.
//
// What the server reads: the data register as last written; the status register as the
// C64 drives it; the control register as last written with the bits the C64 pulls up
// (a wired OR, as on the control-only cable). Beside the registers the file counts the
// server's accesses, keeps its last writes, and catches every falling edge of data bit 7,
// as an edge-triggered input of the C64 would catch the nibble cable's strobe.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace sim {

constexpr const char *SIMPORT_VARIABLE = "TAMARIND_SIMPORT";
constexpr uint32_t SIMPORT_MAGIC = 0x54504C31; // "TPL1"
constexpr uint32_t SIMPORT_WRITELOG = 1 << 16; // the server's last writes kept

struct simregisters {
    uint32_t magic;
    uint16_t base; // the port's base address
    std::atomic<uint8_t> data;
    std::atomic<uint8_t> status;
    std::atomic<uint8_t> control;
    std::atomic<uint8_t> controlpull; // control bits the C64 pulls to 1
    std::atomic<uint64_t> strobes;    // falling edges of data bit 7
    std::atomic<uint64_t> reads;      // counted before the register is read
    std::atomic<uint64_t> writes;     // counted after the register is written
    std::atomic<uint64_t> stray;      // accesses outside base..base+2
    // Write n (from 0) is writelog[n % SIMPORT_WRITELOG]: register offset << 8 | value.
    std::atomic<uint16_t> writelog[SIMPORT_WRITELOG];
};
static_assert(std::atomic<uint64_t>::is_always_lock_free, "the counters are shared");

// The registers of the port file at path, mapped for the life of the process. create
// makes (or resets) the file for a port at base, with the given status and no pulled
// bits; otherwise the file must exist. nullptr with a reason in error when it fails.
simregisters *mapsimport(const std::string &path, bool create, uint16_t base, uint8_t status,
                         std::string &error);

// The platform's part: maps size bytes of the file at path for reading and writing, shared
// with every other process that maps it (create makes the file or sets its size first).
// nullptr with a reason in error when that fails.
void *mapsimportfile(const std::string &path, bool create, size_t size, std::string &error);
void unmapsimportfile(void *map, size_t size);

// The server's write n as (offset << 8 | value), for tests.
inline uint16_t simwrite(const simregisters &r, uint64_t n) {
    return r.writelog[n % SIMPORT_WRITELOG].load();
}

} // namespace sim
