// The network link's profile.
#include "link/udp/udp.h"
#include "runtime/settings.h"

#include <cstdio>

// Supplies the UDP link's option flags, help text and usage line, plus a formatter that reports
// the port, offset by the network number, and the configured peer.
static void describe(char *out, size_t size) {
    int port = UDP_PORTBASE + arguments.networknumber;
    // Network order stores the first octet at the lowest address, so b[0] to b[3] print in dotted
    // order on any host.
    const uint8_t *b = reinterpret_cast<const uint8_t *>(&arguments.c64address); // network order
    if (arguments.c64address == 0)
        snprintf(out, size, "UDP port %d, no C64 address given: serving nobody", port);
    else
        snprintf(out, size, "UDP port %d, the C64 at %u.%u.%u.%u", port, b[0], b[1], b[2], b[3]);
}

const linkprofile networkprofile = {
    .options = LINKOPTION_HOG | LINKOPTION_LPTPORT | LINKOPTION_NETWORK,
    .helplines = LINKHELP_HOG LINKHELP_NETWORK LINKHELP_LPTPORT,
    .usage = "Usage: tamarind [-hpP?V] [-l FILE] [-i IP] [--allprg] [--hog] [--help] [--usage] "
             "[--version]\n",
    .versionsuffix = "",
    .defaultport = nullptr,
    .closebox = 0,
    .describe = describe,
};
