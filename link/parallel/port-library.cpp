// Port access through the port library: loaded by name at start-up with the system's own
// search order, and its two entry points Inp32 and Out32 looked up. The library stays
// loaded until the process ends.
#include "host/host.h"
#include "link/parallel/port.h"
#include "link/parallel/portlibrary.h"

typedef short(PORTLIBRARY_CALL *inp32type)(short port);
typedef void(PORTLIBRARY_CALL *oup32type)(short port, short value);

static portlibrary hLib;
static inp32type inp32;
static oup32type oup32;

// The three texts go to standard error on every platform.
static linkfailure refused(const char *text) {
    return {text, LINKFAILURE_STDERR};
}

linkfailure portprepare() {
    hLib = portlibraryload();
    if (!hLib) return refused("LoadLibrary Failed.\n");
    inp32 = reinterpret_cast<inp32type>(portlibraryentry(hLib, "Inp32"));
    if (!inp32) return refused("GetProcAddress for Inp32 Failed.\n");
    oup32 = reinterpret_cast<oup32type>(portlibraryentry(hLib, "Out32"));
    if (!oup32) return refused("GetProcAddress for Oup32 Failed.\n");
    return {};
}

uint8_t inb(uint16_t port) {
    return (uint8_t)inp32((short)port);
}

void outb(uint8_t value, uint16_t port) {
    oup32((short)port, value);
}
