// The parallel links' profile.
#include "link/parallel/parallel.h"
#include "runtime/settings.h"

#include <cstdio>

// Supplies the parallel links' constants and a describe that reads IOPORT at each call, so it
// shows arguments.lptport once linkprepare has stored it there.
static void describe(char *out, size_t size) {
    snprintf(out, size, "the parallel port at 0x%X", (unsigned)IOPORT);
}

const linkprofile parallelprofile = {
    .options = LINKOPTION_HOG | LINKOPTION_LPTPORT,
    .helplines = LINKHELP_HOG LINKHELP_LPTPORT,
    .usage = LINKUSAGE_PORT,
    .versionsuffix = "",
    .defaultport = nullptr,
    .closebox = 0,
    .describe = describe,
};
