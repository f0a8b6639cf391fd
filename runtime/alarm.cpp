// The process-wide one-shot alarm and the time-out it triggers.
//
// The alarm is a thread of its own that waits for the deadline, so timeout() runs in
// ordinary thread context and never inside the code it interrupts. The whole of
// timeout() runs with the alarm's mutex held: setalarm() takes the same mutex, so once
// it returns a cancelled or replaced expiry can no longer log or set tout. While a
// timeout is running (including the serial link's drain) setalarm waits for it to end.
// The worker never calls setalarm while it writes the log, so this cannot deadlock.
#include "runtime/alarm.h"
#include "runtime/abort.h"
#include "runtime/linksteps.h"
#include "runtime/log.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using alarmclock = std::chrono::steady_clock;

// Never destroyed: the detached alarm thread may still wait on it while the process exits.
struct alarmstate {
    std::mutex lock;
    std::condition_variable wake;
    bool armed = false;
    bool ended = false;
    alarmclock::time_point due;
};
static alarmstate &alarms = *new alarmstate;

static void alarmthread() {
    std::unique_lock<std::mutex> hold(alarms.lock);
    for (;;) {
        if (alarms.ended) return;
        if (!alarms.armed) {
            alarms.wake.wait(hold);
            continue;
        }
        if (alarmclock::now() < alarms.due) {
            alarms.wake.wait_until(hold, alarms.due);
            continue;
        }
        alarms.armed = false;
        timeout(14);
    }
}

// Started with the first setalarm, so it inherits the signal mask main set before.
static void alarmstart() {
    static std::once_flag started;
    std::call_once(started, [] { std::thread(alarmthread).detach(); });
}

void setalarm(unsigned seconds) {
    alarmstart();
    std::lock_guard<std::mutex> hold(alarms.lock);
    if (alarms.ended) return;
    bool wasarmed = alarms.armed;
    alarmclock::time_point before = alarms.due;
    alarms.armed = seconds != 0;
    if (alarms.armed) alarms.due = alarmclock::now() + std::chrono::seconds(seconds);
    // The links re-arm for every byte: the thread is woken only when it must wait less
    // than it does now. A later or cancelled expiry it finds when its wait ends.
    if (alarms.armed && (!wasarmed || alarms.due < before)) alarms.wake.notify_one();
}

void alarmshutdown() {
    std::lock_guard<std::mutex> hold(alarms.lock);
    alarms.ended = true;
    alarms.armed = false;
    alarms.wake.notify_one();
}

void timeout(int) {
    logprintf("Timeout.\n");
    linkdrain();
    tout = 1;
}
