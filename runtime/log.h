// The log: one text stream, no levels, no time stamps.
#pragma once
#include <cstdarg>
#include <cstdio>

// The log stream. Opened by init, closed by terminate; tests may point it at a file of
// their own. Written through its stdio buffer, whole lines kept together by stdio locking.
extern FILE *lf;

// Every log line goes through here: formatted output to the log, or nothing when no log
// is open (tests of single parts).
[[gnu::format(printf, 1, 2)]] inline void logprintf(const char *format, ...) {
    if (!lf) return;
    va_list args;
    va_start(args, format);
    vfprintf(lf, format, args);
    va_end(args);
}
