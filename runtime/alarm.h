// The process-wide one-shot alarm and the time-out it triggers.
#pragma once

// The alarm with the semantics of alarm(): setalarm(n) arms it to expire n seconds from
// now, replacing any pending expiry; setalarm(0) cancels it. On expiry timeout() runs on
// the alarm's own thread, never inside the interrupted code. Once setalarm returns, a
// cancelled or replaced expiry no longer runs.
void setalarm(unsigned seconds);

// A run of transfers each under an alarm of its own seconds, without a clock read or an
// atomic swap per transfer: alarmburst(seconds) arms the run, alarmstep() marks the start
// of each transfer (a plain store), setalarm(0) or any other setalarm ends the run. The
// time-out runs once no transfer has started for seconds: never earlier than the alarm of
// the transfer in progress would have run, and at most ALARM_BURSTCHECKMS later. While a
// run lasts the alarm's thread looks at it that often.
enum { ALARM_BURSTCHECKMS = 100 };
void alarmburst(unsigned seconds);
void alarmstep();

// Logs "Timeout.\n", runs the link's drain step, sets tout to 1. Run by the alarm, and
// called directly by the serial link when a port read or write fails during a request.
void timeout(int signum);

// Ends the alarm for good: once it returns no timeout runs and setalarm does nothing.
void alarmshutdown();
