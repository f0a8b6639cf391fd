// Reading a host directory as direntry records, in the order the host lists it.
#include "drive/scan.h"
#include "drive/drivelog.h"
#include "drive/names.h"
#include "drive/path.h"
#include "drive/status.h"
#include <cstring>
#include <sys/stat.h>

DIR *opendrivedir(const char *hostpath) {
    DIR *dir = opendir(hostpath[0] ? hostpath : ".");
    if (!dir) dirnotopened(hostpath);
    return dir;
}

void dirnotopened(const char *hostpath) {
    errtochannel15(1);
    drivelog("Couldn't open the directory \"%s\".\n", hostpath);
}

int nextdirentry(DIR *dir, const char *hostpath, direntry &record, char *host) {
    while (struct dirent *entry = readdir(dir)) {
        // Room for any host path and any host name: no entry is hidden by its length.
        char full[(int)HOSTPATH_BUFSIZE + (int)HOSTNAME_BUFSIZE];
        struct stat status;
        size_t len = strlen(entry->d_name);
        if (len >= HOSTNAME_BUFSIZE || !hostjoin(full, sizeof full, hostpath, entry->d_name))
            continue;
        if (stat(full, &status) != 0) continue;
        createdirentry(entry->d_name, status, record);
        memcpy(host, entry->d_name, len + 1);
        return 1;
    }
    return 0;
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
