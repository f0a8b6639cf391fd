// Port access through the port library: loaded by name at start-up with the system's own
// search order, and its two entry points Inp32 and Out32 looked up. The library stays
// loaded until the process ends.
#include "host/host.h"
#include "link/parallel/port.h"
#include "link/parallel/portloader.h"
#include "link/parallel/wiring.h"
#include "runtime/settings.h"

typedef short(PORTLIBRARY_CALL *inp32type)(short port);
typedef void(PORTLIBRARY_CALL *oup32type)(short port, short value);
typedef int(PORTLIBRARY_CALL *probe32type)(short base, char *why, int size);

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
    // Our library says at once, before the log, when the port cannot be reached; another
    // port library is first asked at the first access.
    static char why[512];
    auto probe32 = reinterpret_cast<probe32type>(portlibraryentry(hLib, "Probe32"));
    if (probe32 && !probe32((short)IOPORT, why, sizeof why)) return refused(why);
    // Another library reaches each register on its first use. A program that gives root
    // up next reaches the three registers now, while port permission is there to be had
    // (it outlives the change of user); reading them changes nothing.
    if (!probe32 && hostwillbecomeuser(arguments.user))
        for (uint16_t r = 0; r < PORT_REGISTERS; r++) inb((uint16_t)(IOPORT + r));
    return {};
}

uint8_t inb(uint16_t port) {
    return (uint8_t)inp32((short)port);
}

void outb(uint8_t value, uint16_t port) {
    oup32((short)port, value);
}
