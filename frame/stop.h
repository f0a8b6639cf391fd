// The frame's own shutdown pieces: the worker's stop signal and the end of the alarm.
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
