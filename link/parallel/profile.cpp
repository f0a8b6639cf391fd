// The parallel links' profile.
#include "link/parallel/parallel.h"
#include "link/portoptions.h"
#include "runtime/settings.h"

#include <cstdio>

// Ties the link's two options, usage text and description into one constant record; describe cuts
// its text to size and prints address 0x378 as "0x378".
static void describe(char *out, size_t size) {
    snprintf(out, size, "the parallel port at 0x%X", (unsigned)IOPORT);
}

static constexpr linkoption options[] = {LINKOPTION_HOG, LINKOPTION_LPTPORT};

const linkprofile parallelprofile = {
    .options = options,
    .usage = LINKUSAGE_PORT,
    .versionsuffix = "",
    .closebox = 0,
    .describe = describe,
};
