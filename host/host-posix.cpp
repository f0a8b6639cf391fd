// The host layer on POSIX systems: what host.cpp leaves to the platform.
#include "host/host.h"
#include "host/system.h"
#include "host/confine-posix.h"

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
#include <sys/uio.h>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

// Carries out the host layer's file, directory, clock, wake-up, message and user operations with
// POSIX calls. Functions that take a path first ask confined(): while a directory is served, the
// path is resolved beneath it by the confined layer, otherwise it goes straight to the system.
// File opens share openpath, and making or removing entries shares change. Where cleanup follows a
// failed call, errno is saved around it so that the caller sees the first error. The wake pipe and
// its raised flag are made on first use and last as long as the process.
const char HOSTSEPARATOR = '/';

// open() of path, beneath the served directory while the drive is confined.
static int openpath(const char *path, int flags, mode_t mode = 0) {
    return confined() ? confinedopen(path, flags, mode) : open(path, flags | O_CLOEXEC, mode);
}

int syscreatefd(const char *path, int overwrite) {
    // Without overwrite, O_EXCL makes the open fail with EEXIST when the name is taken, even by a
    // dangling link, so the test and the creation are one step.
    return openpath(path, O_WRONLY | O_CREAT | (overwrite ? O_TRUNC : O_EXCL), 0600);
}

int sysopenfd(const char *path, int update) {
    return openpath(path, update ? O_RDWR : O_RDONLY);
}

// In the system's directory for temporary files, never the served one (so confinement does
// not apply): nameless from the start where the kernel can (O_TMPFILE), otherwise removed
// as soon as it is made.
int sysscratchfd() {
    const char *dir = getenv("TMPDIR");
    if (!dir || !*dir) dir = P_tmpdir;
    int fd = open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    char name[PATH_MAX];
    if (snprintf(name, sizeof name, "%s/tamarind-XXXXXX", dir) >= (int)sizeof name) {
        errno = ENAMETOOLONG;
        return -1;
    }
    fd = mkostemp(name, O_CLOEXEC);
    if (fd >= 0) unlink(name);
    return fd;
}

long sysreadpast(int fd, void *data, size_t size, void *more, size_t moresize) {
    // readv fills data completely before it touches more, so a result above size means that result
    // - size bytes landed in more.
    iovec parts[2] = {{data, size}, {more, moresize}};
    return (long)readv(fd, parts, more && moresize ? 2 : 1);
}

DIR *sysopendir(const char *path) {
    if (!confined()) return opendir(path);
    int fd = confinedopen(path, O_RDONLY | O_DIRECTORY, 0);
    if (fd < 0) return nullptr;
    // On success the stream owns fd and closedir closes it; only when fdopendir fails must it be
    // closed here.
    DIR *dir = fdopendir(fd);
    if (!dir) {
        int error = errno;
        close(fd);
        errno = error;
    }
    return dir;
}

// One change of the tree: op on the last component of path in its parent directory.
static int change(const char *path, int (*op)(int dirfd, const char *name)) {
    // Unconfined, op gets the whole path with AT_FDCWD, which resolves it as the plain mkdir,
    // rmdir or unlink would.
    return syschanged(confined() ? confinedat(path, op) : op(AT_FDCWD, path));
}

int hostmkdir(const char *path) {
    return change(path, [](int dir, const char *name) { return mkdirat(dir, name, 0777); });
}

int hostrmdir(const char *path) {
    return change(path,
                  [](int dir, const char *name) { return unlinkat(dir, name, AT_REMOVEDIR); });
}

int hostunlink(const char *path) {
    return change(path, [](int dir, const char *name) { return unlinkat(dir, name, 0); });
}

int hostplaceopen(hostplace &place, const char *dirpath) {
    const char *dir = dirpath[0] ? dirpath : ".";
    int flags = O_RDONLY | O_DIRECTORY;
    place.fd = confined() ? confinedopen(dir, flags, 0) : open(dir, flags | O_CLOEXEC);
    return place.fd < 0 ? -1 : 0;
}

void hostplaceclose(hostplace &place) {
    if (place.fd >= 0) close(place.fd);
    place.fd = -1;
}

int hostplaceis(const hostplace &place, const char *dirpath) {
    struct stat held, named;
    const char *dir = dirpath[0] ? dirpath : ".";
    int fd = confined() ? confinedopen(dir, O_PATH | O_DIRECTORY, 0)
                        : open(dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    int same = fstat(fd, &named) == 0 && fstat(place.fd, &held) == 0 &&
               held.st_dev == named.st_dev && held.st_ino == named.st_ino;
    close(fd);
    return same;
}

int sysplacecreatefd(const hostplace &place, const char *name, int overwrite) {
    return openat(place.fd, name,
                  O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (overwrite ? O_TRUNC : O_EXCL),
                  0600);
}

// A rename that keeps what is there: where the file system has no such rename, a hard
// link that fails on a taken name, and where it has no links either, a look first.
static int renamenoreplace(int dir, const char *from, const char *to) {
    if (renameat2(dir, from, dir, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    if (linkat(dir, from, dir, to, 0) == 0) return unlinkat(dir, from, 0);
    if (errno == EEXIST) return -1;
    struct stat st;
    if (fstatat(dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return -1;
    }
    return renameat(dir, from, dir, to);
}

int hostplacerename(const hostplace &place, const char *from, const char *to, int replace) {
    int result =
        replace ? renameat(place.fd, from, place.fd, to) : renamenoreplace(place.fd, from, to);
    if (result == 0) fsync(place.fd); // the directory's new entry, as far as the disk allows
    return syschanged(result);
}

int hostplaceunlink(const hostplace &place, const char *name) {
    return syschanged(unlinkat(place.fd, name, 0));
}

int hostislink(const char *path) {
    struct stat st;
    if (!confined()) return lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
    return confinedat(path, [](int dir, const char *name) {
               struct stat at;
               return fstatat(dir, name, &at, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(at.st_mode) ? 0
                                                                                               : -1;
           }) == 0;
}

int hostsync(FILE *stream) {
    int fd = fileno(stream);
    int result;
    while ((result = fsync(fd)) != 0 && errno == EINTR) {
    }
    return result;
}

int hosttruncate(FILE *stream, uint64_t size) {
    return ftruncate(fileno(stream), (off_t)size);
}

int hostcopymode(FILE *to, FILE *from) {
    struct stat st;
    if (fstat(fileno(from), &st) != 0) return -1;
    return fchmod(fileno(to), st.st_mode & 07777);
}

int hostchdir(const char *path) {
    // confinedchdir also records the new directory as text, against which later confined paths are
    // folded; a plain chdir here would leave that text behind.
    return confined() ? confinedchdir(path) : chdir(path);
}

int hostgetcwd(char *out, size_t size) {
    return getcwd(out, size) ? 0 : -1;
}

// The entry's type field, where the system's directory entries carry one.
int sysentrykind(const struct dirent *entry) {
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

int hoststat(const char *path, hoststatus &status) {
    struct stat st;
    if (confined()) {
        // O_PATH needs no read permission on the file itself, so an unreadable file can still be
        // examined, as with stat.
        int fd = confinedopen(path, O_PATH, 0);
        if (fd < 0) return -1;
        int result = fstat(fd, &st);
        int error = errno;
        close(fd);
        errno = error;
        if (result != 0) return -1;
    } else if (stat(path, &st) != 0) {
        return -1;
    }
    status.kind = S_ISDIR(st.st_mode)   ? HOSTKIND_DIR
                  : S_ISREG(st.st_mode) ? HOSTKIND_FILE
                  : S_ISLNK(st.st_mode) ? HOSTKIND_LINK
                                        : HOSTKIND_OTHER;
    // These are the owner's mode bits, not a test of what this process may do.
    status.perms = ((st.st_mode & S_IRUSR) ? HOSTPERM_READ : 0) |
                   ((st.st_mode & S_IWUSR) ? HOSTPERM_WRITE : 0) |
                   ((st.st_mode & S_IXUSR) ? HOSTPERM_EXEC : 0);
    status.size = (uint64_t)st.st_size;
    status.mtime = (int64_t)st.st_mtime;
    return 0;
}

int syslocaltime(int64_t t, struct tm &out) {
    time_t when = (time_t)t;
    return localtime_r(&when, &out) != nullptr;
}

int64_t hostmonotonicns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Widened before the multiplication, so that a 32-bit time_t cannot overflow; 2 s and 5 ns
    // give 2000000005.
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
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
    // Only the first caller gets 0 back and writes; one byte is enough, since it stays in the
    // pipe.
    if (raised.exchange(1)) return;
    int fd = wakepipe()[1];
    if (fd < 0) return;
    char b = 1;
    // An interrupted write has to be repeated here: raised is already set, so no later call would
    // write the byte.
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
    // A box needs no line end; a terminal does, or the next text runs into this one.
    size_t n = strlen(text);
    if (n == 0 || text[n - 1] != '\n') fputc('\n', to);
    fflush(to);
}

void hostexitnow(int status) {
    // Skips atexit handlers and the flushing of stdio buffers, so unflushed output is lost.
    _exit(status);
}

int hostipv4(const char *name, uint32_t &address) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo *found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0 || !found) return 0;
    // Takes the first address found, in network byte order; the AF_INET hint is what makes the
    // cast valid.
    address = reinterpret_cast<sockaddr_in *>(found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
    return 1;
}

int hostisroot() {
    return geteuid() == 0;
}

int hostwillbecomeuser(const char *name) {
    const char *sudouid = getenv("SUDO_UID");
    // Mirrors the choice in hostbecomeuser: root with a name or a non-empty SUDO_UID will attempt
    // the change, so both conditions must stay in step.
    return hostisroot() && (name || (sudouid && *sudouid));
}

// A whole decimal number that fits id; 1 when text is one.
static int decimalid(const char *text, unsigned long &id) {
    if (!text || !*text) return 0;
    for (const char *c = text; *c; c++)
        if (*c < '0' || *c > '9') return 0;
    errno = 0;
    id = strtoul(text, nullptr, 10);
    return errno == 0 && id == (unsigned long)(uid_t)id && (uid_t)id != (uid_t)-1;
}

int hostbecomeuser(const char *name, char *why, size_t size) {
    if (size) why[0] = 0;
    if (!hostisroot()) return HOSTUSER_ROOTLESS;
    uid_t uid;
    gid_t gid;
    passwd *pw;
    unsigned long id = 0;
    const char *sudouid = getenv("SUDO_UID");
    if (name) {
        // A name first, as the system's tools take it; a number names the user of that id.
        pw = getpwnam(name);
        if (!pw && decimalid(name, id)) pw = getpwuid((uid_t)id);
        if (!pw) {
            snprintf(why, size, "no user %s on this system", name);
            return HOSTUSER_FAILED;
        }
        gid = pw->pw_gid;
    } else if (sudouid && *sudouid) {
        pw = decimalid(sudouid, id) ? getpwuid((uid_t)id) : nullptr;
        if (!pw) {
            snprintf(why, size, "SUDO_UID %s names no user of this system", sudouid);
            return HOSTUSER_FAILED;
        }
        // sudo gives the group too; one that is no group of this system is not taken (a
        // failed number would be group 0, root's), the user's own group is.
        gid = pw->pw_gid;
        const char *sudogid = getenv("SUDO_GID");
        if (sudogid && *sudogid) {
            if (decimalid(sudogid, id) && getgrgid((gid_t)id))
                gid = (gid_t)id;
            else
                snprintf(why, size,
                         "SUDO_GID %s names no group of this system; serving with "
                         "the group of %s (%u)",
                         sudogid, pw->pw_name, (unsigned)pw->pw_gid);
        }
    } else {
        return HOSTUSER_STAYED;
    }
    uid = pw->pw_uid;
    // Root named as the user: nothing is given up.
    if (uid == 0) return HOSTUSER_STAYED;
    char account[256];
    snprintf(account, sizeof account, "%s", pw->pw_name);
    if (initgroups(account, gid) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
        snprintf(why, size, "%s", strerror(errno));
        return HOSTUSER_FAILED;
    }
    // Root must be gone for good: no way back to it.
    if (setuid(0) == 0 || geteuid() == 0) {
        snprintf(why, size, "root could still be taken back");
        return HOSTUSER_FAILED;
    }
    return HOSTUSER_BECAME;
}
