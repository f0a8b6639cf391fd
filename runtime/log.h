// The log: one text stream, no levels, no time stamps.
#pragma once
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// The log stream. Opened by init, closed by terminate; tests may point it at a file of
// their own. Written through its stdio buffer, whole lines kept together by stdio locking.
extern FILE *lf;

// Opens the log that -l names, created fresh with a buffer of 64 KiB: "-" is the standard
// output as it is. Null when the file cannot be created.
FILE *logopen(const char *name);

// Hands what the log holds to the system. The request loop calls it once per request,
// as it starts to wait for the C64, so the log is never more than a request behind;
// nothing flushes inside a transfer.
inline void logflush() {
    if (lf) fflush(lf);
}

// Every log line goes through here: formatted output to the log, or nothing when no log
// is open (tests of single parts).
[[gnu::format(printf, 1, 2)]] inline void logprintf(const char *format, ...) {
    if (!lf) return;
    va_list args;
    va_start(args, format);
    vfprintf(lf, format, args);
    va_end(args);
}

// A text as the log shows it: the bytes 0x20 to 0x7E as they are, and every other byte as
// \x and two upper-case hexadecimal digits (0x07 as "\x07"), so that no name a C64 sends
// can end a line, move the cursor or switch the terminal that shows the log. A backslash
// stays itself, being the separator of every Windows host path: the log is for reading,
// and the four bytes \x07 of a name look like an escaped 0x07 there. Every name, path and
// command text in a log line goes through here, as in
// logprintf("Mkdir \"%s\".\n", logtext(path).shown); the text shown lives as long as the
// logtext, to the end of that statement. A text longer than LOGTEXT_MAX bytes (longer than
// any host path) is shown up to there.
enum { LOGTEXT_MAX = 1024 };
struct logtext {
    explicit logtext(const char *text);
    char shown[4 * LOGTEXT_MAX + 1];
};

// The lines the request path writes for every request, without parsing a format: string
// literals and decimal numbers in order, exactly as logprintf would write them with %s
// and %d, for example logpieces("Read [", channel, "] ", n, " bytes\n"). One line of at
// most LOGPIECES_MAX bytes (what would not fit is cut).
enum { LOGPIECES_MAX = 256 };
namespace logdetail {
template <size_t N> inline void piece(char *line, size_t &at, const char (&text)[N]) {
    // A text that fits is copied at its fixed length, which the compiler does in place.
    size_t n = N - 1;
    if (at + n <= LOGPIECES_MAX)
        memcpy(line + at, text, N - 1);
    else
        memcpy(line + at, text, n = LOGPIECES_MAX - at);
    at += n;
}
inline void piece(char *line, size_t &at, long long number) {
    std::to_chars_result r = std::to_chars(line + at, line + LOGPIECES_MAX, number);
    if (r.ec == std::errc()) at = (size_t)(r.ptr - line);
}
} // namespace logdetail
template <class... pieces> void logpieces(const pieces &...each) {
    if (!lf) return;
    char line[LOGPIECES_MAX];
    size_t at = 0;
    (logdetail::piece(line, at, each), ...);
    fwrite(line, 1, at, lf);
}
