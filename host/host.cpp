// The host layer's calls that read the same on every platform: the standard streams, the
// directory streams, the calendar and the clock. What differs is behind host/system.h.
#include "host/host.h"
#include "host/system.h"

#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <sys/time.h>
#include <unistd.h>

// Streams are made in two steps: a platform call yields a descriptor and streamon wraps it, so a
// failure in either step reaches the caller as nullptr with errno set. Directory handles are only
// cast, never wrapped, and calendar and clock values are copied into the layer's own structs. The
// one state kept here is this count, raised through syschanged and read through hostchanges.
static unsigned long changes;

unsigned long hostchanges() {
    return changes;
}

// Hands result back unchanged, so a call can be wrapped in place; only 0 counts, and a failed
// call's -1 leaves the count alone.
int syschanged(int result) {
    if (result == 0) changes++;
    return result;
}

// A stream on fd, which is closed when that fails.
static FILE *streamon(int fd, const char *mode) {
    if (fd < 0) return nullptr;
    FILE *stream = fdopen(fd, mode);
    if (!stream) {
        // close may set errno itself, so fdopen's reason is kept across it.
        int error = errno;
        close(fd);
        errno = error;
    }
    return stream;
}

FILE *hostopenread(const char *path, char *buffer, size_t size) {
    FILE *stream = streamon(sysopenfd(path, 0), "rb");
    // setvbuf has to come before the first read on the stream.
    if (stream && buffer) setvbuf(stream, buffer, _IOFBF, size);
    return stream;
}

long hostreadpast(FILE *stream, void *data, size_t size, void *more, size_t moresize) {
    return sysreadpast(fileno(stream), data, size, more, moresize);
}

FILE *hostopenupdate(const char *path) {
    FILE *stream = streamon(sysopenfd(path, 1), "r+b");
    if (stream) setvbuf(stream, nullptr, _IONBF, 0);
    return stream;
}

FILE *hostscratchfile() { return streamon(sysscratchfd(), "w+b"); }

FILE *hostcreate(const char *path, int overwrite) {
    FILE *stream = streamon(syscreatefd(path, overwrite), "wb");
    if (!stream) return nullptr;
    // Replacing a file counts like making a new one; later writes to the stream do not.
    syschanged(0);
    setvbuf(stream, nullptr, _IONBF, 0);
    return stream;
}

FILE *hostplacecreate(const hostplace &place, const char *name, int overwrite) {
    FILE *stream = streamon(sysplacecreatefd(place, name, overwrite), "wb");
    if (!stream) return nullptr;
    syschanged(0);
    setvbuf(stream, nullptr, _IONBF, 0);
    return stream;
}

// A hostdir is the system's own directory stream.
static DIR *sysdir(hostdir *dir) {
    return reinterpret_cast<DIR *>(dir);
}

hostdir *hostopendir(const char *path) {
    return reinterpret_cast<hostdir *>(sysopendir(path));
}

const char *hostreaddir(hostdir *dir, int *kind) {
    struct dirent *entry = readdir(sysdir(dir));
    // The end of the directory and a failed read both end here.
    if (!entry) return nullptr;
    if (kind) *kind = sysentrykind(entry);
    return entry->d_name;
}

int hostclosedir(hostdir *dir) {
    return closedir(sysdir(dir));
}

int hostlocaltime(int64_t t, hostcalendar &out) {
    struct tm tm;
    if (!syslocaltime(t, tm)) return 0;
    // struct tm counts years from 1900 and months from 0: 126 and 0 become 2026 and 1.
    out.year = tm.tm_year + 1900;
    out.month = tm.tm_mon + 1;
    out.day = tm.tm_mday;
    out.hour = tm.tm_hour;
    out.minute = tm.tm_min;
    out.second = tm.tm_sec;
    return 1;
}

void hostclock(hostclockreading &now) {
    timeval tv;
    gettimeofday(&tv, nullptr);
    now.seconds = tv.tv_sec;
    now.micros = tv.tv_usec;
}

void hostsleepus(unsigned micros) {
    usleep(micros);
}
