// The C64's end of a parallel cable on the simulated port.
#include "peer/parallelport.h"
#include "peer/stream.h"

#include <chrono>
#include <stdexcept>
#include <thread>

namespace peer {

namespace {

using steady = std::chrono::steady_clock;

enum {
    NIBBLE_HANDSHAKE = 0x80,
    NIBBLE_SHIFT = 3,
    IDLE_STATUS_TWOLINE = 0xFF, // no input active: the status lines are active low
    IDLE_STATUS_NIBBLE = 0x00,  // handshake 0
    SPINS = 20000               // polls before the stand-in starts to sleep between them
};
// The longest the polls at full speed go on, however many fewer than SPINS that is (a
// sanitizer makes each poll many times slower).
constexpr auto SPINTIME = std::chrono::microseconds(100);

// Polls ready until it holds or ms milliseconds have passed: at full speed first, as the
// C64 spins on its port, then with short sleeps so a long wait does not occupy a core. A
// server that shares the processor with the stand-in gets its turn at the first sleep.
template <class condition> bool waituntil(condition ready, int ms) {
    steady::time_point start = steady::now();
    steady::time_point deadline = start + std::chrono::milliseconds(ms);
    bool spinning = true;
    for (unsigned n = 0;; n++) {
        if (ready()) return true;
        if (spinning && (n & 255) != 255) continue;
        steady::time_point now = steady::now();
        if (now >= deadline) return ready();
        spinning = spinning && n < SPINS && now - start < SPINTIME;
        if (!spinning) std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
}

} // namespace

const char NIBBLECABLE[] = "nibble";

std::vector<std::string> parallelpeer::cables() {
    std::vector<std::string> names;
    for (const wiring *w : wirings) names.push_back(w->name);
    names.push_back(NIBBLECABLE);
    return names;
}

std::unique_ptr<parallelpeer> parallelpeer::open(const std::string &cable,
                                                 const std::string &portfile, uint16_t base,
                                                 bool reset, std::string &error) {
    bool nibble = cable == NIBBLECABLE;
    const wiring *w = nibble ? nullptr : findwiring(cable.c_str());
    if (!w && !nibble) {
        error = "unknown cable " + cable;
        return nullptr;
    }
    uint8_t idle = w ? IDLE_STATUS_TWOLINE : IDLE_STATUS_NIBBLE;
    sim::simregisters *r = sim::mapsimport(portfile, false, base, idle, error);
    if (!r || reset) r = sim::mapsimport(portfile, true, base, idle, error);
    if (!r) return nullptr;
    std::unique_ptr<parallelpeer> p(new parallelpeer(*r, w));
    r->controlpull = 0;
    r->status = idle;
    return p;
}

uint8_t parallelpeer::pins() const {
    uint8_t c = regs.control.load();
    if (cable->linesport == PORT_CONTROL) c |= regs.controlpull.load();
    return c;
}

// An output is at 1 when its bits read as in the table's value for (hs, dout) = (1, 1).
bool parallelpeer::hs() const {
    uint8_t mask = cable->control[1][1] ^ cable->control[0][1];
    return (pins() & mask) == (cable->control[1][1] & mask);
}

bool parallelpeer::dout() const {
    uint8_t mask = cable->control[1][1] ^ cable->control[1][0];
    return (pins() & mask) == (cable->control[1][1] & mask);
}

void parallelpeer::setline(uint8_t line, bool on) {
    driven = on ? driven | line : driven & ~line;
}

void parallelpeer::drive() {
    uint8_t value = driven ^ cable->linesflip;
    if (cable->linesport == PORT_STATUS)
        regs.status = value;
    else
        regs.controlpull = value;
    changedat = regs.reads.load();
    unsampled = true;
}

// Two reads after a change the server has sampled it: the read that found the awaited
// edge and the one that takes the data or the attention.
bool parallelpeer::sampled() {
    uint64_t since = changedat;
    return waituntil([&] { return regs.reads.load() >= since + 2; }, bytems);
}

void parallelpeer::settle() {
    if (unsampled) sampled();
    unsampled = false;
}

void parallelpeer::beginrequest() {
    if (cable) request = true;
}

void parallelpeer::setattention(bool on) {
    if (!cable) return;
    setline(cable->atn, on);
    drive();
}

void parallelpeer::setstatus(uint8_t status) {
    regs.status = status;
}

// Waits for the server's acknowledgement of atn: its write of (hs, dout) = (0, 1) right
// after one of the idle (0, 0), from the server's write number from on. Watching the
// writes, not the lines, tells it from an output that merely stayed at (0, 1) since the
// last byte; the idle write before it, from a data bit that went out before the server
// gave a byte up.
bool parallelpeer::acknowledged(uint64_t from) {
    const uint16_t idle = (uint16_t)(PORT_CONTROL << 8 | cable->control[0][0]);
    const uint16_t ack = (uint16_t)(PORT_CONTROL << 8 | cable->control[0][1]);
    if (from == 0) from = 1;
    return waituntil(
        [&] {
            for (uint64_t n = regs.writes.load(); from < n; from++)
                if (simwrite(regs, from) == ack && simwrite(regs, from - 1) == idle) return true;
            return false;
        },
        bytems);
}

bool parallelpeer::attention() {
    if (!holding) {
        settle();
        setline(cable->din, false);
        drive();
        if (!waituntil([&] { return !hs() && !dout(); }, requestms)) return false;
        heldfrom = regs.writes.load();
        // A C64 that stopped in the middle of a byte left clk where it was: every byte
        // begins with clk at 0, and the server looks at clk only once atn is released.
        setline(cable->clk, false);
        setline(cable->atn, true);
        drive();
    }
    holding = false;
    bool ok = acknowledged(heldfrom);
    setline(cable->clk, false);
    setline(cable->din, false);
    setline(cable->atn, false);
    drive();
    return ok;
}

// Once the server has sampled atn the C64 stops clocking and keeps atn raised: the
// server gives the request up and acknowledges the attention from its idle wait, which
// begins the next request.
void parallelpeer::raiseabort() {
    heldfrom = regs.writes.load();
    setline(cable->atn, true);
}

bool parallelpeer::abortnow() {
    sampled();
    holding = true;
    return false;
}

bool parallelpeer::put(uint8_t byte) {
    if (!cable) return nibbleput(byte);
    int point = abortpoint, stop = stopsteps;
    abortpoint = stopsteps = -1;
    if (request) {
        request = false;
        if (!attention()) return false;
    }
    for (int bit = 7; bit >= 0; bit--) {
        if (stop == 7 - bit) return false;
        bool level = bit & 1;
        if (!waituntil([&] { return hs() == level; }, bytems)) return false;
        setline(cable->din, byte >> bit & 1);
        setline(cable->clk, level);
        bool abort = point >= 0 && bit == 6 - 2 * point;
        if (abort) raiseabort();
        drive();
        if (abort) return abortnow();
    }
    return true;
}

bool parallelpeer::get(uint8_t &byte, int timeoutms) {
    if (!cable) return nibbleget(byte, timeoutms);
    int point = abortpoint, stop = stopsteps;
    abortpoint = stopsteps = -1;
    settle();
    setline(cable->din, false);
    drive();
    int value = 0;
    for (int bit = 7; bit >= 0; bit--) {
        if (stop == 7 - bit) return false;
        bool level = bit & 1;
        if (!waituntil([&] { return hs() == level; }, bit == 7 ? timeoutms : bytems)) return false;
        if (dout()) value |= 1 << bit;
        setline(cable->clk, level);
        bool abort = point >= 0 && bit == 7 - 2 * point;
        if (abort) raiseabort();
        drive();
        if (abort) return abortnow();
    }
    byte = (uint8_t)value;
    return true;
}

bool parallelpeer::nibbleput(uint8_t byte) {
    int stop = stopsteps;
    stopsteps = -1;
    uint64_t seen = regs.strobes.load();
    regs.status = (uint8_t)(NIBBLE_HANDSHAKE | (byte & 0x0F) << NIBBLE_SHIFT);
    if (stop == 1) return false;
    if (!waituntil([&] { return regs.strobes.load() > seen; }, requestms)) return false;
    seen = regs.strobes.load();
    regs.status = (uint8_t)((byte >> 4) << NIBBLE_SHIFT);
    return waituntil([&] { return regs.strobes.load() > seen; }, bytems);
}

bool parallelpeer::nibbleget(uint8_t &byte, int timeoutms) {
    int stop = stopsteps;
    stopsteps = -1;
    uint64_t seen = regs.strobes.load();
    regs.status = NIBBLE_HANDSHAKE;
    if (!waituntil([&] { return regs.strobes.load() > seen; }, timeoutms)) return false;
    int low = regs.data.load() & 0x0F;
    if (stop == 1) return false;
    seen = regs.strobes.load();
    regs.status = 0x00;
    if (!waituntil([&] { return regs.strobes.load() > seen; }, bytems)) return false;
    byte = (uint8_t)(low | (regs.data.load() & 0x0F) << 4);
    return true;
}

std::unique_ptr<requester> parallelrequester(const std::string &cable, const std::string &portfile,
                                             uint16_t base, bool crcmode, int timeoutms) {
    std::string error;
    std::unique_ptr<parallelpeer> link = parallelpeer::open(cable, portfile, base, false, error);
    if (!link) throw std::runtime_error(error);
    return std::make_unique<ownedstreamrequester>(std::move(link), crcmode, timeoutms);
}

} // namespace peer
