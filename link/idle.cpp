// The idle back-off of the parallel links.
#include "link/idle.h"
#include "host/host.h"
#include "runtime/settings.h"

enum { IDLE_DOUBLEMAX = 16383 };

void idlebackoff(int &idledelay) {
    if (!vtime) return;
    hostsleepus((unsigned)idledelay);
    if (idledelay <= IDLE_DOUBLEMAX) idledelay *= 2;
}
