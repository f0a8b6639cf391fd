// The network link's profile.
#include "link/udp/udp.h"
#include "link/portoptions.h"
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

// -N picks the server's port, UDP_PORTBASE plus the number; -i the one C64 it answers.
static constexpr linkoption options[] = {
    LINKOPTION_HOG,
    optionaddress("-i", "--ipaddress", arguments.c64address,
                  "  -i, --ipaddress\t      IP address of C64 on network\n"),
    optionbyte("-N", "--network", arguments.networknumber, 0,
               "  -N, --network\t      Network number (0)\n"),
    LINKOPTION_LPTPORT,
};

const linkprofile networkprofile = {
    .options = options,
    .usage = "Usage: tamarind [-hpP?V] [-l FILE] [-i IP] [--allprg] [--hog] [--help] [--usage] "
             "[--version]\n",
    .versionsuffix = "",
    .closebox = 0,
    .describe = describe,
};
