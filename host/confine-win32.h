// The confined drive on Windows, as host-win32.cpp uses it (inside the host layer).
#pragma once
#include <cstddef>

// 1 while hostconfine holds a served directory.
int confined();
// The full path of path below the top into out (outsize bytes), checked: the final path
// of what it names (following every link and junction) lies below the top. With parent,
// only the directory it lies in is checked (for what is to be made or removed). 1, or 0
// with errno (ENOENT for a path that leads outside).
int confinedpath(const char *path, char *out, size_t outsize, int parent);
// 1 when the file open as handle lies below the top; 0 with errno ENOENT otherwise.
int confinedhandle(void *handle);
// The change of directory below the top.
int confinedchdir(const char *path);
