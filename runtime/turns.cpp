// Turns at the drive between the worker's requests.
#include "runtime/turns.h"

#include <atomic>

// The drive, taken or free. Only the worker ever waits for it: another thread takes it only
// when it finds it free, and wakes the worker as it gives it back. A word of its own costs
// the worker less per request than a mutex does.
enum { DRIVE_FREE, DRIVE_TAKEN };
static std::atomic<int> drive{DRIVE_FREE};
static std::atomic<int> asked{0};
static void (*turnaction)(int) = nullptr;

void setdriveturn(void (*turn)(int)) {
    turnaction = turn;
}

static bool takedrive() {
    return drive.exchange(DRIVE_TAKEN) == DRIVE_FREE;
}

// Whoever lets the drive go looks for what was asked meanwhile, so no step waits for the
// next request: an ask either finds the drive free or is seen by the one that held it.
// Both sides store, then load what the other stored, in one order (sequentially
// consistent), which that needs. Asks are rare: their work stays out of the worker's way.
[[gnu::cold]] static void runasked() {
    while (asked.load() != 0 && takedrive()) {
        int steps = asked.exchange(0);
        if (steps && turnaction) turnaction(steps);
        drive.store(DRIVE_FREE);
        drive.notify_one();
    }
}

static void takeasked() {
    if (asked.load() != 0) runasked();
}

[[gnu::cold]] static void waitdrive() {
    while (!takedrive()) drive.wait(DRIVE_TAKEN);
}

void driveturnbegin() {
    if (!takedrive()) waitdrive();
}

void driveturnend() {
    drive.store(DRIVE_FREE);
    takeasked();
}

void driveask(int step) {
    asked.fetch_add(step);
    takeasked();
}
