// Archives as a kind of storage: which host files are archives, the path inside one, its
// folders listed entry by entry, and its files (and the disk images in it) unpacked into
// anonymous host copies to be read. Nothing in an archive is written.
#include "drive/storage/archive.h"
#include "drive/direntry.h"
#include "drive/names.h"
#include "drive/path.h"
#include "drive/petscii.h"
#include "drive/scan.h"
#include "drive/status.h"
#include "drive/statuscodes.h"
#include "drive/storage.h"
#include "drive/storage/channelrecord.h"
#include "drive/storage/kinds.h"
#include "drive/storage/pc64.h"
#include "runtime/channeltable.h"

#include <cstring>

// The archive's format by its host name's end, in any case; a name that only ends in ".gz"
// is one file compressed.
static int endsin(const char *name, size_t n, const char *end) {
    size_t e = strlen(end);
    if (n <= e) return 0;
    for (size_t i = 0; i < e; i++)
        if ((name[n - e + i] | 0x20) != end[i]) return 0;
    return 1;
}

static int archiveofname(const char *hostname) {
    static const char *const several[] = {".zip", ".7z", ".tar", ".tar.gz", ".tgz", ".lha", ".lzh"};
    size_t n = strlen(hostname);
    for (const char *end : several)
        if (endsin(hostname, n, end)) return ARCHIVE_SEVERAL;
    return endsin(hostname, n, ".gz") ? ARCHIVE_SINGLE : 0;
}

// A host entry that lists as an archive: its type (or with every type PRG, its name's end),
// in either case, as images are told.
// A .tar.gz lists as a TAR, its ".gz" gone.
static int archiveofentry(const direntry &record) {
    if (entrykind(record) != KIND_FILE) return 0;
    static const char *const types[] = {"ZIP", "7Z", "TAR", "TGZ", "LHA", "LZH"};
    char text[NAME_MAX16 + 1 + TYPE_MAX3 + 1];
    size_t n = 0;
    if (memcmp(record.type, "PRG", 3) == 0) {
        // The name holds the extension.
        while (n < NAME_MAX16 && record.name[n]) n++;
        const uint8_t *dot = nullptr;
        for (size_t i = 0; i < n; i++)
            if (record.name[i] == '.') dot = record.name + i;
        if (!dot) return 0;
        n = 0;
        for (const uint8_t *p = dot + 1; p < record.name + NAME_MAX16 && *p && n < TYPE_MAX3; p++)
            text[n++] = (char)petsciiunshifted(*p);
    } else {
        for (; n < TYPE_MAX3 && record.type[n]; n++)
            text[n] = (char)petsciiunshifted(record.type[n]);
    }
    text[n] = 0;
    for (const char *type : types)
        if (strcmp(text, type) == 0) return ARCHIVE_SEVERAL;
    return 0;
}

int archivepackedname(const char *hostname) {
    return archiveofname(hostname) == ARCHIVE_SINGLE;
}

// The path inside the archive that inner names (its components ended by the separator)
// without the last separator, in out (ARCHIVE_PATHMAX bytes); 0 when it does not fit.
static int innerpath(const char *inner, char *out) {
    size_t n = strlen(inner);
    if (n > 0) n--;
    if (n >= ARCHIVE_PATHMAX) return 0;
    for (size_t i = 0; i < n; i++) out[i] = inner[i] == HOSTSEPARATOR ? '/' : inner[i];
    out[n] = 0;
    return 1;
}

static const storagekind *nowhere(storagepath &where) {
    where.kind = &hostdirkind;
    where.file[0] = 0;
    where.inner = "";
    where.outer = nullptr;
    return &hostdirkind;
}

// A file inside named name: the kind of storage that takes it, other than an archive.
static const storagekind *heldkind(const char *name, int &format) {
    const storagekind *kind = storagekindofname(name);
    if (!kind || kind->within) return nullptr;
    format = kind->ofname(name);
    return kind;
}

static const storagekind *archivewithin(storagepath &where) {
    where.outer = nullptr;
    char name[ARCHIVE_NAMESIZE];
    if (where.format == ARCHIVE_SINGLE) {
        // The one file it holds is named by the archive without its ".gz".
        const char *base = strrchr(where.file, HOSTSEPARATOR);
        base = base ? base + 1 : where.file;
        size_t n = strlen(base) - 3;
        if (where.inner[0] || n >= sizeof name) return nowhere(where);
        memcpy(name, base, n);
        name[n] = 0;
    } else {
        // A folder of the archive, or a file in it whose kind holds a directory.
        size_t n = strlen(where.inner);
        if (n == 0) return &archivekind;
        size_t start = n - 1;
        while (start > 0 && where.inner[start - 1] != HOSTSEPARATOR) start--;
        if (n - 1 - start >= sizeof name) return nowhere(where);
        memcpy(name, where.inner + start, n - 1 - start);
        name[n - 1 - start] = 0;
    }
    int format = 0;
    const storagekind *kind = heldkind(name, format);
    if (!kind) return where.format == ARCHIVE_SINGLE ? nowhere(where) : &archivekind;
    where.outer = &archivekind;
    where.outerformat = where.format;
    where.kind = kind;
    where.format = format;
    return kind;
}

// Walks the archive of where to the file that inner names (path, or for a single file the
// one it holds) and copies it out.
static FILE *unpackentry(const char *file, int format, const char *path, uint64_t &size) {
    archivereader reader;
    if (!archiveopen(reader, file, format)) return nullptr;
    archivemember member;
    int found =
        format == ARCHIVE_SINGLE ? archivenext(reader, member) : archivefind(reader, path, member);
    FILE *copy = nullptr;
    if (found == 1 && member.folder)
        seterror(STATUS_NOTFOUND, 0);
    else if (found == 1)
        copy = archiveunpack(reader, size);
    else if (found == 0 && format == ARCHIVE_SINGLE)
        seterror(STATUS_ILLEGALTS, 0);
    archiveclose(reader);
    return copy;
}

static FILE *archiveunpackinner(const storagepath &where, uint64_t &size) {
    char path[ARCHIVE_PATHMAX];
    if (!innerpath(where.inner, path)) {
        seterror(STATUS_NOTFOUND, 0);
        return nullptr;
    }
    return unpackentry(where.file, where.outerformat, path, size);
}

FILE *archiveunpackfile(const char *fullpath, uint64_t &size) {
    return unpackentry(fullpath, ARCHIVE_SINGLE, "", size);
}

// The path of hostfile in the folder of where, inside the archive.
static int entrypath(const storagepath &where, const char *hostfile, char *path) {
    if (!innerpath(where.inner, path)) return 0;
    size_t n = strlen(path), f = strlen(hostfile);
    if (n + (n != 0) + f >= ARCHIVE_PATHMAX) return 0;
    if (n) path[n++] = '/';
    memcpy(path + n, hostfile, f + 1);
    return 1;
}

// A file of the archive is read from its copy as a host file is.
static FILE *archiveopenfile(int channel, const storagepath &where, const char *hostfile,
                             const char *) {
    channelstorage &stored = storedchannel(channel);
    char path[ARCHIVE_PATHMAX];
    if (!entrypath(where, hostfile, path)) {
        seterror(STATUS_NOTFOUND, 0);
        return nullptr;
    }
    stored.aheadat = stored.aheadend = 0;
    stored.unpacked = 1;
    stored.unpackedsize = 0;
    FILE *stream = unpackentry(where.file, where.format, path, stored.unpackedsize);
    if (!stream) return nullptr;
    // A PC64 file's data begin behind its header; what was read of a file without one is
    // its first data.
    uint8_t name[16];
    uint32_t got;
    if (pc64type(hostfile)) {
        if (pc64header(stream, (uint8_t *)stored.stream, got, name))
            stored.unpackedsize -= PC64_HEADER;
        else
            stored.aheadend = got;
    }
    return stream;
}

static uint64_t archivelength(int channel, uint64_t) {
    return storedchannel(channel).unpackedsize;
}

// What is read of a copy is read as of a host file.
static uint32_t archivefileread(int channel, uint8_t *data, uint32_t want, uint8_t &end) {
    return hostdirkind.read(channel, data, want, end);
}

static int archivefileclose(int channel) {
    return hostdirkind.close(channel);
}

// An archive is entered when it reads, a folder of it when an entry lies in it.
static int archiveenter(const storagepath &where, char *current) {
    char folder[ARCHIVE_PATHMAX];
    if (!innerpath(where.inner, folder)) {
        seterror(STATUS_NOTFOUND, 0);
        return 0;
    }
    archivereader reader;
    if (!archiveopen(reader, where.file, where.format)) return 0;
    archivemember member;
    int result = archivenext(reader, member), there = folder[0] == 0 && result >= 0;
    for (; !there && result == 1; result = archivenext(reader, member)) {
        char child[ARCHIVE_NAMESIZE];
        int deeper;
        there = strcmp(member.path, folder) == 0 ||
                archivechild(member.path, folder, child, sizeof child, deeper);
    }
    archiveclose(reader);
    if (!there) {
        if (result >= 0) seterror(STATUS_NOTFOUND, 0);
        return 0;
    }
    return enterfile(where, current);
}

// The last folder of an archive listed to its end, kept for the passes after it while the
// archive's file stays as it was (its size and time; a file changed within the last second
// is not kept, since a change in the same second would not show): the entries as the pass
// gave them, their names in one block. A folder with more entries or longer names than
// the cache holds is read from the archive each time.
enum { CACHE_ENTRIES = 1024, CACHE_NAMES = 32768 };
struct cachedentry {
    uint16_t nameat;
    uint8_t namelength;
    uint8_t folder;
    uint8_t pc64; // its PC64 header's name is in pc64name
    uint8_t pc64name[16];
    uint64_t size;
    int64_t mtime;
};
static struct {
    int valid = 0;
    unsigned recorder = 0; // the pass that fills it (0: none)
    unsigned passes = 0;
    char file[ARCHIVE_KEYSIZE]; // the working directory joined with the file
    int format = 0;
    uint64_t size = 0;
    int64_t mtime = 0;
    char folder[ARCHIVE_PATHMAX];
    unsigned count = 0, namesused = 0;
    char names[CACHE_NAMES];
    cachedentry entries[CACHE_ENTRIES];
} cache;

static int archivediropen(drivescan &scan, const storagepath &where) {
    archivelisting &listing = scan.archive;
    listing.seencount = 0;
    listing.failed = 0;
    listing.replay = 0;
    listing.recorder = 0;
    if (!innerpath(where.inner, listing.folder)) {
        seterror(STATUS_NOTFOUND, 0);
        return 0;
    }
    char file[sizeof cache.file];
    hoststatus status;
    int keepable = 0, keyed = archivekey(where.file, file, status, keepable);
    if (keyed && cache.valid && cache.format == where.format && cache.size == status.size &&
        cache.mtime == status.mtime && strcmp(cache.file, file) == 0 &&
        strcmp(cache.folder, listing.folder) == 0) {
        listing.replay = 1;
        listing.at = 0;
        return 1;
    }
    if (!archiveopen(listing.reader, where.file, where.format)) return 0;
    if (keyed && keepable) {
        // This pass fills the cache anew; an earlier pass still going on stops filling it.
        cache.valid = 0;
        if (++cache.passes == 0) cache.passes = 1;
        cache.recorder = listing.recorder = cache.passes;
        memcpy(cache.file, file, strlen(file) + 1);
        memcpy(cache.folder, listing.folder, strlen(listing.folder) + 1);
        cache.format = where.format;
        cache.size = status.size;
        cache.mtime = status.mtime;
        cache.count = cache.namesused = 0;
    }
    return 1;
}

// Notes the current entry in the cache, if this pass fills it; past the cache's room the
// pass fills it no more.
static void keep(const archivelisting &listing, const drivescan &scan) {
    if (!listing.recorder || cache.recorder != listing.recorder) return;
    size_t n = strlen(listing.name);
    if (cache.count >= CACHE_ENTRIES || cache.namesused + n > CACHE_NAMES) {
        cache.recorder = 0;
        return;
    }
    cachedentry &e = cache.entries[cache.count++];
    e.nameat = (uint16_t)cache.namesused;
    e.namelength = (uint8_t)n;
    memcpy(cache.names + cache.namesused, listing.name, n);
    cache.namesused += (unsigned)n;
    e.folder = scan.status.kind == HOSTKIND_DIR;
    e.pc64 = scan.pc64 != SCANPC64_NONE;
    memcpy(e.pc64name, scan.pc64name, sizeof e.pc64name);
    e.size = scan.status.size;
    e.mtime = scan.status.mtime;
}

// The current entry made from what the pass found or the cache kept.
static void present(drivescan &scan, direntry &record, int folder, uint64_t size, int64_t mtime) {
    archivelisting &listing = scan.archive;
    scan.name = listing.name;
    scan.stated = 1;
    scan.status.kind = folder ? HOSTKIND_DIR : HOSTKIND_FILE;
    scan.status.perms = HOSTPERM_READ;
    scan.status.size = folder ? 0 : size;
    scan.status.mtime = mtime;
    nameddirentry(listing.name, scan.status.kind, record);
}

static int replaynext(drivescan &scan, direntry &record) {
    archivelisting &listing = scan.archive;
    if (listing.at >= cache.count || !cache.valid) return 0;
    const cachedentry &e = cache.entries[listing.at++];
    memcpy(listing.name, cache.names + e.nameat, e.namelength);
    listing.name[e.namelength] = 0;
    present(scan, record, e.folder, e.size, e.mtime);
    scan.pc64 = e.pc64 ? SCANPC64_UNREAD : SCANPC64_NONE;
    memcpy(scan.pc64name, e.pc64name, sizeof scan.pc64name);
    return 1;
}

// FNV-1a of a folder's name.
static uint64_t namehash(const char *name) {
    uint64_t h = 14695981039346656037ull;
    for (; *name; name++) h = (h ^ (uint8_t)*name) * 1099511628211ull;
    return h;
}

// 1 when the folder was listed before in this pass; otherwise it is noted as listed.
static int seenfolder(archivelisting &listing, const char *name) {
    uint64_t h = namehash(name);
    for (unsigned i = 0; i < listing.seencount; i++)
        if (listing.seen[i] == h) return 1;
    if (listing.seencount < ARCHIVE_FOLDERSSEEN) listing.seen[listing.seencount++] = h;
    return 0;
}

static int archivedirnext(drivescan &scan, direntry &record) {
    archivelisting &listing = scan.archive;
    if (listing.replay) return replaynext(scan, record);
    archivemember &member = listing.member;
    for (;;) {
        int result = archivenext(listing.reader, member);
        if (result < 0) listing.failed = 1;
        if (result == 0 && listing.recorder && cache.recorder == listing.recorder) {
            cache.valid = 1;
            cache.recorder = 0;
        }
        if (result <= 0) return 0;
        int deeper;
        if (!archivechild(member.path, listing.folder, listing.name, sizeof listing.name, deeper))
            continue;
        int folder = deeper || member.folder;
        if (folder && seenfolder(listing, listing.name)) continue;
        present(scan, record, folder, member.size, member.mtime);
        // A PC64 file's header is read now, while the pass is at its data.
        scan.pc64 = SCANPC64_NONE;
        uint8_t head[PC64_HEADER];
        if (!folder && pc64type(listing.name) &&
            archivedata(listing.reader, head, sizeof head) == PC64_HEADER &&
            memcmp(head, "C64File", 8) == 0) {
            memcpy(scan.pc64name, head + 8, sizeof scan.pc64name);
            scan.pc64 = SCANPC64_UNREAD;
        }
        keep(listing, scan);
        return 1;
    }
}

static void archiveentryname(drivescan &scan, direntry &record) {
    if (scan.pc64 == SCANPC64_NONE) return;
    scan.pc64 = SCANPC64_NAMED;
    pc64record(scan, record);
}

static int archivedircomplete(drivescan &scan, direntry &record, int stamp) {
    createdirentry(scan.name, scan.status, record, stamp);
    archiveentryname(scan, record);
    return 1;
}

static int archivedirclose(drivescan &scan) {
    archivelisting &listing = scan.archive;
    if (listing.recorder && cache.recorder == listing.recorder) cache.recorder = 0;
    if (!listing.replay) archiveclose(listing.reader);
    return listing.failed ? 1 : 0;
}

static int archiveheader(drivescan &, diskheader &) {
    return 0;
}

static int archivedisknamed(const drivescan &scan) {
    return scan.pc64 == SCANPC64_NAMED;
}

const storagekind archivekind = {
    .ofname = archiveofname,
    .ofentry = archiveofentry,
    .openread = archiveopenfile,
    .create = protectedcreate,
    .length = archivelength,
    .read = archivefileread,
    .write = protectedwrite,
    .close = archivefileclose,
    .abandon = protectedabandon,
    .unlink = protectedunlink,
    .scratch = protectedscratch,
    .mkdir = protecteddirs,
    .rmdir = protecteddirs,
    .enter = archiveenter,
    .leave = leavefile,
    .validate = protectedvalidate,
    .diropen = archivediropen,
    .dirnext = archivedirnext,
    .entryname = archiveentryname,
    .dircomplete = archivedircomplete,
    .dirclose = archivedirclose,
    .header = archiveheader,
    .disknamed = archivedisknamed,
    .within = archivewithin,
    .unpack = archiveunpackinner,
};
