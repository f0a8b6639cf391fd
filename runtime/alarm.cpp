// The process-wide one-shot alarm and the time-out it triggers.
//
// The alarm is a thread of its own that waits for the deadline, so timeout() runs in
// ordinary thread context and never inside the code it interrupts.
//
// The byte links arm and cancel the alarm around every byte, so both are cheap: the
// pending expiry is one atomic word (its deadline, or none), which setalarm swaps without
// a lock, and the thread is woken only when it would otherwise sleep past a new, earlier
// deadline. A cancelled or later expiry the thread finds when its wait ends at the time it
// chose: during a transfer it wakes about once a second, after the last cancel once more,
// then it sleeps until the alarm is armed again.
//
// An expiry runs only when the thread swaps that very deadline for FIRING, so an expiry
// that setalarm cancelled or replaced first never runs. The thread runs timeout() holding
// the alarm's mutex and ends FIRING before it lets go; a setalarm that finds FIRING waits
// for the mutex, so once setalarm returns a cancelled or replaced expiry can no longer log
// or set tout, and while a timeout is running (including the serial link's drain)
// setalarm waits for it to end. The worker never calls setalarm while it writes the log,
// so this cannot deadlock.
#include "runtime/alarm.h"
#include "host/host.h"
#include "runtime/abort.h"
#include "runtime/linksteps.h"
#include "runtime/log.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <thread>

// The pending expiry: a deadline (nanoseconds of the host's monotonic clock, above 0) or
// one of these.
enum : int64_t { ALARM_NONE = 0, ALARM_FIRING = -1, ALARM_ENDED = -2 };
constexpr int64_t SLEEP_UNWOKEN = std::numeric_limits<int64_t>::max();

// Never destroyed: the detached alarm thread may still wait on it while the process exits.
struct alarmstate {
    std::mutex lock; // held by the thread except while it waits
    std::condition_variable wake;
    std::atomic<int64_t> expiry{ALARM_NONE};
    // Until when the thread sleeps (SLEEP_UNWOKEN: until it is woken).
    std::atomic<int64_t> sleepsuntil{SLEEP_UNWOKEN};
    std::atomic<bool> started{false};
};
static alarmstate &alarms = *new alarmstate;

static int64_t nowns() {
    return hostmonotonicns();
}

static void alarmthread() {
    std::unique_lock<std::mutex> hold(alarms.lock);
    for (;;) {
        int64_t due = alarms.expiry.load();
        if (due == ALARM_ENDED) return;
        if (due > 0 && nowns() >= due) {
            if (alarms.expiry.compare_exchange_strong(due, ALARM_FIRING)) {
                timeout(14);
                alarms.expiry.store(ALARM_NONE);
            }
            continue;
        }
        int64_t until = due > 0 ? due : SLEEP_UNWOKEN;
        // Published before the expiry is read again: a setalarm that changes the expiry
        // after that read sees this value, and wakes the thread when it must.
        alarms.sleepsuntil.store(until);
        if (alarms.expiry.load() != due) continue;
        if (until == SLEEP_UNWOKEN)
            alarms.wake.wait(hold);
        else
            alarms.wake.wait_for(hold, std::chrono::nanoseconds(until - nowns()));
    }
}

// Started with the first setalarm, so it inherits the signal mask main set before.
static void alarmstart() {
    static std::once_flag once;
    std::call_once(once, [] { std::thread(alarmthread).detach(); });
    alarms.started.store(true);
}

static void wakethread() {
    std::lock_guard<std::mutex> hold(alarms.lock);
    alarms.wake.notify_one();
}

// Swaps the pending expiry for want, waiting while a timeout runs; wakes the thread when
// it would sleep past want.
static void setexpiry(int64_t was, int64_t want) {
    for (;;) {
        if (was == ALARM_ENDED) return;
        if (was == ALARM_FIRING) {
            // The thread holds the mutex while the timeout runs and ends FIRING first.
            std::lock_guard<std::mutex> hold(alarms.lock);
            was = alarms.expiry.load();
            continue;
        }
        if (alarms.expiry.compare_exchange_weak(was, want)) break;
    }
    if (want != ALARM_NONE && want < alarms.sleepsuntil.load()) wakethread();
}

void setalarm(unsigned seconds) {
    int64_t was = alarms.expiry.load();
    if (seconds == 0) {
        // The cancel of a byte link: one swap, or nothing when no expiry is pending.
        if (was == ALARM_NONE || (was > 0 && alarms.expiry.compare_exchange_strong(was, 0))) return;
        setexpiry(was, ALARM_NONE);
        return;
    }
    if (!alarms.started.load(std::memory_order_relaxed)) alarmstart();
    int64_t want = nowns() + (int64_t)seconds * 1000000000;
    // The arm of a byte link: one swap, and no wake-up while the thread sleeps to an
    // earlier deadline.
    if (was >= 0 && alarms.expiry.compare_exchange_strong(was, want)) {
        if (want < alarms.sleepsuntil.load()) wakethread();
        return;
    }
    setexpiry(was, want);
}

void alarmshutdown() {
    std::lock_guard<std::mutex> hold(alarms.lock);
    alarms.expiry.store(ALARM_ENDED);
    alarms.wake.notify_one();
}

void timeout(int) {
    logprintf("Timeout.\n");
    linkdrain();
    tout = 1;
}
