// What the server is doing, for the status window: the request being served or served
// last, the transfer in progress and the counts since start.
//
// The worker notes each part as it serves a request (plain stores: it alone writes the
// notes), and the request loop publishes a copy once per request while a window reads it,
// under a lock taken once then; the window's thread reads the published copy, at most ten times a
// second. Nothing here is touched inside a transfer's byte loop.
#pragma once
#include <cstdint>

enum { ACTIVITY_NONE, ACTIVITY_LOAD, ACTIVITY_SAVE, ACTIVITY_LIST, ACTIVITY_COMMAND };
enum { ACTIVITY_NAMEMAX = 40, ACTIVITY_STATUSMAX = 48 };

struct activity {
    int kind = ACTIVITY_NONE;             // of the current or last request
    char name[ACTIVITY_NAMEMAX] = {};     // its C64 name or DOS command, printable
    char status[ACTIVITY_STATUSMAX] = {}; // the drive status after it, without the CR
    int transferring = 0;                 // a load or save is open on its channel
    uint64_t moved = 0;                   // bytes of the current or last load or save
    uint64_t total = 0;                   // the size a load will have; 0 when not known
    int64_t startedns = 0;                // monotonic time the transfer began
    int64_t lastns = 0;                   // monotonic time of its last block
    uint64_t files = 0, bytes = 0;        // loads and saves finished since start, their bytes
    uint64_t requests = 0;                // requests served since start
    char disk[ACTIVITY_NAMEMAX] = {};     // the swap list's disk now in, "" for none
};

// The worker's notes. An open (of a file, a listing, the command channel with a command)
// or a command written to channel 15 makes the request line; a load or save that opened
// begins a transfer on its channel, whose data read or written count as moved, and whose
// close ends it and counts the file.
void activityrequest(int kind, const char *name);
void activitybegin(int channel, uint64_t total);
void activitymoved(int channel, uint32_t n);
void activityclosed(int channel);
// The disk a swap list has put in ("" when none), shown as it is published.
void activitydisk(const char *text);
// The request loop, once per request: the notes and the drive status become the copy the
// window reads. Nothing is copied until the first activityread: without a window the
// request pays only for counting itself.
void activitypublish();
// The same without counting a request: for a turn between requests (a disk swap).
void activityshow();
// The window's thread: the copy last published. The window's first read, as it opens,
// comes before the first request it is to show.
void activityread(activity &out);
// The window's thread, before its read: wake (which must be safe to call on another
// thread) is called once, by the worker, as soon as it publishes again. A window whose
// lines change only with what is published reads only then, instead of by a timer.
void activitywakeme(void (*wake)());
// Tests: back to the start.
void activityreset();
