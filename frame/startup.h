// The frame's start-up steps that main strings together.
#pragma once

// Start-up settings: defaults, options, link preparation, the log. Returns only when
// every step succeeded; exits with status 1 otherwise.
void init(int argc, char **argv);

// The swap list of --swap, when one is given: its first image entered, each image it
// names that is not there said on standard error and in the log. Exits with status 1 when
// the list cannot be read or names no image that can be entered. Then the disk swaps that
// the signals and the window ask for run as turns at the drive.
void startswap();

// POSIX: blocks SIGALRM, SIGINT, SIGTERM, SIGHUP, SIGUSR1 and SIGUSR2 in the calling thread; called by main
// before any other thread exists, so every thread inherits the mask and a signal that
// comes during start-up waits until the signal thread takes it. Windows: nothing.
void blocksignals();
// Starts taking the signals that end the server (POSIX: a thread that waits for SIGINT,
// SIGTERM and SIGHUP, and SIGUSR1 and SIGUSR2 for the disk swap; Windows: the console's
// handler) and running terminate for them.
// main starts it last, once the worker runs, so that terminate never meets a start-up
// still in progress.
void startsignalthread();

// The worker thread running FerlinLoop. Once a stop has begun it no longer starts.
// stopworker begins the stop and waits up to waitms milliseconds for the thread to end: 1
// when it ended (or never started), 0 when it is still stuck (a host call that hangs), or
// when called from the worker itself.
void startworker();
int stopworker(int waitms);

// Waits forever; the process then ends through terminate.
[[noreturn]] void waitforever();
