// The confined drive on POSIX systems: a handle of the served directory, the current
// directory below it as folded text, and every path opened beneath that handle.
#include "host/confine-posix.h"
#include "host/confine.h"
#include "host/host.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#endif

static int topfd = -1;                // O_PATH handle of the served directory
static char current[CONFINE_PATHMAX]; // the working directory below it ("" the top)
static int walking = 0;               // resolve in this layer, not in the kernel

enum { LINKS_MAX = 40 }; // symbolic links followed in one path, as the kernel allows

int hostconfine(const char *dir, int walk) {
    if (topfd >= 0) close(topfd);
    topfd = -1;
    current[0] = 0;
    if (!dir) return 1;
    int fd = open(dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    if (fchdir(fd) != 0) {
        int error = errno;
        close(fd);
        errno = error;
        return 0;
    }
    topfd = fd;
    walking = walk;
    return 1;
}

int confined() {
    return topfd >= 0;
}

// Opens the folded path rel by walking it from the top, one component at a time through
// the handle of the directory before it, never letting the system follow a link: each
// link met is read and its target folded into the rest of the path, and one that is
// absolute or climbs above the top is refused.
static int walkopen(const char *rel, int flags, mode_t mode) {
    char rest[CONFINE_PATHMAX], done[CONFINE_PATHMAX] = "";
    snprintf(rest, sizeof rest, "%s", rel);
    int links = 0;
    int dir = fcntl(topfd, F_DUPFD_CLOEXEC, 0);
    if (dir < 0) return -1;
    const char *p = rest;
    for (;;) {
        while (*p == '/') p++;
        size_t n = strcspn(p, "/");
        char part[CONFINE_PATHMAX];
        memcpy(part, n ? p : ".", n ? n : 1);
        part[n ? n : 1] = 0;
        const char *after = p + n;
        while (*after == '/') after++;
        int last = !*after;
        int fd = last ? openat(dir, part, flags | O_NOFOLLOW | O_CLOEXEC, mode)
                      : openat(dir, part, O_PATH | O_NOFOLLOW | O_CLOEXEC);
        int error = errno;
        struct stat st;
        int islink = 0;
        if (fd >= 0) {
            if (fstat(fd, &st) != 0) st.st_mode = 0;
            islink = S_ISLNK(st.st_mode);
        } else if (last && (flags & O_EXCL)) {
            // An exclusive create follows no link: the name is taken.
        } else if (fstatat(dir, part, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            islink = S_ISLNK(st.st_mode);
        }
        if (!islink) {
            if (fd < 0 || last) {
                close(dir);
                errno = error;
                return fd;
            }
            if (!S_ISDIR(st.st_mode)) {
                close(fd);
                close(dir);
                errno = ENOTDIR;
                return -1;
            }
            close(dir);
            dir = fd;
            size_t len = strlen(done);
            if (len + 1 + n + 1 > sizeof done) {
                close(dir);
                errno = ENAMETOOLONG;
                return -1;
            }
            if (len) done[len++] = '/';
            memcpy(done + len, part, n + 1);
            p = after;
            continue;
        }
        // A link: its target takes its place, read relative to the directory it is in.
        if (fd >= 0) close(fd);
        char target[CONFINE_PATHMAX], joined[2 * CONFINE_PATHMAX], folded[CONFINE_PATHMAX];
        ssize_t got = readlinkat(dir, part, target, sizeof target - 1);
        close(dir);
        if (got < 0) return -1;
        target[got] = 0;
        if (++links > LINKS_MAX) {
            errno = ELOOP;
            return -1;
        }
        if (target[0] == '/') {
            errno = ENOENT;
            return -1;
        }
        snprintf(joined, sizeof joined, "%s/%s", target, after);
        if (!confinefold(done, joined, "/", '/', FOLD_REFUSE, folded, sizeof folded)) return -1;
        memcpy(rest, folded, strlen(folded) + 1);
        done[0] = 0;
        p = rest;
        dir = fcntl(topfd, F_DUPFD_CLOEXEC, 0);
        if (dir < 0) return -1;
    }
}

// Opens the folded path rel beneath the top: by the kernel where it can, else walking.
static int beneath(const char *rel, int flags, mode_t mode) {
#if defined(SYS_openat2) && defined(RESOLVE_BENEATH)
    static int kernellacks = 0;
    if (!walking && !kernellacks) {
        open_how how{};
        how.flags = (uint64_t)(flags | O_CLOEXEC);
        how.mode = (flags & O_CREAT) ? mode : 0;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        long fd;
        do {
            fd = syscall(SYS_openat2, topfd, rel[0] ? rel : ".", &how, sizeof how);
        } while (fd < 0 && (errno == EINTR || errno == EAGAIN));
        if (fd >= 0) return (int)fd;
        if (errno != ENOSYS) {
            if (errno == EXDEV) errno = ENOENT; // it leads outside
            return -1;
        }
        kernellacks = 1;
    }
#endif
    return walkopen(rel, flags, mode);
}

// path folded against the current directory (or the top, for a rooted path).
static int fold(const char *path, char *out) {
    return confinefold(current, path, "/", '/', FOLD_CLAMP, out, CONFINE_PATHMAX);
}

int confinedopen(const char *path, int flags, mode_t mode) {
    char rel[CONFINE_PATHMAX];
    if (!fold(path, rel)) return -1;
    return beneath(rel, flags, mode);
}

int confinedchdir(const char *path) {
    char rel[CONFINE_PATHMAX];
    if (!fold(path, rel)) return -1;
    int fd = beneath(rel, O_PATH | O_DIRECTORY, 0);
    if (fd < 0) return -1;
    int result = fchdir(fd);
    int error = errno;
    close(fd);
    if (result == 0) memcpy(current, rel, strlen(rel) + 1);
    errno = error;
    return result;
}

// The last name of path as given, when it is "." or ".."; nullptr otherwise.
static const char *dotname(const char *path) {
    const char *last = strrchr(path, '/');
    last = last ? last + 1 : path;
    return strcmp(last, ".") == 0 || strcmp(last, "..") == 0 ? last : nullptr;
}

int confinedat(const char *path, int (*op)(int dirfd, const char *name)) {
    char rel[CONFINE_PATHMAX], parent[CONFINE_PATHMAX];
    const char *last = nullptr;
    if (!fold(path, rel)) return -1;
    // Folded, "." and ".." would name a directory itself: they go to the host as they are,
    // in the directory the path folds to, which refuses them as it does anywhere.
    const char *dot = dotname(path);
    if (dot) {
        last = dot;
        memcpy(parent, rel, strlen(rel) + 1);
    } else if (!confinesplit(rel, '/', parent, sizeof parent, &last)) {
        return -1;
    }
    int dir = beneath(parent, O_PATH | O_DIRECTORY, 0);
    if (dir < 0) return -1;
    int result = op(dir, last);
    int error = errno;
    close(dir);
    errno = error;
    return result;
}
