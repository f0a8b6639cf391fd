// A windowed program's standard error on Windows: a handle only when the starter gave one
// (a console it was started from, or a redirection to a file or a pipe). Decided by the
// handle itself, not by whether a console window exists.
#include "frame/errorstream.h"

#include <windows.h>

int errorstreamusable() {
    HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return 0;
    SetLastError(NO_ERROR);
    return GetFileType(h) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR;
}
