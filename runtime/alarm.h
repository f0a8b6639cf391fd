// The process-wide one-shot alarm and the time-out it triggers.
#pragma once

// The alarm with the semantics of alarm(): setalarm(n) arms it to expire n seconds from
// now, replacing any pending expiry; setalarm(0) cancels it. On expiry timeout() runs on
// the alarm's own thread, never inside the interrupted code. Once setalarm returns, a
// cancelled or replaced expiry no longer runs.
void setalarm(unsigned seconds);

// Logs "Timeout.\n", runs the link's drain step, sets tout to 1. Run by the alarm, and
// called directly by the serial link when a port read or write fails during a request.
void timeout(int signum);

// Ends the alarm for good: once it returns no timeout runs and setalarm does nothing.
void alarmshutdown();
