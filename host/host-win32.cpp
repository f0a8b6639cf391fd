// The host layer on Windows: what host.cpp leaves to the platform.
#include "host/host.h"
#include "host/system.h"
#include "host/confine-win32.h"
#include "host/confine.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

// The separator, and as root marker the root of the current drive.
const char HOSTSEPARATOR = '\\';

static const DWORD SHAREALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A descriptor for an open handle that lies below the top of the confined drive; the
// handle is closed when that fails.
static int confinedfd(HANDLE h, int flags) {
    if (h == INVALID_HANDLE_VALUE) {
        DWORD e = GetLastError();
        errno = e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS        ? EEXIST
                : e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION ? EACCES
                                                                           : ENOENT;
        return -1;
    }
    if (!confinedhandle(h)) {
        CloseHandle(h);
        return -1;
    }
    int fd = _open_osfhandle((intptr_t)h, flags | _O_BINARY);
    if (fd < 0) CloseHandle(h);
    return fd;
}

// In the user's directory for temporary files, never the served one (so confinement does
// not apply), deleted by the system when its last handle closes.
int sysscratchfd() {
    char dir[MAX_PATH + 1], name[MAX_PATH + 1];
    DWORD n = GetTempPathA(sizeof dir, dir);
    if (n == 0 || n > sizeof dir || GetTempFileNameA(dir, "tam", 0, name) == 0) {
        errno = ENOENT;
        return -1;
    }
    HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, SHAREALL, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DeleteFileA(name);
        errno = EACCES;
        return -1;
    }
    int fd = _open_osfhandle((intptr_t)h, _O_RDWR | _O_BINARY);
    if (fd < 0) CloseHandle(h);
    return fd;
}

// The confined drive's create: in a directory below the top; a file that is replaced is
// truncated only once its final path is known to lie below the top too.
static int confinedcreate(const char *path, int overwrite) {
    char full[CONFINE_PATHMAX];
    if (!confinedpath(path, full, sizeof full, 1)) return -1;
    if (overwrite) {
        HANDLE h = CreateFileA(full, GENERIC_WRITE, SHAREALL, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_NOT_FOUND) {
            int fd = confinedfd(h, _O_WRONLY);
            if (fd >= 0) SetEndOfFile((HANDLE)_get_osfhandle(fd));
            return fd;
        }
    }
    HANDLE h = CreateFileA(full, GENERIC_WRITE, SHAREALL, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    return confinedfd(h, _O_WRONLY);
}

int syscreatefd(const char *path, int overwrite) {
    if (confined()) return confinedcreate(path, overwrite);
    return _open(path,
                 _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT | (overwrite ? _O_TRUNC : _O_EXCL),
                 _S_IREAD | _S_IWRITE);
}

int sysopenfd(const char *path, int update) {
    if (!confined()) return _open(path, (update ? _O_RDWR : _O_RDONLY) | _O_BINARY | _O_NOINHERIT);
    // The handle's final path decides, so a link swapped in after the check is seen.
    char full[CONFINE_PATHMAX];
    if (!confinedpath(path, full, sizeof full, 0)) return -1;
    HANDLE h = CreateFileA(full, GENERIC_READ | (update ? GENERIC_WRITE : 0), SHAREALL, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return confinedfd(h, update ? _O_RDWR : _O_RDONLY);
}

// Two reads where the system has no read into two places.
long sysreadpast(int fd, void *data, size_t size, void *more, size_t moresize) {
    int got = _read(fd, data, (unsigned)size);
    if (got < 0 || (size_t)got < size || !more || !moresize) return got;
    int past = _read(fd, more, (unsigned)moresize);
    return past > 0 ? got + past : got;
}

DIR *sysopendir(const char *path) {
    char full[CONFINE_PATHMAX];
    if (confined() && !confinedpath(path, full, sizeof full, 0)) return nullptr;
    return opendir(confined() ? full : path);
}

// One change of the tree: op on path, confined to a directory below the top.
static int change(const char *path, int (*op)(const char *path)) {
    char full[CONFINE_PATHMAX];
    if (confined() && !confinedpath(path, full, sizeof full, 1)) return -1;
    return syschanged(op(confined() ? full : path));
}

int hostmkdir(const char *path) {
    return change(path, [](const char *p) { return _mkdir(p); });
}

int hostrmdir(const char *path) {
    return change(path, [](const char *p) { return _rmdir(p); });
}

int hostunlink(const char *path) {
    return change(path, [](const char *p) { return _unlink(p); });
}

// The system's reason for a failed call on a file, as errno.
static int errnoof(DWORD e) {
    switch (e) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_WRITE_PROTECT: return EROFS;
    default: return ENOENT;
    }
}

// The full path of the directory dirpath, ending with the separator, into out.
static int placepath(const char *dirpath, char *out, size_t size) {
    const char *dir = dirpath[0] ? dirpath : ".";
    char full[CONFINE_PATHMAX];
    if (confined()) {
        if (!confinedpath(dir, full, sizeof full, 0)) return 0;
        dir = full;
    }
    DWORD n = GetFullPathNameA(dir, (DWORD)size - 1, out, nullptr);
    if (n == 0 || n >= size - 1) {
        errno = ENAMETOOLONG;
        return 0;
    }
    DWORD attributes = GetFileAttributesA(out);
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        errno = ENOENT;
        return 0;
    }
    if (out[n - 1] != '\\') {
        out[n] = '\\';
        out[n + 1] = 0;
    }
    return 1;
}

int hostplaceopen(hostplace &place, const char *dirpath) {
    return placepath(dirpath, place.path, sizeof place.path) ? 0 : -1;
}

void hostplaceclose(hostplace &place) {
    place.path[0] = 0;
}

int hostplaceis(const hostplace &place, const char *dirpath) {
    char path[HOSTPLACE_PATHSIZE];
    return placepath(dirpath, path, sizeof path) && _stricmp(path, place.path) == 0;
}

// The full path of name in place into out; 0 with errno when it does not fit.
static int inplace(const hostplace &place, const char *name, char *out, size_t size) {
    if ((size_t)snprintf(out, size, "%s%s", place.path, name) >= size) {
        errno = ENAMETOOLONG;
        return 0;
    }
    return 1;
}

int sysplacecreatefd(const hostplace &place, const char *name, int overwrite) {
    char full[CONFINE_PATHMAX];
    if (!inplace(place, name, full, sizeof full)) return -1;
    HANDLE h =
        CreateFileA(full, GENERIC_WRITE, SHAREALL, nullptr, overwrite ? CREATE_ALWAYS : CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        errno = errnoof(GetLastError());
        return -1;
    }
    if (confined()) return confinedfd(h, _O_WRONLY);
    int fd = _open_osfhandle((intptr_t)h, _O_WRONLY | _O_BINARY);
    if (fd < 0) CloseHandle(h);
    return fd;
}

int hostplacerename(const hostplace &place, const char *from, const char *to, int replace) {
    char source[CONFINE_PATHMAX], target[CONFINE_PATHMAX];
    if (!inplace(place, from, source, sizeof source) || !inplace(place, to, target, sizeof target))
        return -1;
    DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    if (!MoveFileExA(source, target, flags)) {
        errno = errnoof(GetLastError());
        return -1;
    }
    return syschanged(0);
}

int hostplaceunlink(const hostplace &place, const char *name) {
    char full[CONFINE_PATHMAX];
    if (!inplace(place, name, full, sizeof full)) return -1;
    return syschanged(_unlink(full));
}

int hostislink(const char *path) {
    char full[CONFINE_PATHMAX];
    if (confined() && !confinedpath(path, full, sizeof full, 1)) return 0;
    DWORD attributes = GetFileAttributesA(confined() ? full : path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

int hostsync(FILE *stream) {
    return _commit(_fileno(stream));
}

int hosttruncate(FILE *stream, uint64_t size) {
    errno_t e = _chsize_s(_fileno(stream), (__int64)size);
    if (e == 0) return 0;
    errno = e;
    return -1;
}

int hostcopymode(FILE *, FILE *) {
    return 0; // the new file has the rights the directory gives it
}

int hostchdir(const char *path) {
    return confined() ? confinedchdir(path) : _chdir(path);
}

int hostgetcwd(char *out, size_t size) {
    return _getcwd(out, (int)size) ? 0 : -1;
}

// The runtime's directory entries carry no kind: every entry's status is asked for.
int sysentrykind(const struct dirent *) {
    return HOSTKIND_UNKNOWN;
}

int hoststat(const char *path, hoststatus &status) {
    struct _stat64 st;
    char full[CONFINE_PATHMAX];
    if (confined() && !confinedpath(path, full, sizeof full, 0)) return -1;
    if (_stat64(confined() ? full : path, &st) != 0) return -1;
    status.kind = (st.st_mode & _S_IFMT) == _S_IFDIR   ? HOSTKIND_DIR
                  : (st.st_mode & _S_IFMT) == _S_IFREG ? HOSTKIND_FILE
                                                       : HOSTKIND_OTHER;
    status.perms = ((st.st_mode & _S_IREAD) ? HOSTPERM_READ : 0) |
                   ((st.st_mode & _S_IWRITE) ? HOSTPERM_WRITE : 0) |
                   ((st.st_mode & _S_IEXEC) ? HOSTPERM_EXEC : 0);
    status.size = (uint64_t)st.st_size;
    status.mtime = (int64_t)st.st_mtime;
    return 0;
}

int syslocaltime(int64_t t, struct tm &out) {
    __time64_t when = (__time64_t)t;
    return _localtime64_s(&out, &when) == 0;
}

int64_t hostmonotonicns() {
    static const LONGLONG frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f.QuadPart;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return (int64_t)(now.QuadPart / frequency) * 1000000000 +
           (int64_t)(now.QuadPart % frequency) * 1000000000 / frequency;
}

const hostwaithandle HOSTWAIT_NONE = nullptr;

// A manual-reset event: once set it stays set for every waiter.
static HANDLE wakeevent() {
    static HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    return event;
}

void hostwakeraise() {
    SetEvent(wakeevent());
}

hostwaithandle hostwakehandle() {
    return wakeevent();
}

int hosttryflush(FILE *stream) {
    // The runtime offers no try-lock on a stream; the last moments flush without one.
    fflush(stream);
    return 1;
}

int hosttryputs(const char *text, FILE *stream) {
    fputs(text, stream);
    fflush(stream);
    return 1;
}

void hostmessage(const char *text, const char *caption, int erroricon, int) {
    MessageBoxA(nullptr, text, caption, MB_OK | (erroricon ? MB_ICONERROR : 0));
}

// At once, as _exit would elsewhere: no library's detach code runs while other threads of
// the process still stand where they stood.
void hostexitnow(int status) {
    TerminateProcess(GetCurrentProcess(), (UINT)status);
    for (;;) Sleep(INFINITE);
}

int hostipv4(const char *name, uint32_t &address) {
    static int started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) return 0;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo *found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0 || !found) return 0;
    address = reinterpret_cast<sockaddr_in *>(found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
    return 1;
}

// Windows has no root to give up: its programs run with the rights of who starts them.
int hostisroot() {
    return 0;
}

int hostwillbecomeuser(const char *) {
    return 0;
}

int hostbecomeuser(const char *, char *, size_t) {
    return HOSTUSER_ROOTLESS;
}
