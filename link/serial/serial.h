// The serial link's own pieces beside the link contract: the port and its set-up and drain.
#pragma once
#include "link/serial/line.h"
#include "runtime/linksteps.h"

#include <atomic>

// The open port; LINE_NONE before initport and after shutdown. Owned by the link: only
// the worker transfers bytes on it, the time-out and shutdown may also drain it.
extern std::atomic<linehandle> commhandle;

// Opens and configures the port, or writes "Unable to configure the serial port" to
// standard error and exits with status 1.
void initport(const char *name);

// The serial link's steps: the drains of the time-out, after every request and in the
// read request, and the drain and close at shutdown.
extern const linksteps serialsteps;

// Waits until every byte written to the port has been sent. Runs on the worker; a
// time-out running at the same time ends the wait (see linkdrain).
void drainport();
