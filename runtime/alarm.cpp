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
// A burst (alarmburst) keeps one expiry for a run of transfers: its deadline, marked by
// the lowest bit, is only the next look of the thread, which compares the run's count of
// transfers started with what it saw at its last look. The time-out runs once the count
// has stood still for the run's seconds, reckoned from the look that first saw it stand:
// the transfer it stands at began before that look, so the time-out never comes earlier
// than that transfer's own alarm would have, and at most one look later.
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
    // A burst: transfers started (written by the worker alone) and its length in ns.
    std::atomic<uint64_t> steps{0};
    std::atomic<int64_t> burstns{0};
};
static alarmstate &alarms = *new alarmstate;

static int64_t nowns() {
    return hostmonotonicns();
}

// A burst's deadline has its lowest bit set; an ordinary one has it clear.
static int64_t burstdeadline(int64_t ns) {
    return ns | 1;
}
static int64_t plaindeadline(int64_t ns) {
    return ns & ~(int64_t)1;
}

static void alarmthread() {
    std::unique_lock<std::mutex> hold(alarms.lock);
    uint64_t seensteps = 0; // a burst's count at the thread's last look
    int64_t stillsince = 0; // the look that first saw it at that count
    for (;;) {
        int64_t due = alarms.expiry.load();
        if (due == ALARM_ENDED) return;
        int64_t now = due > 0 ? nowns() : 0;
        if (due > 0 && (due & 1) && now >= due) {
            uint64_t steps = alarms.steps.load(std::memory_order_relaxed);
            if (steps != seensteps) {
                seensteps = steps;
                stillsince = now;
            }
            int64_t fires = stillsince + alarms.burstns.load(std::memory_order_relaxed);
            if (now < fires) {
                int64_t look = now + (int64_t)ALARM_BURSTCHECKMS * 1000000;
                alarms.expiry.compare_exchange_strong(due,
                                                      burstdeadline(look < fires ? look : fires));
                continue;
            }
        }
        if (due > 0 && now >= due) {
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
    int64_t want = plaindeadline(nowns() + (int64_t)seconds * 1000000000);
    // The arm of a byte link: one swap, and no wake-up while the thread sleeps to an
    // earlier deadline.
    if (was >= 0 && alarms.expiry.compare_exchange_strong(was, want)) {
        if (want < alarms.sleepsuntil.load()) wakethread();
        return;
    }
    setexpiry(was, want);
}

void alarmburst(unsigned seconds) {
    if (!alarms.started.load(std::memory_order_relaxed)) alarmstart();
    alarms.burstns.store((int64_t)seconds * 1000000000, std::memory_order_relaxed);
    // A new count, so the thread's first look sees the run move; that look comes when the
    // first transfer's alarm could run at the earliest, or sooner.
    alarmstep();
    int64_t look = seconds * 1000 < (unsigned)ALARM_BURSTCHECKMS ? (int64_t)seconds * 1000
                                                                 : (int64_t)ALARM_BURSTCHECKMS;
    int64_t want = burstdeadline(nowns() + look * 1000000);
    int64_t was = alarms.expiry.load();
    if (was >= 0 && alarms.expiry.compare_exchange_strong(was, want)) {
        if (want < alarms.sleepsuntil.load()) wakethread();
        return;
    }
    setexpiry(was, want);
}

void alarmstep() {
    alarms.steps.store(alarms.steps.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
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
