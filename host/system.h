// What the host layer's shared file (host.cpp) asks of each platform's file
// (host-posix.cpp, host-win32.cpp): only the calls that differ between the systems.
// Private to host/.
#pragma once
#include <cstdint>

struct dirent;
struct tm;

// Opens path for writing as hostcreate describes it; the descriptor, or -1 with errno.
int syscreatefd(const char *path, int overwrite);
// The entry's kind as its directory tells it (a HOSTKIND_ value), or HOSTKIND_UNKNOWN.
int sysentrykind(const struct dirent *entry);
// The local calendar time of t; 1 on success, 0 when the host cannot convert it.
int syslocaltime(int64_t t, struct tm &out);
