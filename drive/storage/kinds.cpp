// Which kind of storage a host path names: the one list of the kinds that live in a host
// file, tried in order; every other path is a host directory.
#include "drive/storage/kinds.h"
#include "host/host.h"

#include <cstring>

static const storagekind *const filekinds[] = {&cbmimagekind, &t64kind, &lynxkind};

static const storagekind *kindofname(const char *hostname, int &format) {
    for (const storagekind *kind : filekinds) {
        format = kind->ofname(hostname);
        if (format) return kind;
    }
    return nullptr;
}

const storagekind &storagekindof(const char *hostpath, storagepath &where) {
    where.kind = &hostdirkind;
    where.hostpath = hostpath;
    where.file[0] = 0;
    where.size = 0;
    where.format = 0;
    size_t n = strlen(hostpath);
    if (n < 2 || n >= FULLPATH_BUFSIZE || hostpath[n - 1] != HOSTSEPARATOR) return hostdirkind;
    size_t start = n - 1;
    while (start > 0 && hostpath[start - 1] != HOSTSEPARATOR) start--;
    char file[FULLPATH_BUFSIZE];
    memcpy(file, hostpath, n - 1);
    file[n - 1] = 0;
    int format = 0;
    const storagekind *kind = kindofname(file + start, format);
    if (!kind) return hostdirkind;
    hoststatus status;
    if (hoststat(file, status) != 0 || status.kind != HOSTKIND_FILE) return hostdirkind;
    where.kind = kind;
    memcpy(where.file, file, n);
    where.size = status.size;
    where.format = format;
    return *kind;
}

const storagekind *storagekindofname(const char *hostname) {
    int format = 0;
    return kindofname(hostname, format);
}

const storagekind *storagekindofentry(const direntry &record) {
    for (const storagekind *kind : filekinds)
        if (kind->ofentry(record)) return kind;
    return nullptr;
}
