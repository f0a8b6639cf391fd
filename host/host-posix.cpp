// The host layer on POSIX systems.
#include "host/host.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

const char HOSTSEPARATOR = '/';

FILE *hostopenread(const char *path, char *buffer, size_t size) {
    FILE *stream = fopen(path, "rb");
    if (stream && buffer) setvbuf(stream, buffer, _IOFBF, size);
    return stream;
}

FILE *hostopenupdate(const char *path) {
    FILE *stream = fopen(path, "r+b");
    if (stream) setvbuf(stream, nullptr, _IONBF, 0);
    return stream;
}

FILE *hostcreate(const char *path, int overwrite) {
    int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC | (overwrite ? O_TRUNC : O_EXCL), 0600);
    if (fd < 0) return nullptr;
    FILE *stream = fdopen(fd, "wb");
    if (!stream) {
        int error = errno;
        close(fd);
        errno = error;
        return nullptr;
    }
    setvbuf(stream, nullptr, _IONBF, 0);
    return stream;
}

int hostmkdir(const char *path) {
    return mkdir(path, 0777);
}

int hostrmdir(const char *path) {
    return rmdir(path);
}

int hostunlink(const char *path) {
    return unlink(path);
}

int hostchdir(const char *path) {
    return chdir(path);
}

// A hostdir is the system's own directory stream.
static DIR *sysdir(hostdir *dir) {
    return reinterpret_cast<DIR *>(dir);
}

hostdir *hostopendir(const char *path) {
    return reinterpret_cast<hostdir *>(opendir(path));
}

// The entry's type field, where the system's directory entries carry one.
static int entrykind(const struct dirent *entry) {
#ifdef _DIRENT_HAVE_D_TYPE
    switch (entry->d_type) {
    case DT_UNKNOWN: return HOSTKIND_UNKNOWN;
    case DT_REG: return HOSTKIND_FILE;
    case DT_DIR: return HOSTKIND_DIR;
    case DT_LNK: return HOSTKIND_LINK;
    default: return HOSTKIND_OTHER;
    }
#else
    (void)entry;
    return HOSTKIND_UNKNOWN;
#endif
}

const char *hostreaddir(hostdir *dir, int *kind) {
    struct dirent *entry = readdir(sysdir(dir));
    if (!entry) return nullptr;
    if (kind) *kind = entrykind(entry);
    return entry->d_name;
}

int hostclosedir(hostdir *dir) {
    return closedir(sysdir(dir));
}

int hoststat(const char *path, hoststatus &status) {
    struct stat st;
    if (stat(path, &st) != 0) return -1;
    status.kind = S_ISDIR(st.st_mode)   ? HOSTKIND_DIR
                  : S_ISREG(st.st_mode) ? HOSTKIND_FILE
                  : S_ISLNK(st.st_mode) ? HOSTKIND_LINK
                                        : HOSTKIND_OTHER;
    status.perms = ((st.st_mode & S_IRUSR) ? HOSTPERM_READ : 0) |
                   ((st.st_mode & S_IWUSR) ? HOSTPERM_WRITE : 0) |
                   ((st.st_mode & S_IXUSR) ? HOSTPERM_EXEC : 0);
    status.size = (uint64_t)st.st_size;
    status.mtime = (int64_t)st.st_mtime;
    return 0;
}

int hostlocaltime(int64_t t, hostcalendar &out) {
    time_t when = (time_t)t;
    struct tm tm;
    if (!localtime_r(&when, &tm)) return 0;
    out.year = tm.tm_year + 1900;
    out.month = tm.tm_mon + 1;
    out.day = tm.tm_mday;
    out.hour = tm.tm_hour;
    out.minute = tm.tm_min;
    out.second = tm.tm_sec;
    return 1;
}

void hostclock(hostclockreading &now) {
    timeval tv;
    gettimeofday(&tv, nullptr);
    now.seconds = tv.tv_sec;
    now.micros = tv.tv_usec;
}

int64_t hostmonotonicns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

void hostsleepus(unsigned micros) {
    usleep(micros);
}

const hostwaithandle HOSTWAIT_NONE = -1;

// A pipe whose read end turns readable, and stays so, once raised: the byte written then
// is never read.
static int *wakepipe() {
    static int fds[2] = {-1, -1};
    // Without a pipe both ends stay -1: nothing is ever raised, nothing wakes.
    static int made = pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0;
    (void)made;
    return fds;
}

void hostwakeraise() {
    static std::atomic<int> raised{0};
    if (raised.exchange(1)) return;
    int fd = wakepipe()[1];
    if (fd < 0) return;
    char b = 1;
    while (write(fd, &b, 1) < 0 && errno == EINTR) {
    }
}

hostwaithandle hostwakehandle() {
    return wakepipe()[0];
}

int hosttryflush(FILE *stream) {
    if (ftrylockfile(stream) != 0) return 0;
    fflush_unlocked(stream);
    return 1;
}

int hosttryputs(const char *text, FILE *stream) {
    if (ftrylockfile(stream) != 0) return 0;
    fputs_unlocked(text, stream);
    fflush_unlocked(stream);
    return 1;
}

void hostmessage(const char *text, const char *, int, int toerror) {
    FILE *to = toerror ? stderr : stdout;
    fputs(text, to);
    fflush(to);
}

void hostexitnow(int status) {
    _exit(status);
}

int hostipv4(const char *name, uint32_t &address) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo *found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0 || !found) return 0;
    address = reinterpret_cast<sockaddr_in *>(found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
    return 1;
}
