// What the server is doing, for the status window: the request being served or served
// last with the drive status it left, the transfer in progress or how the last one ended,
// and the counts since start.
//
// The worker notes each part as it serves a request (plain stores: it alone writes the
// notes), and the request loop publishes a copy once per request while a window reads it,
// under a lock taken once then; the window's thread reads the published copy, at most ten
// times a second. Nothing here is touched inside a transfer's byte loop.
#pragma once
#include <cstdint>

enum {
    ACTIVITY_NONE,
    ACTIVITY_LOAD,
    ACTIVITY_SAVE,
    ACTIVITY_LIST,
    ACTIVITY_COMMAND,
    ACTIVITY_REFUSED, // a request refused for a bad check byte: name is the request's
    ACTIVITY_CUTOFF,  // a request cut off by a time-out: name is the request's
};
// Where the transfer shown stands: none (the request moved no file), open, or how it ended.
enum { TRANSFER_NONE, TRANSFER_OPEN, TRANSFER_DONE, TRANSFER_EARLY, TRANSFER_FAILED };
enum { ACTIVITY_NAMEMAX = 256, ACTIVITY_STATUSMAX = 48 };

struct activity {
    int kind = ACTIVITY_NONE;             // of the current or last request
    char name[ACTIVITY_NAMEMAX] = {};     // its C64 name or DOS command as sent, printable
    char status[ACTIVITY_STATUSMAX] = {}; // the drive status it left, without the CR
    int transfer = TRANSFER_NONE;         // the load or save shown under it
    int load = 0;                         // that transfer is a load (else a save)
    uint64_t moved = 0;                   // its bytes sent to the C64 or written to the file
    uint64_t total = 0;                   // the size a load will have; 0 when not known
    int64_t startedns = 0;                // monotonic time the transfer began
    int64_t endedns = 0;                  // monotonic time it ended (its close)
    uint64_t files = 0, bytes = 0;        // files fully moved since start; bytes really moved
    uint64_t requests = 0;                // requests served since start
    char disk[ACTIVITY_NAMEMAX] = {};     // the swap list's disk now in, "" for none
};

// The worker's notes. An open (of a file, a listing, the command channel with a command)
// or a command written to channel 15 makes the request line; so does a request that was
// refused or cut off (command its letter: 'O', 'R', 'W', 'C'). A new line shows no
// transfer unless one is still open. A load or save that opened begins a transfer on its
// channel; the data sent or written count as moved, a load's last data as its end; a
// failure marks it failed; its close ends it: done, closed early (a load the C64 left
// before its end) or failed, and counts: a file when done, the bytes a load sent, the
// bytes of a save only when done (a failed save kept none).
void activityrequest(int kind, const char *name);
void activitykind(int kind);
void activitynotdone(int kind, int command);
void activitybegin(int channel, int load, uint64_t total);
void activitymoved(int channel, uint32_t n, int ended);
// A failed read marks a load failed, a failed write a save, a failed close either: a C64
// that writes to its load or reads its save was refused, but the file moves all the same.
enum { FAILURE_READ, FAILURE_WRITE, FAILURE_CLOSE };
void activityfailed(int channel, int what);
void activityclosed(int channel);
// The disk a swap list has put in ("" when none), shown as it is published.
void activitydisk(const char *text);
// The request loop, once per request: the notes become the copy the window reads.
// status is the drive status message now (without its CR), changed whether this request
// wrote it; the request line keeps the status its own requests left. Nothing is copied
// until the first activityread: without a window the request pays only for its notes.
// The status is read only where activitytakesstatus(changed) is 1 (the request loop makes
// the message only then, and may pass "" otherwise).
void activitypublish(const char *status, int changed);
int activitytakesstatus(int changed);
// The same without a request: for a turn between requests (a disk swap).
void activityshow();
// The window's thread: the copy last published. The window's first read, as it opens,
// comes before the worker starts, and takes the disk start-up put in.
void activityread(activity &out);
// The window's thread, before its read: wake (which must be safe to call on another
// thread) is called once, by the worker, as soon as it publishes again. A window whose
// lines change only with what is published reads only then, instead of by a timer.
void activitywakeme(void (*wake)());
// Tests: back to the start.
void activityreset();
