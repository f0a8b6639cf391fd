// The frame's own shutdown pieces: the worker's stop signal, the alarm's end, the worker.
#pragma once

// Thrown by checkstop() once a shutdown has begun; caught only by the worker's thread
// function, so it unwinds the worker out of whatever request or wait it stands in.
struct workerstop {};

// Sets the stop flag and makes stopfd() readable. Safe to call more than once.
void beginstop();
// 1 once beginstop() has run.
int stopbegun();

// Ends the alarm for good: once it returns no timeout runs and setalarm does nothing.
void alarmshutdown();

// The worker thread running FerlinLoop. stopworker begins the stop and waits up to
// waitms milliseconds for the thread to end; 1 when it ended, 0 when it is still stuck.
void startworker();
int stopworker(int waitms);
