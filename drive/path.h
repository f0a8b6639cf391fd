// CBM paths resolved through the host tree by the C64 names of its directories.
#pragma once
#include <cstddef>

// A host directory path: empty for the current directory, otherwise ending in the host's
// separator (HOSTSEPARATOR; "/" on POSIX systems).
enum { HOSTPATH_MAX = 999, HOSTPATH_BUFSIZE = 1000, FULLPATH_BUFSIZE = 1024 };

// Resolves the C64 path in name (rewritten in place) into hostpath (>= 1000 bytes).
// whole 0: the last component is a file name, left in name; whole 1: every component is
// a directory. Returns 1 on success, 0 on failure; a host path that would not fit sets
// errno to ENAMETOOLONG and leaves hostpath holding the directories resolved so far.
int resolv_path(char *name, char *hostpath, int whole);

// Joins a host directory path and a host file name into out (outsize bytes). Returns 1,
// or 0 with errno ENAMETOOLONG (and out untouched) when the result would not fit.
int hostjoin(char *out, size_t outsize, const char *dir, const char *name);
