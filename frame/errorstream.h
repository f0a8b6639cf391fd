// Whether the standard error stream leads anywhere a user may read it.
#pragma once

// 1 when text written to standard error reaches a console, a file or a pipe; 0 when the
// program has no usable standard error handle (Windows: a windowed program started from
// Explorer or a shortcut). POSIX: always 1.
int errorstreamusable();
