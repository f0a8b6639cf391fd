// The end of the server as the frame's parts see it.
#pragma once

// Ends the server: stops the worker, lets the link shut down, flushes and closes every
// host file of a channel, logs "Terminated.\n", closes the log, exits with status 0.
[[noreturn]] void terminate(int signum);
