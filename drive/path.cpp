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

// Where a path stands, for what it enters: in a host directory every host file that holds
// a directory is a directory for it (a disk image, a tape archive, an archive); inside an
// archive its folders and the files of kinds it holds (a disk image in a zip); inside any
// other such file nothing more, so images inside images are not entered.
enum { PLACE_HOST, PLACE_ARCHIVE, PLACE_FILE };

static int placeof(const char *hostpath) {
    storagepath where;
    const storagekind &kind = storagekindof(hostpath, where);
    if (&kind == &hostdirkind) return PLACE_HOST;
    return kind.within ? PLACE_ARCHIVE : PLACE_FILE;
}

struct directorysought {
    const char *pattern;
    int place;
};

static int directorynamed(const direntry &record, const void *context) {
    const directorysought &sought = *(const directorysought *)context;
    const storagekind *kind = storagekindofentry(record);
    int entered =
        kind && (sought.place == PLACE_HOST || (sought.place == PLACE_ARCHIVE && !kind->within));
    return (entrykind(record) == KIND_DIR || entered) && matchentryname(record, sought.pattern);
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
    // Inside an image or an archive a relative path starts where the drive stands in it; ".."
    // goes up one component there.
    int place = PLACE_HOST;
    if (!rooted && currentimage()[0]) {
        hostlen = strlen(currentimage());
        memcpy(hostpath, currentimage(), hostlen + 1);
        place = placeof(hostpath);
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

        if (place != PLACE_HOST && end - p == 2 && p[0] == '.' && p[1] == '.') {
            hostlen--;
            while (hostlen > 0 && hostpath[hostlen - 1] != HOSTSEPARATOR) hostlen--;
            hostpath[hostlen] = 0;
            place = placeof(hostpath);
            resolved = 1;
            p = end;
            continue;
        }

        char pattern[NAME_MAX16 + 1], type[TYPE_MAX3 + 1], extra;
        uint8_t state;
        convertfilename(p, '/', &state, pattern, type, &extra);
        direntry record;
        char host[HOSTNAME_BUFSIZE];
        directorysought sought{pattern, place};
        int found = findentry(hostpath, directorynamed, &sought, record, host);
        if (found < 0) return 0;

        // Without a match the whole rest goes into the host path, for the caller's log line.
        size_t textlen = strlen(found ? host : p);
        if (textlen + hostlen + 2 > HOSTPATH_BUFSIZE) {
            errno = ENAMETOOLONG;
            return 0;
        }
        for (size_t i = 0; i < textlen; i++)
            hostpath[hostlen + i] = found ? host[i] : (char)c64toascii[(uint8_t)p[i]];
        hostlen += textlen;
        hostpath[hostlen++] = HOSTSEPARATOR;
        hostpath[hostlen] = 0;
        if (!found) return 0;
        if (place != PLACE_HOST || storagekindofentry(record)) place = placeof(hostpath);
        resolved = 1;
        p = end;
    }
}
