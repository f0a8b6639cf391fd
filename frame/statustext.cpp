// The status window's live lines.
#include "frame/statustext.h"

#include <cstdio>
#include <cstring>

// Builds the texts the status window shows from a snapshot of the server's activity.
// setstatusservice stores the two lines that describe the service, and makestatustext copies them
// into each result beside the request, status, progress, disk and totals it formats afresh. Both
// buffers are empty until setstatusservice has run, which is why main calls describeservice before
// it opens the window.
static char serving[STATUSTEXT_MAX];
static char linktext[STATUSTEXT_MAX];

// A served path longer than the window's line keeps its start and its end, where the
// folder's own name is, and loses its middle to "...". A cut never splits a UTF-8
// character.
enum { SERVED_SHOWN = 48, SERVED_HEAD = 14 };

// The second and later bytes of a UTF-8 character have the form 10xxxxxx: 0xA9 masks to 0x80 and
// counts, 'a' (0x61) masks to 0x40 and does not.
static int continuation(char c) {
    return ((unsigned char)c & 0xC0) == 0x80;
}

// Copies both strings, so the caller may reuse its buffers afterwards.
void setstatusservice(const char *dir, const char *link) {
    size_t n = strlen(dir);
    if (n <= SERVED_SHOWN) {
        snprintf(serving, sizeof serving, "Serving %s", dir);
    } else {
        // For a path of 60 bytes head is 14 and tail 29: 14 bytes, the dots and the last 31 make
        // 48. The loops move head back and tail forward only, so the result never grows past that.
        size_t head = SERVED_HEAD, tail = n - (SERVED_SHOWN - SERVED_HEAD - 3);
        while (head > 0 && continuation(dir[head])) head--;
        while (tail < n && continuation(dir[tail])) tail++;
        snprintf(serving, sizeof serving, "Serving %.*s...%s", (int)head, dir, dir + tail);
    }
    snprintf(linktext, sizeof linktext, "%s", link);
}

// A count with thousands separated: 1234567 as 1,234,567.
static void grouped(char *out, size_t size, uint64_t n) {
    char digits[24];
    int len = snprintf(digits, sizeof digits, "%llu", (unsigned long long)n);
    size_t at = 0;
    // Each pass may write a comma and a digit; the bound keeps room for both and the final zero.
    for (int i = 0; i < len && at + 2 < size; i++) {
        // A comma goes where the digits left are a multiple of three: in 1234567 before i = 1 (six
        // left) and i = 4 (three left). The test of i keeps one from leading 123456.
        if (i > 0 && (len - i) % 3 == 0) out[at++] = ',';
        out[at++] = digits[i];
    }
    out[at] = 0;
}

// The text brings its own leading comma, so an empty one, given when no time has passed, drops out
// of the progress line and avoids a division by zero.
static void rate(char *out, size_t size, uint64_t bytes, int64_t ns) {
    if (ns <= 0) {
        out[0] = 0;
        return;
    }
    double perseconds = (double)bytes * 1e9 / (double)ns;
    if (perseconds >= 1024 * 1024)
        snprintf(out, size, ", %.1f MiB/s", perseconds / (1024 * 1024));
    else if (perseconds >= 1024)
        snprintf(out, size, ", %.1f KiB/s", perseconds / 1024);
    else
        snprintf(out, size, ", %.0f B/s", perseconds);
}

// nowns must come from the same clock as a.startedns; it matters only while a transfer is open.
void makestatustext(const activity &a, int64_t nowns, statustext &out) {
    snprintf(out.serving, sizeof out.serving, "%s", serving);
    snprintf(out.link, sizeof out.link, "%s", linktext);
    switch (a.kind) {
    case ACTIVITY_LOAD: snprintf(out.request, sizeof out.request, "Load \"%s\"", a.name); break;
    case ACTIVITY_SAVE: snprintf(out.request, sizeof out.request, "Save \"%s\"", a.name); break;
    case ACTIVITY_LIST: snprintf(out.request, sizeof out.request, "List \"%s\"", a.name); break;
    case ACTIVITY_COMMAND: snprintf(out.request, sizeof out.request, "%s", a.name); break;
    case ACTIVITY_REFUSED:
        snprintf(out.request, sizeof out.request, "%s refused: bad check byte", a.name);
        break;
    case ACTIVITY_CUTOFF:
        snprintf(out.request, sizeof out.request, "%s cut off by a time-out", a.name);
        break;
    default: snprintf(out.request, sizeof out.request, "No request yet"); break;
    }
    snprintf(out.status, sizeof out.status, "Drive status %s", a.status[0] ? a.status : "-");
    // -1 means no bar, and stays for a failed transfer or one of unknown total that is not done.
    out.percent = -1;
    out.progress[0] = 0;
    if (a.transfer != TRANSFER_NONE) {
        char moved[32], total[32], speed[32];
        grouped(moved, sizeof moved, a.moved);
        // Over the transfer's time: up to now while it is open, up to its close after, so
        // the rate shown at the close stays.
        int open = a.transfer == TRANSFER_OPEN;
        rate(speed, sizeof speed, a.moved, (open ? nowns : a.endedns) - a.startedns);
        const char *ending = a.transfer == TRANSFER_DONE     ? ", done"
                             : a.transfer == TRANSFER_EARLY  ? ", closed early"
                             : a.transfer == TRANSFER_FAILED ? ", failed"
                                                             : "";
        if (a.total > 0) {
            grouped(total, sizeof total, a.total);
            // Rounds down, so 999 of 1000 bytes is 99 and 100 appears only when all have moved; a
            // count beyond the total stays at 100.
            uint64_t share = a.moved >= a.total ? 100 : a.moved * 100 / a.total;
            // No bar for a transfer that failed.
            if (a.transfer != TRANSFER_FAILED) out.percent = (int)share;
            snprintf(out.progress, sizeof out.progress, "%s of %s bytes, %d%%%s%s", moved, total,
                     (int)share, speed, ending);
        } else {
            snprintf(out.progress, sizeof out.progress, "%s bytes%s%s", moved, speed, ending);
            if (a.transfer == TRANSFER_DONE) out.percent = 100;
        }
    }
    snprintf(out.disk, sizeof out.disk, "%s", a.disk[0] ? a.disk : "No swap list");
    char bytes[32];
    grouped(bytes, sizeof bytes, a.bytes);
    snprintf(out.totals, sizeof out.totals, "%llu file%s, %s bytes moved since start",
             (unsigned long long)a.files, a.files == 1 ? "" : "s", bytes);
}
