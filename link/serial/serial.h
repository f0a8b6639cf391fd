// The serial link's own pieces beside the link contract: the port and its set-up and drain.
#pragma once
#include "link/link.h"
#include "link/serial/line.h"
#include "runtime/linksteps.h"

#include <atomic>

// The open port; LINE_NONE before initport and after shutdown. Owned by the link: only
// the worker transfers bytes on it, the time-out and shutdown may also drain it.
extern std::atomic<linehandle> commhandle;

// Opens and configures the port; the failure ("Unable to configure the serial port", or
// "Unable to set the timeout parameters") is the start-up message box "Error".
linkfailure initport(const char *name);

// The serial link's steps: the drains of the time-out, after every request and in the
// read request, and the drain and close at shutdown.
extern const linksteps serialsteps;

// Waits until every byte written to the port has been sent. Runs on the worker; a
// time-out running at the same time ends the wait (see linkdrain).
void drainport();

// The profile (profile.cpp), a library of its own so that tests can read every link's.
extern const linkprofile serialprofile;
