// The worker's stop points: the stop flag and the handle that wakes blocking links.
#include "runtime/stop.h"
#include "runtime/linksteps.h"

#include <atomic>

static std::atomic<int> stopflag{0};

void beginstop() {
    if (stopflag.exchange(1)) return;
    hostwakeraise();
    linkwake();
}

int stopbegun() {
    return stopflag.load();
}

void checkstop() {
    if (stopflag.load()) throw workerstop{};
}

hostwaithandle stophandle() {
    return hostwakehandle();
}
