// The two-line cables: getb, sendb and waitrequest, written once on the five logical
// lines. The program's wiring (linkwiring) says which register bits carry them.
//
// Bytes go most significant bit first, one bit per edge of clk. The server toggles hs
// once per bit and the C64 answers each level of hs by bringing clk to the same level:
// with the next data bit on din when the C64 sends, as the acknowledgement of the bit on
// dout when the server sends. No sleep or pause comes between the register accesses of a
// byte; only the idle wait backs off.
#include "link/idle.h"
#include "link/link.h"
#include "link/parallel/port.h"
#include "link/parallel/wiring.h"
#include "runtime/alarm.h"
#include "runtime/settings.h"
#include "runtime/stop.h"

// One read of the register that carries the inputs, as active-high lines.
static uint8_t readlines() {
    return inb((uint16_t)(IOPORT + linkwiring.linesport)) ^ linkwiring.linesflip;
}

// Both outputs in one write of the control register; nothing is read back and modified.
static void writelines(int hs, int dout) {
    outb(linkwiring.control[hs][dout], (uint16_t)(IOPORT + PORT_CONTROL));
}

// Reads lines until clk is at level. A level already there is taken without looking at
// tout; after every read that finds otherwise, the wait ends when tout is set. 1 when the
// level came, 0 when the operation is to be abandoned.
static int pollclk(int level) {
    for (;;) {
        if (((readlines() & linkwiring.clk) != 0) == level) return 1;
        if (tout) return 0;
        checkstop();
    }
}

int getb() {
    int result = 0;
    writelines(1, 1); // the request for the first bit
    setalarm(1);
    for (int bit = 7; bit >= 0; bit--) {
        int level = bit & 1; // clk rises for bits 7, 5, 3, 1 and falls for 6, 4, 2, 0
        if (!pollclk(level)) return 0;
        uint8_t lines = readlines();
        if (lines & linkwiring.din) result |= 1 << bit;
        if (bit) writelines(!level, 1); // the acknowledgement; bit 0 has none
        // hs was 0 while this sample was taken, so atn is valid in it (control-only
        // shares the bit of atn with hs).
        if (!level && (lines & linkwiring.atn)) tout = 1;
    }
    return result;
}

void sendb(uint8_t b) {
    int top = b >> 7 & 1;
    writelines(0, top);
    writelines(1, top);
    setalarm(1);
    for (int bit = 6; bit >= 0; bit--) {
        int level = !(bit & 1); // the acknowledgement of the bit before: 1 before 6, 4, 2, 0
        if (!pollclk(level)) return;
        int value = b >> bit & 1;
        // The new data bit goes out while hs still holds its old level; then hs changes.
        writelines(level, value);
        writelines(!level, value);
        if (level && (readlines() & linkwiring.atn)) tout = 1;
    }
    pollclk(0);
}

int waitrequest(int &idledelay) {
    setalarm(0);
    writelines(0, 0); // idle
    while (!(readlines() & linkwiring.atn)) {
        checkstop();
        idlebackoff(idledelay);
    }
    writelines(0, 1); // the acknowledgement of the attention
    tout = 0;
    setalarm(1);
    while (readlines() & linkwiring.atn) {
        checkstop();
        idlebackoff(idledelay);
        if (tout) return -1;
    }
    int command = getb();
    // An attention during the command byte leaves the alarm running: it goes here too.
    setalarm(0);
    return tout ? -1 : command;
}
