// What the server serves, over which link, to which C64: the status window's lines and
// the start-up notes on standard error.
#include "frame/describe.h"
#include "frame/options.h"
#include "frame/statustext.h"
#include "host/host.h"
#include "link/link.h"
#include "runtime/log.h"
#include "runtime/settings.h"

#include <cstdio>

// Gathers the served directory and the link's own description at start-up and hands them on twice.
// describeservice fills the two static buffers and passes them to the status window; reportservice
// prints the same buffers, so it has to run after describeservice or its line names nothing.
static char serveddir[1024];
static char linktext[STATUSTEXT_MAX];

void describeservice() {
    if (hostgetcwd(serveddir, sizeof serveddir) != 0) snprintf(serveddir, sizeof serveddir, ".");
    if (thislink.describe)
        thislink.describe(linktext, sizeof linktext);
    else
        snprintf(linktext, sizeof linktext, "the link");
    setstatusservice(serveddir, linktext);
}

void reportservice() {
    // Shown as the log shows names: a folder's name may hold any byte but the separator.
    fprintf(stderr, "tamarind: serving %s over %s\n", logtext(serveddir).shown, linktext);
    if (!takesaddress(thislink)) return;
    if (unresolvedaddress && arguments.c64address) {
        const uint8_t *b = reinterpret_cast<const uint8_t *>(&arguments.c64address);
        fprintf(stderr,
                "tamarind: warning: -i \"%s\" does not resolve: serving the C64 at %u.%u.%u.%u\n",
                logtext(unresolvedaddress).shown, b[0], b[1], b[2], b[3]);
    } else if (unresolvedaddress) {
        fprintf(stderr,
                "tamarind: warning: -i \"%s\" does not resolve: the server answers nobody\n",
                logtext(unresolvedaddress).shown);
    } else if (!addressgiven) {
        fputs("tamarind: warning: no C64 address given (-i IP): the server answers nobody\n",
              stderr);
    }
}
