// The server frame as the other subsystems see it: the alarm, timeout, shutdown and the
// worker's stop points.
#pragma once

// The process-wide one-shot alarm with the semantics of alarm(): setalarm(n) arms it to
// expire n seconds from now, replacing any pending expiry; setalarm(0) cancels it. On
// expiry timeout() runs on the alarm's own thread, never inside the interrupted code.
// Once setalarm returns, a cancelled or replaced expiry no longer runs.
void setalarm(unsigned seconds);

// Logs "Timeout.\n", lets the link drain, sets tout to 1. Run by the alarm, and called
// directly by the serial link when a port read or write fails during a request.
void timeout(int signum);

// Ends the server: stops the worker, lets the link shut down, flushes and closes every
// host file of a channel, logs "Terminated.\n", closes the log, exits with status 0.
[[noreturn]] void terminate(int signum);

// Stop points for the worker. Every link wait calls checkstop() between polls (it does
// not return once a shutdown has begun), and a link that blocks in the system adds
// stopfd() to what it waits for: the descriptor becomes readable when shutdown begins.
void checkstop();
int stopfd();
