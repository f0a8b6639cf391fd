// Turns at the drive between the worker's requests.
#include "runtime/turns.h"

#include <atomic>
#include <mutex>

static std::mutex drive;
static std::atomic<int> asked{0};
static void (*turnaction)(int) = nullptr;

void setdriveturn(void (*turn)(int)) {
    turnaction = turn;
}

// Whoever lets the drive go looks for what was asked meanwhile, so no step waits for the
// next request: an ask either finds the drive free or is seen by the one that held it.
static void takeasked() {
    while (asked.load() != 0 && drive.try_lock()) {
        int steps = asked.exchange(0);
        if (steps && turnaction) turnaction(steps);
        drive.unlock();
    }
}

void driveturnbegin() {
    drive.lock();
}

void driveturnend() {
    drive.unlock();
    takeasked();
}

void driveask(int step) {
    asked.fetch_add(step);
    takeasked();
}
