// Folding the confined drive's paths by their text.
#include "host/confine.h"

#include <cerrno>
#include <cstring>

// Appends the components of text to out (len bytes long), folding "." and "..".
static int foldinto(const char *text, const char *separators, char sep, int mode, char *out,
                    size_t outsize, size_t &len) {
    const char *p = text;
    for (;;) {
        p += strspn(p, separators);
        if (!*p) return 1;
        size_t n = strcspn(p, separators);
        if (n == 1 && p[0] == '.') {
            p += n;
            continue;
        }
        if (n == 2 && p[0] == '.' && p[1] == '.') {
            // Under FOLD_CLAMP a ".." at the top falls through to the code below, where len is 0,
            // so nothing is taken off and out stays empty.
            if (len == 0 && mode == FOLD_REFUSE) {
                errno = ENOENT;
                return 0;
            }
            while (len > 0 && out[len - 1] != sep) len--;
            // The scan stops just behind a separator, which has to go as well: "games/deep"
            // shrinks from 10 bytes to 6, then to 5, leaving "games".
            if (len > 0) len--;
            out[len] = 0;
            p += n;
            continue;
        }
        // Counts the joining separator and the terminating null: "deep" after "games" needs 5 + 1
        // + 4 + 1 = 11 bytes.
        size_t need = len + (len ? 1 : 0) + n + 1;
        if (need > outsize) {
            errno = ENAMETOOLONG;
            return 0;
        }
        if (len) out[len++] = sep;
        memcpy(out + len, p, n);
        len += n;
        out[len] = 0;
        p += n;
    }
}

int confinefold(const char *base, const char *path, const char *separators, char sep, int mode,
                char *out, size_t outsize) {
    if (outsize == 0) {
        errno = ENAMETOOLONG;
        return 0;
    }
    size_t len = 0;
    out[0] = 0;
    // strchr also finds the null that ends separators, so without the second test an empty path
    // would pass for a rooted one instead of naming base.
    if (!strchr(separators, path[0]) || !path[0]) {
        if (!foldinto(base, separators, sep, mode, out, outsize, len)) return 0;
    }
    return foldinto(path, separators, sep, mode, out, outsize, len);
}

int confinesplit(const char *path, char sep, char *parent, size_t parentsize, const char **last) {
    if (!path[0]) {
        errno = EBUSY;
        return 0;
    }
    const char *cut = strrchr(path, sep);
    // With no separator in path, n is 0 and the parent becomes "", the top itself.
    size_t n = cut ? (size_t)(cut - path) : 0;
    if (n + 1 > parentsize) {
        errno = ENAMETOOLONG;
        return 0;
    }
    memcpy(parent, path, n);
    parent[n] = 0;
    *last = cut ? cut + 1 : path;
    return 1;
}
