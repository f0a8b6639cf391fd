// The host layer on Windows: what host.cpp leaves to the platform.
#include "host/host.h"
#include "host/system.h"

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

int syscreatefd(const char *path, int overwrite) {
    return _open(path,
                 _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT | (overwrite ? _O_TRUNC : _O_EXCL),
                 _S_IREAD | _S_IWRITE);
}

int hostmkdir(const char *path) {
    return _mkdir(path);
}

int hostrmdir(const char *path) {
    return _rmdir(path);
}

int hostunlink(const char *path) {
    return _unlink(path);
}

int hostchdir(const char *path) {
    return _chdir(path);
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
    if (_stat64(path, &st) != 0) return -1;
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
