// The idle back-off of the parallel links' wait for the C64.
#pragma once

// After a poll that found nothing: returns at once when vtime is 0 (hog mode); otherwise
// sleeps idledelay microseconds and doubles it while it is at most 16383, so the sleeps
// run 1, 2, 4, ... 8192, 16384, 16384, ...
void idlebackoff(int &idledelay);
