// The frame's start-up steps that main strings together.
#pragma once

// Start-up settings: defaults, options, link preparation, the log. Returns only when
// every step succeeded; exits with status 1 otherwise.
void init(int argc, char **argv);

// Blocks SIGALRM, SIGINT and SIGTERM in the calling thread; called by main before any
// other thread exists, so every thread inherits the mask.
void blocksignals();
// Starts the thread that waits for SIGINT and SIGTERM and runs terminate for them.
void startsignalthread();

// The worker thread running FerlinLoop. stopworker begins the stop and waits up to
// waitms milliseconds for the thread to end: 1 when it ended (or never started), 0 when
// it is still stuck (a host call that hangs), or when called from the worker itself.
void startworker();
int stopworker(int waitms);

// Waits forever; the process then ends through terminate.
[[noreturn]] void waitforever();
