// The in-process pair link: the server's link operations joined to the C64's byte link.
#include "sim/pairlink.h"
#include "link/link.h"
#include "runtime/alarm.h"
#include "runtime/stop.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

// Joins a server thread to a test's C64 side through two ring queues, guarded by one mutex and one
// condition variable. pairend::put fills toserver, which waitrequest and getb empty; sendb fills
// toc64, which pairend::get empties. Queue changes notify the waiters, but the server's waits also
// poll, because tout and the flag behind checkstop change without a notification. A stop request
// stays set until pairreset clears it.
enum { PAIR_QUEUE = 1 << 18 }; // more than the longest reply of any request

struct bytequeue {
    uint8_t bytes[PAIR_QUEUE];
    size_t head = 0, count = 0;
    bool full() const { return count == PAIR_QUEUE; }
    void push(uint8_t b) {
        // With head at 262143 and count 1 the byte lands at index 0. Callers test full() first,
        // since a push beyond it would overwrite the oldest byte.
        bytes[(head + count) % PAIR_QUEUE] = b;
        count++;
    }
    uint8_t pop() {
        uint8_t b = bytes[head];
        head = (head + 1) % PAIR_QUEUE;
        count--;
        return b;
    }
    void clear() { head = count = 0; }
};

struct pairstate {
    std::mutex lock;
    std::condition_variable changed;
    bytequeue toserver, toc64;
    bool stop = false;
    bool idle = false;
};

pairstate pair;
const auto POLL = std::chrono::milliseconds(1);

} // namespace

linkfailure linkprepare() {
    return {};
}

// Like a parallel cable: each byte starts the alarm and leaves it running, and a byte
// that does not come before tout is set is given up.
int getb() {
    setalarm(1);
    std::unique_lock<std::mutex> hold(pair.lock);
    for (;;) {
        if (pair.stop) throw sim::pairstopped{};
        // Tested before tout, so a byte already queued is still delivered after a time-out.
        if (pair.toserver.count) {
            uint8_t b = pair.toserver.pop();
            pair.changed.notify_all();
            return b;
        }
        if (tout) return 0;
        pair.changed.wait_for(hold, POLL);
    }
}

void sendb(uint8_t b) {
    setalarm(1);
    std::unique_lock<std::mutex> hold(pair.lock);
    while (pair.toc64.full()) {
        if (pair.stop) throw sim::pairstopped{};
        if (tout) return;
        pair.changed.wait_for(hold, POLL);
    }
    pair.toc64.push(b);
    pair.changed.notify_all();
}

int waitrequest(int &idledelay) {
    (void)idledelay;
    setalarm(0);
    {
        std::unique_lock<std::mutex> hold(pair.lock);
        pair.idle = true;
        while (!pair.toserver.count) {
            if (pair.stop) {
                pair.idle = false;
                throw sim::pairstopped{};
            }
            hold.unlock();
            checkstop();
            hold.lock();
            pair.changed.wait_for(hold, 10 * POLL);
        }
        pair.idle = false;
    }
    // Without this a 1 left by the previous request would turn the coming command into -1.
    tout = 0; // the C64's attention has been seen
    int command = getb();
    setalarm(0);
    // getb returns 0 on a time-out, which is also a possible command byte; tout tells them apart.
    return tout ? -1 : command;
}

namespace sim {

bool pairend::put(uint8_t byte) {
    std::unique_lock<std::mutex> hold(pair.lock);
    while (pair.toserver.full()) pair.changed.wait_for(hold, POLL);
    pair.toserver.push(byte);
    pair.changed.notify_all();
    return true;
}

bool pairend::get(uint8_t &byte, int timeoutms) {
    std::unique_lock<std::mutex> hold(pair.lock);
    // Fixed once, so wake-ups for other queue traffic don't lengthen the wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutms);
    while (!pair.toc64.count) {
        if (pair.changed.wait_until(hold, deadline) == std::cv_status::timeout && !pair.toc64.count)
            return false;
    }
    byte = pair.toc64.pop();
    pair.changed.notify_all();
    return true;
}

void pairend::discard() {
    std::lock_guard<std::mutex> hold(pair.lock);
    pair.toc64.clear();
    pair.changed.notify_all();
}

void pairreset() {
    std::lock_guard<std::mutex> hold(pair.lock);
    pair.toserver.clear();
    pair.toc64.clear();
    pair.stop = false;
    pair.idle = false;
    pair.changed.notify_all();
}

void pairstop() {
    std::lock_guard<std::mutex> hold(pair.lock);
    pair.stop = true;
    pair.changed.notify_all();
}

bool pairidle() {
    std::lock_guard<std::mutex> hold(pair.lock);
    // After put, idle stays true until the server wakes, so the queue is tested too.
    return pair.idle && !pair.toserver.count;
}

} // namespace sim
