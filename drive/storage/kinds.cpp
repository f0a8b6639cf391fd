// Which kind of storage a host path names: the one list of the kinds that live in a host
// file, tried in order; every other path is a host directory.
#include "drive/storage/kinds.h"
#include "drive/status.h"
#include "drive/statuscodes.h"
#include "host/host.h"
#include "runtime/channeltable.h"

#include <cerrno>

#include <cstring>

// Matches a host path to the storage kind that serves it, and holds operations that kinds can
// share in their tables. storagekindof walks the path's components from the left and fills a
// storagepath, from which storagefileopen later opens the file and enterfile makes it the current
// directory. enterfile and leavefile keep the text of current in step with where the drive stands.
// The protected functions refuse changes through the drive status. Order in this array matters,
// since the first kind to claim a name wins.
static const storagekind *const filekinds[] = {&cbmimagekind, &t64kind, &lynxkind, &archivekind};

static const storagekind *kindofname(const char *hostname, int &format) {
    for (const storagekind *kind : filekinds) {
        format = kind->ofname(hostname);
        if (format) return kind;
    }
    return nullptr;
}

// where starts as a plain host directory, so an early return leaves it complete. For "/a/X.LNX/"
// the components tried are "a" and then "X.LNX"; if the second is a regular file, file becomes
// "/a/X.LNX" and inner "".
const storagekind &storagekindof(const char *hostpath, storagepath &where) {
    where.kind = &hostdirkind;
    where.hostpath = hostpath;
    where.file[0] = 0;
    where.size = 0;
    where.format = 0;
    where.inner = "";
    where.outer = nullptr;
    where.outerformat = 0;
    size_t n = strlen(hostpath);
    // The scan for a component's end has no bound of its own and relies on this final separator.
    // The length limit makes each prefix fit in file.
    if (n < 2 || n >= FULLPATH_BUFSIZE || hostpath[n - 1] != HOSTSEPARATOR) return hostdirkind;
    // Only a component that a kind takes by its name costs a status call.
    for (size_t start = hostpath[0] == HOSTSEPARATOR, end; start < n; start = end + 1) {
        end = start;
        while (hostpath[end] != HOSTSEPARATOR) end++;
        char name[HOSTNAME_BUFSIZE];
        if (end - start >= sizeof name) continue;
        memcpy(name, hostpath + start, end - start);
        name[end - start] = 0;
        int format = 0;
        const storagekind *kind = kindofname(name, format);
        if (!kind) continue;
        char file[FULLPATH_BUFSIZE];
        memcpy(file, hostpath, end);
        file[end] = 0;
        hoststatus status;
        // A directory may bear a name that a kind takes; the walk then goes on inside it.
        if (hoststat(file, status) != 0 || status.kind != HOSTKIND_FILE) continue;
        const char *inner = hostpath + end + 1;
        if (inner[0] && !kind->within) return hostdirkind;
        where.kind = kind;
        memcpy(where.file, file, end + 1);
        where.size = status.size;
        where.format = format;
        where.inner = inner;
        // within may turn where into the kind of something deeper, so its answer is returned, not
        // kind.
        return kind->within ? *kind->within(where) : *kind;
    }
    return hostdirkind;
}

FILE *storagefileopen(const storagepath &where, uint64_t &size, char *buffer, size_t buffersize) {
    // An unpacked copy has been written through a buffer of the host's already.
    if (where.outer) return where.outer->unpack(where, size);
    FILE *stream = hostopenread(where.file, buffer, buffersize);
    if (!stream) {
        errtochannel15(1);
        return nullptr;
    }
    // The size is the one found when the path was resolved; the stream is not measured again.
    size = where.size;
    return stream;
}

int enterfile(const storagepath &where, char *current) {
    const char *file = where.file;
    size_t start = strlen(file);
    while (start > 0 && file[start - 1] != HOSTSEPARATOR) start--;
    size_t namelen = strlen(file + start), innerlen = strlen(where.inner);
    // Name, separator, inner and the ending zero must fit in current. Testing before hostchdir
    // leaves the working directory alone on refusal.
    if (namelen + 1 + innerlen >= HOSTNAME_BUFSIZE + 1) {
        errno = ENAMETOOLONG;
        errtochannel15(1);
        return 0;
    }
    char dir[FULLPATH_BUFSIZE];
    memcpy(dir, file, start);
    dir[start] = 0;
    // A file without any separator lies in the working directory itself, hence ".".
    int result = hostchdir(dir[0] ? dir : ".");
    if (result == 0) {
        memcpy(current, file + start, namelen);
        current[namelen] = HOSTSEPARATOR;
        memcpy(current + namelen + 1, where.inner, innerlen + 1);
    }
    errtochannel15(result);
    return result == 0;
}

// The working directory stays put, as enterfile already set it to the file's own folder.
// "X.LNX/F/" becomes "X.LNX/", then "".
void leavefile(char *current) {
    size_t n = strlen(current);
    if (n > 0) n--; // the separator that ends the last component
    while (n > 0 && current[n - 1] != HOSTSEPARATOR) n--;
    current[n] = 0;
    seterror(STATUS_OK, 0);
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

FILE *protectedcreate(int, const storagepath &, const char *, const char *, int, int, const char *,
                      const char *) {
    seterror(STATUS_WRITEPROTECT, 0);
    return nullptr;
}

int protectedwrite(int, const uint8_t *, uint32_t) {
    seterror(STATUS_WRITEPROTECT, 0);
    return 0;
}

int protectedabandon(int) {
    return 0; // nothing is ever saved there
}

void protectedunlink(const storagepath &, const char *, const char *) {
    seterror(STATUS_WRITEPROTECT, 0);
}

// -1 tells a refusal from a pass that scratched 0 entries.
int protectedscratch(const storagepath &, const scratchcalls &) {
    seterror(STATUS_WRITEPROTECT, 0);
    return -1;
}

void protecteddirs(const storagepath &, const char *) {
    seterror(STATUS_WRITEPROTECT, 0);
}

void protectedvalidate(const storagepath &) {
    seterror(STATUS_WRITEPROTECT, 0);
}

// The files entry still holds the closed pointer afterwards, so the caller must not use it again.
int streamclose(int channel) {
    fclose(files[channel]);
    return 1;
}

void wholeentryname(drivescan &, direntry &) {}

int wholedircomplete(drivescan &, direntry &, int) {
    return 1;
}

int owndisknames(const drivescan &) {
    return 1;
}
