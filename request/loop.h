// The worker's request loop.
#pragma once
#include "request/handlers.h"

// Serves the C64 with handlers for the life of the process; returns only when the worker
// is stopped. It does not catch the stop: the exception that checkstop() throws once a
// shutdown has begun leaves it, wherever the worker stands, and ends the worker's thread
// function.
void FerlinLoop(const requesthandlers &handlers);

// One request whose command byte has arrived: its handler (bit 7 set: crcmode) or the log
// line of an unknown command byte, then the link's after-request step. A command of 0 or
// below (no request begun) does nothing.
void servecommand(const requesthandlers &handlers, int command);
