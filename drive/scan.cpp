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
    logprintf("Couldn't open the directory \"%s\".\n", hostpath);
}

int nextdirentry(hostdir *dir, const char *hostpath, direntry &record, char *host) {
    while (const char *name = hostreaddir(dir)) {
        // Room for any host path and any host name: no entry is hidden by its length.
        char full[(int)HOSTPATH_BUFSIZE + (int)HOSTNAME_BUFSIZE];
        hoststatus status;
        size_t len = strlen(name);
        if (len >= HOSTNAME_BUFSIZE || !hostjoin(full, sizeof full, hostpath, name)) continue;
        if (hoststat(full, status) != 0) continue;
        createdirentry(name, status, record);
        memcpy(host, name, len + 1);
        return 1;
    }
    return 0;
}

int findentry(const char *hostpath, int (*accepted)(const direntry &record, const void *context),
              const void *context, direntry &record, char *host) {
    hostdir *dir = opendrivedir(hostpath);
    if (!dir) return -1;
    int found = 0;
    while (!found && nextdirentry(dir, hostpath, record, host)) found = accepted(record, context);
    hostclosedir(dir);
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
