// The confined drive on POSIX systems, as host-posix.cpp uses it (inside the host layer).
#pragma once
#include <sys/types.h>

// 1 while hostconfine holds a served directory.
int confined();
// open() of path below the top: a descriptor, or -1 with errno (ENOENT for a path that
// leads outside).
int confinedopen(const char *path, int flags, mode_t mode);
// The change of directory below the top.
int confinedchdir(const char *path);
// Runs op on the last component of path in a descriptor of its parent directory, as
// mkdirat and unlinkat take them; 0, or -1 with errno. The top itself is refused (EBUSY).
int confinedat(const char *path, int (*op)(int dirfd, const char *name));
