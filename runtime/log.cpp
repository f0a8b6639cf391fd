// The log stream, and names shown safely in it.
#include "runtime/log.h"

// Picks the stream the log goes to and rewrites text into printable form for its lines.
FILE *lf = nullptr;

logtext::logtext(const char *text) {
    static const char digits[] = "0123456789ABCDEF";
    size_t at = 0;
    for (size_t i = 0; i < LOGTEXT_MAX && text[i]; i++) {
        // Unsigned, because a negative char shifted right would index digits before its start.
        unsigned char c = (unsigned char)text[i];
        if (c >= 0x20 && c <= 0x7E) {
            shown[at++] = (char)c;
            continue;
        }
        shown[at++] = '\\';
        shown[at++] = 'x';
        shown[at++] = digits[c >> 4];
        shown[at++] = digits[c & 0x0F];
    }
    shown[at] = 0;
}

// The log file's buffer. A busy server hands the log to the system when the link says so
// (before a wait, or a moment after a request), not each time stdio's few KiB fill: every
// write of the log costs about what a request does. There is one log at a time.
enum { LOG_BUFSIZE = 1 << 16 };
static char logbuffer[LOG_BUFSIZE];

FILE *logopen(const char *name) {
    if (strcmp(name, "-") == 0) return stdout;
    FILE *f = fopen(name, "w");
    if (f) setvbuf(f, logbuffer, _IOFBF, sizeof logbuffer);
    return f;
}
