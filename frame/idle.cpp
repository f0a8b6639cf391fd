// The idle back-off of the parallel links.
#include "frame/idle.h"
#include "frame/settings.h"

#include <unistd.h>

enum { IDLE_DOUBLEMAX = 16383 };

void idlebackoff(int &idledelay) {
    if (!vtime) return;
    usleep(idledelay);
    if (idledelay <= IDLE_DOUBLEMAX) idledelay *= 2;
}
