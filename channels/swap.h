// The disk swap as the user asks for it (SIGUSR1, SIGUSR2, the status window's buttons):
// a turn at the drive that closes the channels as a disk change does, then steps
// through the swap list.
#pragma once

// The turn itself, run by runtime/turns.h between requests with the steps asked for
// (1 the next disk, -1 the previous, summed). Without a list it logs so and does nothing.
void swapdisk(int steps);
