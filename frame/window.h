// The status window: the main thread's part while the worker serves.
#pragma once

// Creates and shows the status window. 0 when no display can be reached: the server then
// runs without a window until a signal ends it.
int windowopen();
// Runs the window's loop until the Close button (or, in the USB build, the window's close
// box) ends it; the window is hidden then.
void windowrun();
