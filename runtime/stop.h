// The worker's stop: the flag, the stop points and the handle that wakes blocking links.
#pragma once
#include "host/host.h"

// Thrown by checkstop() once a shutdown has begun; caught only by the worker's thread
// function, so it unwinds the worker out of whatever request or wait it stands in.
struct workerstop {};

// Sets the stop flag, raises the stop handle and runs the link's wake step. Safe to call
// more than once.
void beginstop();
// 1 once beginstop() has run.
int stopbegun();

// Every link wait calls checkstop() between polls (it does not return once a shutdown has
// begun), and a link that blocks in the system adds stophandle() to what it waits for:
// the handle is raised when shutdown begins.
void checkstop();
hostwaithandle stophandle();
