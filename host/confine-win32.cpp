// The confined drive on Windows: the final path of the served directory, the current
// directory below it as folded text, and every path checked by the final path of what it
// opens (GetFinalPathNameByHandle), so links and junctions that lead outside are refused.
#include "host/confine-win32.h"
#include "host/confine.h"
#include "host/host.h"

#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <direct.h>

static char topdir[CONFINE_PATHMAX];   // the served directory as a full path ("" unconfined)
static char topfinal[CONFINE_PATHMAX]; // its final path
static char current[CONFINE_PATHMAX];  // the working directory below it ("" the top)

static void errnofromsystem() {
    switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME: errno = ENOENT; break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: errno = EACCES; break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: errno = EEXIST; break;
    default: errno = EIO; break;
    }
}

// The final path of the file or directory open as handle into out; 0 with errno.
static int finalpath(HANDLE handle, char *out, size_t outsize) {
    DWORD n = GetFinalPathNameByHandleA(handle, out, (DWORD)outsize, FILE_NAME_NORMALIZED);
    if (n == 0 || n >= outsize) {
        errnofromsystem();
        return 0;
    }
    return 1;
}

// Opens path for its attributes alone, following links; INVALID_HANDLE_VALUE with errno.
static HANDLE openlook(const char *path) {
    HANDLE h = CreateFileA(path, FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) errnofromsystem();
    return h;
}

int hostconfine(const char *dir, int) {
    topdir[0] = topfinal[0] = current[0] = 0;
    if (!dir) return 1;
    char full[CONFINE_PATHMAX];
    if (!_fullpath(full, dir, sizeof full)) return 0;
    HANDLE h = openlook(full);
    if (h == INVALID_HANDLE_VALUE) return 0;
    int ok = finalpath(h, topfinal, sizeof topfinal);
    CloseHandle(h);
    if (!ok || _chdir(full) != 0) {
        topfinal[0] = 0;
        return 0;
    }
    size_t n = strlen(full);
    while (n > 0 && (full[n - 1] == '\\' || full[n - 1] == '/')) full[--n] = 0;
    snprintf(topdir, sizeof topdir, "%s", full);
    n = strlen(topfinal);
    while (n > 0 && topfinal[n - 1] == '\\') topfinal[--n] = 0;
    return 1;
}

int confined() {
    return topdir[0] != 0;
}

int confinedhandle(void *handle) {
    char final[CONFINE_PATHMAX];
    if (!finalpath((HANDLE)handle, final, sizeof final)) return 0;
    size_t n = strlen(topfinal);
    if (_strnicmp(final, topfinal, n) == 0 && (final[n] == 0 || final[n] == '\\')) return 1;
    errno = ENOENT;
    return 0;
}

// The full path of the folded path rel.
static int joined(const char *rel, char *out, size_t outsize) {
    int n = snprintf(out, outsize, rel[0] ? "%s\\%s" : "%s", topdir, rel);
    if (n < 0 || (size_t)n >= outsize) {
        errno = ENAMETOOLONG;
        return 0;
    }
    return 1;
}

static int checked(const char *full) {
    HANDLE h = openlook(full);
    if (h == INVALID_HANDLE_VALUE) return 0;
    int ok = confinedhandle(h);
    CloseHandle(h);
    return ok;
}

int confinedpath(const char *path, char *out, size_t outsize, int parent) {
    char rel[CONFINE_PATHMAX];
    if (!confinefold(current, path, "\\/", '\\', FOLD_CLAMP, rel, sizeof rel)) return 0;
    if (!joined(rel, out, outsize)) return 0;
    if (!parent) return checked(out);
    char up[CONFINE_PATHMAX], full[CONFINE_PATHMAX];
    const char *last = nullptr;
    if (!confinesplit(rel, '\\', up, sizeof up, &last)) return 0;
    return joined(up, full, sizeof full) && checked(full);
}

int confinedchdir(const char *path) {
    char rel[CONFINE_PATHMAX], full[CONFINE_PATHMAX];
    if (!confinefold(current, path, "\\/", '\\', FOLD_CLAMP, rel, sizeof rel)) return -1;
    if (!joined(rel, full, sizeof full) || !checked(full)) return -1;
    if (_chdir(full) != 0) return -1;
    memcpy(current, rel, strlen(rel) + 1);
    return 0;
}
