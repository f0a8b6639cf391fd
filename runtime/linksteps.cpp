// The link's optional steps and their defaults.
#include "runtime/linksteps.h"
#include "runtime/log.h"

// Each wrapper looks up its step in the installed table when called and falls back to a default
// where that step is empty.
static const linksteps nosteps{};
// Starts at the empty table, never null, so the wrappers test only the step.
static const linksteps *installed = &nosteps;

void setlinksteps(const linksteps &steps) {
    installed = &steps;
}

const linksteps &currentlinksteps() {
    return *installed;
}

void linkdrain() {
    if (installed->drain) installed->drain();
}

void linkafterrequest() {
    if (installed->afterrequest) installed->afterrequest();
}

int linkaftercount() {
    return installed->aftercount ? installed->aftercount() : 1;
}

int linkafterstatus() {
    return installed->afterstatus ? installed->afterstatus() : 1;
}

void linkwake() {
    if (installed->wake) installed->wake();
}

void linkshutdown() {
    if (installed->shutdown) installed->shutdown();
}

void linkbeforewait() {
    // A link's own step replaces the log flush.
    if (installed->beforewait)
        installed->beforewait();
    else
        logflush();
}
