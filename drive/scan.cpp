// Reading a host directory as direntry records, in the order the host lists it.
#include "drive/scan.h"
#include "drive/names.h"
#include "drive/path.h"
#include "drive/status.h"
#include "runtime/log.h"
#include <cstring>

hostdir *opendrivedir(const char *hostpath) {
    hostdir *dir = hostopendir(hostpath[0] ? hostpath : ".");
    if (!dir) dirnotopened(hostpath);
    return dir;
}

void dirnotopened(const char *hostpath) {
    errtochannel15(1);
    logprintf("Couldn't open the directory \"%s\".\n", logtext(hostpath).shown);
}

int openscan(drivescan &scan, const char *hostpath) {
    scan = drivescan{};
    scan.hostpath = hostpath;
    scan.dir = opendrivedir(hostpath);
    return scan.dir != nullptr;
}

static int statentry(drivescan &scan) {
    // Room for any host path and any host name: no entry is hidden by its length.
    char full[(int)HOSTPATH_BUFSIZE + (int)HOSTNAME_BUFSIZE];
    if (!hostjoin(full, sizeof full, scan.hostpath, scan.name)) return 0;
    if (hoststat(full, scan.status) != 0) return 0;
    scan.stated = 1;
    return 1;
}

int nextentry(drivescan &scan, direntry &record) {
    int kind = HOSTKIND_UNKNOWN;
    while (const char *name = hostreaddir(scan.dir, &kind)) {
        if (strlen(name) >= HOSTNAME_BUFSIZE) continue;
        scan.name = name;
        scan.stated = 0;
        if (kind == HOSTKIND_UNKNOWN || kind == HOSTKIND_LINK) {
            if (!statentry(scan)) continue;
            kind = scan.status.kind;
        }
        nameddirentry(name, kind, record);
        return 1;
    }
    return 0;
}

int completeentry(drivescan &scan, direntry &record, int stamp) {
    if (!scan.stated && !statentry(scan)) return 0;
    createdirentry(scan.name, scan.status, record, stamp);
    return 1;
}

int closescan(drivescan &scan) {
    int result = hostclosedir(scan.dir);
    scan.dir = nullptr;
    return result;
}

int findentry(const char *hostpath, int (*accepted)(const direntry &record, const void *context),
              const void *context, direntry &record, char *host) {
    drivescan scan;
    if (!openscan(scan, hostpath)) return -1;
    int found = 0;
    while (!found && nextentry(scan, record))
        found = accepted(record, context) && completeentry(scan, record, 0) &&
                accepted(record, context);
    if (found) memcpy(host, scan.name, strlen(scan.name) + 1);
    closescan(scan);
    return found;
}

int matchentryname(const direntry &record, const char *pattern) {
    char name[NAME_MAX16 + 1];
    memcpy(name, record.name, NAME_MAX16);
    name[NAME_MAX16] = 0;
    return matchname(name, pattern);
}

int matchentrytype(const direntry &record, const char *pattern) {
    char type[TYPE_MAX3 + 1];
    memcpy(type, record.type, TYPE_MAX3);
    type[TYPE_MAX3] = 0;
    return matchname(type, pattern);
}
