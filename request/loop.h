// The worker's request loop.
#pragma once

// Serves the C64 for the life of the process; returns only when the worker is stopped.
// It does not catch the stop: the exception that checkstop() throws once a shutdown has
// begun leaves it, wherever the worker stands, and ends the worker's thread function.
void FerlinLoop();
