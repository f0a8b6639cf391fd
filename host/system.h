// What the host layer's shared file (host.cpp) asks of each platform's file
// (host-posix.cpp, host-win32.cpp): only the calls that differ between the systems.
// Private to host/.
#pragma once
#include <cstdint>
#include <dirent.h>

struct tm;

// Opens path for writing as hostcreate describes it; the descriptor, or -1 with errno.
int syscreatefd(const char *path, int overwrite);
// Creates name in the directory of place as hostplacecreate describes it; the descriptor,
// or -1 with errno.
int sysplacecreatefd(const struct hostplace &place, const char *name, int overwrite);
// Opens an existing file for reading, or with update for reading and writing in place;
// the descriptor, or -1 with errno.
int sysopenfd(const char *path, int update);
// hostreadpast on the stream's descriptor.
long sysreadpast(int fd, void *data, size_t size, void *more, size_t moresize);
// Opens an anonymous file for hostscratchfile (read and write, removed at its close); the
// descriptor, or -1 with errno.
int sysscratchfd();
// Opens the directory path as the system's directory stream; nullptr with errno.
DIR *sysopendir(const char *path);
// Counts one change of the tree (for hostchanges) when result is 0; returns result.
int syschanged(int result);
// Both follow the confinement (hostconfine) where it is set.
// The entry's kind as its directory tells it (a HOSTKIND_ value), or HOSTKIND_UNKNOWN.
int sysentrykind(const struct dirent *entry);
// The local calendar time of t; 1 on success, 0 when the host cannot convert it.
int syslocaltime(int64_t t, struct tm &out);
