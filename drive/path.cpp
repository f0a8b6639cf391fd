// CBM paths walked through the host tree, directory by directory, by their C64 names.
#include "drive/path.h"
#include "drive/names.h"
#include "drive/petscii.h"
#include "drive/scan.h"
#include "drive/storage.h"
#include "drive/storage/kinds.h"
#include "host/host.h"
#include <cerrno>
#include <cstring>

int hostjoin(char *out, size_t outsize, const char *dir, const char *name) {
    size_t dirlen = strlen(dir), namelen = strlen(name);
    if (dirlen + namelen + 1 > outsize) {
        errno = ENAMETOOLONG;
        return 0;
    }
    memmove(out, dir, dirlen);
    memmove(out + dirlen, name, namelen + 1);
    return 1;
}

// A host file that holds a directory (a disk image, a tape archive) is a directory for a
// path; a file inside one is none, whatever its name ends in, so images inside images are
// not entered.
struct directorysought {
    const char *pattern;
    int inside; // the path is inside such a file
};

static int directorynamed(const direntry &record, const void *context) {
    const directorysought &sought = *(const directorysought *)context;
    int directory =
        entrykind(record) == KIND_DIR || (!sought.inside && storagekindofentry(record) != nullptr);
    return directory && matchentryname(record, sought.pattern);
}

int resolv_path(char *name, char *hostpath, int whole) {
    // With a ":" anywhere, the text before the first separator is a prefix (drive,
    // partition or command word), and the byte after that separator says whether the
    // path starts at the root.
    char *look = name;
    if (strchr(name, ':')) {
        char *p = name;
        while (*p != '/' && *p != ':') *p++ = '/';
        look = p + 1;
    }
    int rooted = *look == '/';
    size_t hostlen = 0;
    if (rooted) hostpath[hostlen++] = HOSTSEPARATOR;
    hostpath[hostlen] = 0;
    // Inside an image a relative path starts at the image; ".." leaves it.
    size_t filestart = 0;
    int inside = 0;
    if (!rooted && currentimage()[0]) {
        hostlen = strlen(currentimage());
        memcpy(hostpath, currentimage(), hostlen + 1);
        inside = 1;
    }

    int resolved = 0;
    char *p = name;
    for (;;) {
        while (*p == '/' || *p == ':') p++;
        if (!*p) {
            if (!whole) name[0] = 0;
            return rooted || resolved;
        }
        char *end = p + strcspn(p, "/:");
        if (!whole && !*end) {
            memmove(name, p, strlen(p) + 1);
            return 1;
        }

        if (inside && end - p == 2 && p[0] == '.' && p[1] == '.') {
            hostlen = filestart;
            hostpath[hostlen] = 0;
            inside = 0;
            resolved = 1;
            p = end;
            continue;
        }

        char pattern[NAME_MAX16 + 1], type[TYPE_MAX3 + 1], extra;
        uint8_t state;
        convertfilename(p, '/', &state, pattern, type, &extra);
        direntry record;
        char host[HOSTNAME_BUFSIZE];
        directorysought sought{pattern, inside};
        int found = findentry(hostpath, directorynamed, &sought, record, host);
        if (found < 0) return 0;

        // Without a match the whole rest goes into the host path, for the caller's log line.
        size_t textlen = strlen(found ? host : p);
        if (textlen + hostlen + 2 > HOSTPATH_BUFSIZE) {
            errno = ENAMETOOLONG;
            return 0;
        }
        if (found && !inside && storagekindofentry(record) != nullptr) {
            filestart = hostlen;
            inside = 1;
        }
        for (size_t i = 0; i < textlen; i++)
            hostpath[hostlen + i] = found ? host[i] : (char)c64toascii[(uint8_t)p[i]];
        hostlen += textlen;
        hostpath[hostlen++] = HOSTSEPARATOR;
        hostpath[hostlen] = 0;
        if (!found) return 0;
        resolved = 1;
        p = end;
    }
}
