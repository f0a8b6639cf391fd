// The status window's live lines, made from the worker's published activity; the same
// for the FLTK window and the Windows dialog.
#pragma once
#include "runtime/activity.h"

#include <cstdint>

enum { STATUSTEXT_MAX = 320 }; // a request line holds a name of up to 255 bytes

struct statustext {
    char serving[STATUSTEXT_MAX];  // "Serving /srv/c64"
    char link[STATUSTEXT_MAX];     // "UDP port 64003, the C64 at 127.0.0.1"
    char request[STATUSTEXT_MAX];  // "Save \"HELLO\"", "CD:GAMES", "No request yet"
    char status[STATUSTEXT_MAX];   // "Drive status 00, OK,000,000,000,000"
    char progress[STATUSTEXT_MAX]; // "12,000 of 20,000 bytes, 60%, 15.2 KiB/s", then ", done",
                                   // ", closed early" or ", failed" once ended; "" for none
    int percent;                   // the bar: 0..100, -1 for none (no share known, failed)
    char totals[STATUSTEXT_MAX];   // "2 files, 40,000 bytes moved since start"
    char disk[STATUSTEXT_MAX];     // "Disk 2 of 3: side2.d64", "No swap list" without one
};

// What is served and over which link, fixed at start-up before the window opens.
void setstatusservice(const char *serving, const char *link);
// The lines for activity a at monotonic time nowns.
void makestatustext(const activity &a, int64_t nowns, statustext &out);
