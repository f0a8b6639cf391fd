// Turns at the drive: its state (the channels, the status, the directory, a swap list) is
// the worker's, and another thread (the signal thread, the status window) acts on it only
// in a turn of its own, between two requests.
#pragma once

// The worker, around each request it serves. A turn asked for meanwhile is taken as the
// request ends.
void driveturnbegin();
void driveturnend();

// Any thread: asks for the disk swap of step (1 the next disk, -1 the previous). It runs
// at once when the worker stands between requests, otherwise as the request in progress
// ends; steps asked for before it runs add up. Safe to call from any thread but a signal
// handler.
void driveask(int step);

// What a turn runs with the steps asked for; set once at start-up, before the worker runs.
void setdriveturn(void (*turn)(int steps));
