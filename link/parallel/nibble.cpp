// The nibble cable: getb, sendb and waitrequest four bits at a time. The server writes a
// nibble and its strobe (bit 7) to the data register and reads the C64's nibble from
// status bits 3 to 6; status bit 7 is the C64's handshake, 1 for the first (low) nibble of
// a byte and 0 for the second. Registers are used as they are, without inversion.
#include "link/idle.h"
#include "link/link.h"
#include "link/parallel/port.h"
#include "link/parallel/wiring.h"
#include "runtime/alarm.h"
#include "runtime/settings.h"
#include "runtime/stop.h"

enum {
    NIBBLE_STROBE = 0x80,    // data register: 1 while a nibble is handed over
    NIBBLE_HANDSHAKE = 0x80, // status register: the C64's handshake line
    NIBBLE_LINES = 0x78,     // status register: the C64's nibble, bit 3 its lowest
    NIBBLE_SHIFT = 3
};

static uint8_t readstatus() {
    return inb((uint16_t)(IOPORT + PORT_STATUS));
}

static void writedata(uint8_t value) {
    outb(value, (uint16_t)(IOPORT + PORT_DATA));
}

// Reads the status until the handshake is at level; after every read that finds
// otherwise, the wait ends when tout is set. 1 when the level came, 0 to abandon.
static int pollhandshake(int level) {
    for (;;) {
        if (((readstatus() & NIBBLE_HANDSHAKE) != 0) == level) return 1;
        if (tout) return 0;
        checkstop();
    }
}

// The C64's nibble, sampled while the strobe is 1: the strobe lasts one register read.
static uint8_t strobednibble() {
    writedata(NIBBLE_STROBE);
    uint8_t status = readstatus();
    writedata(0x00);
    return (status & NIBBLE_LINES) >> NIBBLE_SHIFT;
}

int getb() {
    setalarm(1);
    if (!pollhandshake(1)) return 0;
    int low = strobednibble();
    if (!pollhandshake(0)) return 0;
    int high = strobednibble();
    return low | high << 4;
}

// The nibble goes out with the strobe, then the strobe drops while the nibble stays.
static void sendnibble(uint8_t nibble) {
    writedata(NIBBLE_STROBE | nibble);
    writedata(nibble);
}

void sendb(uint8_t b) {
    setalarm(1);
    if (!pollhandshake(1)) return;
    sendnibble(b & 0x0F);
    if (!pollhandshake(0)) return;
    sendnibble(b >> 4);
}

// A request announces itself with the first nibble of its command byte: the handshake at
// 1 with a nibble that is not 0. A handshake at 1 with the nibble 0 is read again at once,
// without backing off, until either changes.
int waitrequest(int &idledelay) {
    setalarm(0);
    for (;;) {
        while (!(readstatus() & NIBBLE_HANDSHAKE)) {
            checkstop();
            idlebackoff(idledelay);
        }
        if (readstatus() & NIBBLE_LINES) break;
        checkstop();
    }
    tout = 0;
    setalarm(1);
    int command = getb();
    setalarm(0);
    return tout ? -1 : command;
}
