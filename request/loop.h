// The worker's request loop.
#pragma once

// Serves the C64 for the life of the process; returns only when the worker is stopped.
void FerlinLoop();
