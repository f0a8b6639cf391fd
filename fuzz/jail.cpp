// The scratch-tree jail of the fuzz targets: every path is made absolute against the
// tracked working directory, folded by its text, and refused when it leaves the tree.
#include "fuzz/jail.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstring>

// Each jail_ wrapper asks allowed() about its path before it makes the real host call, and returns
// the usual failure value, -1 or nullptr, when the answer is no. allowed() has fold() turn the
// path into plain text and compares that with root, so the verdict depends on cwd matching the
// process's real working directory. jailset() starts the two together and jail_chdir() moves them
// together. The macros of jailed.h are not included here, so the :: calls reach the host itself.
enum { JAIL_PATHMAX = PATH_MAX };

static char root[JAIL_PATHMAX]; // "" while no jail is set
static char cwd[JAIL_PATHMAX];  // the working directory while the jail is set
static unsigned long refused;
static unsigned long changes;

void jailset(const char *tree) {
    refused = 0;
    // An empty root alone means no jail; cwd keeps its old text, which nothing uses until the next
    // jailset() overwrites it.
    if (!tree) {
        root[0] = 0;
        return;
    }
    snprintf(root, sizeof root, "%s", tree);
    snprintf(cwd, sizeof cwd, "%s", tree);
    if (::chdir(root) != 0) root[0] = 0;
}

unsigned long jailrefused() {
    return refused;
}

unsigned long jailchanges() {
    return changes;
}

// The absolute, folded form of path in out; 0 when it does not fit.
static int fold(const char *path, char *out) {
    char joined[2 * JAIL_PATHMAX];
    int n = path[0] == '/' ? snprintf(joined, sizeof joined, "%s", path)
                           : snprintf(joined, sizeof joined, "%s/%s", cwd, path);
    if (n < 0 || n >= (int)sizeof joined) return 0;
    size_t len = 0;
    // strtok drops empty parts, so doubled and trailing slashes vanish. With cwd "/t/x", the path
    // "../a//b" is joined as "/t/x/../a//b" and folds to "/t/a/b".
    for (char *part = strtok(joined, "/"); part; part = strtok(nullptr, "/")) {
        if (strcmp(part, ".") == 0) continue;
        if (strcmp(part, "..") == 0) {
            while (len > 0 && out[len - 1] != '/') len--;
            if (len > 0) len--;
            continue;
        }
        size_t partlen = strlen(part);
        // Counts the slash and the part, and keeps one byte free for the closing zero.
        if (len + 1 + partlen >= JAIL_PATHMAX) return 0;
        out[len++] = '/';
        memcpy(out + len, part, partlen);
        len += partlen;
    }
    // Nothing is left of "/" or "/..", and both mean the host's root.
    if (len == 0) out[len++] = '/';
    out[len] = 0;
    return 1;
}

enum { JAIL_LOOK = 0, JAIL_CHANGE = 1 };

// 1 when path may be used: inside the tree, and for a change strictly below its top.
// Folds it into folded.
static int allowed(const char *path, int change, char *folded) {
    if (!root[0]) {
        changes += change;
        return 1;
    }
    size_t rootlen = strlen(root);
    // The character after the prefix matters: for the root "/t/a", the path "/t/ab" has the same
    // first four characters but goes on with 'b', so it is refused.
    int ok = path && path[0] && fold(path, folded) && strncmp(folded, root, rootlen) == 0 &&
             (folded[rootlen] == '/' || (folded[rootlen] == 0 && !change));
    if (!ok) {
        refused++;
        errno = EACCES;
    } else if (change) {
        // Counted before the host call runs, so a change that the host then rejects counts too.
        changes++;
    }
    return ok;
}

int jail_open(const char *path, int flags, ...) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = (mode_t)va_arg(args, int);
        va_end(args);
    }
    char folded[JAIL_PATHMAX];
    // O_RDONLY has no bit of its own to test, so an open is a look only when none of these flags
    // is set.
    int change = (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0;
    if (!allowed(path, change, folded)) return -1;
    return ::open(path, flags, mode);
}

FILE *jail_fopen(const char *path, const char *mode) {
    char folded[JAIL_PATHMAX];
    int change = mode && (strchr(mode, 'w') || strchr(mode, 'a') || strchr(mode, '+'));
    if (!allowed(path, change, folded)) return nullptr;
    return ::fopen(path, mode);
}

DIR *jail_opendir(const char *path) {
    char folded[JAIL_PATHMAX];
    if (!allowed(path, JAIL_LOOK, folded)) return nullptr;
    return ::opendir(path);
}

int jail_stat(const char *path, struct stat *status) {
    char folded[JAIL_PATHMAX];
    if (!allowed(path, JAIL_LOOK, folded)) return -1;
    return ::stat(path, status);
}

int jail_lstat(const char *path, struct stat *status) {
    char folded[JAIL_PATHMAX];
    if (!allowed(path, JAIL_LOOK, folded)) return -1;
    return ::lstat(path, status);
}

int jail_chdir(const char *path) {
    char folded[JAIL_PATHMAX];
    if (!allowed(path, JAIL_LOOK, folded)) return -1;
    int result = ::chdir(path);
    // Follows only a move that succeeded, or later relative paths would be judged from the wrong
    // directory. Without a jail, allowed() leaves folded unwritten, hence the test of root.
    if (result == 0 && root[0]) memcpy(cwd, folded, strlen(folded) + 1);
    return result;
}

int jail_mkdir(const char *path, mode_t mode) {
    char folded[JAIL_PATHMAX];
    if (!allowed(path, JAIL_CHANGE, folded)) return -1;
    return ::mkdir(path, mode);
}

int jail_rmdir(const char *path) {
    char folded[JAIL_PATHMAX];
    if (!allowed(path, JAIL_CHANGE, folded)) return -1;
    return ::rmdir(path);
}

int jail_unlink(const char *path) {
    char folded[JAIL_PATHMAX];
    if (!allowed(path, JAIL_CHANGE, folded)) return -1;
    return ::unlink(path);
}

int jail_rename(const char *from, const char *to) {
    char folded[JAIL_PATHMAX];
    // Both names share one buffer because only the verdicts are needed here.
    if (!allowed(from, JAIL_CHANGE, folded) || !allowed(to, JAIL_CHANGE, folded)) return -1;
    return ::rename(from, to);
}
