// Reading a host directory as direntry records, in the order the host lists it.
#include "drive/scan.h"
#include "drive/names.h"
#include "drive/path.h"
#include "drive/petscii.h"
#include "drive/status.h"
#include "drive/storage.h"
#include "runtime/log.h"
#include "runtime/settings.h"
#include <cstring>

hostdir *opendrivedir(const char *hostpath) {
    hostdir *dir = hostopendir(hostpath[0] ? hostpath : ".");
    if (!dir) dirnotopened(hostpath);
    return dir;
}

static void lognotopened(const char *hostpath) {
    logprintf("Couldn't open the directory \"%s\".\n", logtext(hostpath).shown);
}

void dirnotopened(const char *hostpath) {
    errtochannel15(1);
    lognotopened(hostpath);
}

// One scan of an image at a time reads through this buffer (none is nested); another
// would have a buffer of the host's.
static char imagebuffer[4096];
static int imagebufferheld;

int openscan(drivescan &scan, const char *hostpath) {
    scan.dir = nullptr;
    scan.hostpath = hostpath;
    scan.name = nullptr;
    scan.stated = 0;
    scan.pc64 = SCANPC64_NONE;
    scan.headerread = 0;
    scan.keyed = 0;
    scan.dirkey = 0;
    scan.unclosed = 0;
    scan.inimage = 0;
    scan.imagefailed = 0;
    char file[FULLPATH_BUFSIZE];
    uint64_t size = 0;
    int kind = pathimage(hostpath, file, size);
    if (kind == IMAGE_NONE) {
        scan.dir = opendrivedir(hostpath);
        return scan.dir != nullptr;
    }
    int own = !imagebufferheld;
    FILE *stream = openimage(scan.image.disk, kind, file, size, own ? imagebuffer : nullptr,
                             own ? sizeof imagebuffer : 0);
    if (stream && !imagediropen(scan.image)) {
        fclose(stream);
        stream = nullptr;
    }
    if (!stream) {
        lognotopened(hostpath);
        return 0;
    }
    imagebufferheld |= own;
    scan.inimage = 1 + own;
    return 1;
}

static int statentry(drivescan &scan) {
    // Room for any host path and any host name: no entry is hidden by its length.
    char full[(int)HOSTPATH_BUFSIZE + (int)HOSTNAME_BUFSIZE];
    if (!hostjoin(full, sizeof full, scan.hostpath, scan.name)) return 0;
    if (hoststat(full, scan.status) != 0) return 0;
    scan.stated = 1;
    return 1;
}

// The PC64 names read, kept for the next requests: a fixed table of slots found by a hash
// of the directory (as it was when read) and the entry's host name. A slot also keeps the
// file's time and size from the last status call that saw it, so an entry that a request
// goes on with is read again when the file has changed since.
enum { PC64MEMO_SLOTS = 1 << 15, PC64MEMO_PROBES = 8 };
struct pc64memo {
    uint64_t key; // 0: empty
    int64_t mtime;
    uint64_t size;
    uint8_t stamped; // mtime and size are known
    uint8_t valid;   // the file has a PC64 header, whose name is name
    uint8_t name[16];
};
static pc64memo memo[PC64MEMO_SLOTS];
static uint64_t memogeneration = 1;

void scanforget() {
    memogeneration++;
}

static uint64_t mix(uint64_t hash, const void *data, size_t size) {
    const uint8_t *p = (const uint8_t *)data;
    for (size_t i = 0; i < size; i++) hash = (hash ^ p[i]) * 0x100000001B3ull;
    return hash;
}

// The directory's key: what names it (the working directory and the host path) and its
// time of last change. A directory changed within the last second may change again
// within the same second of its time, so it gets no key and its names are not kept.
static uint64_t directorykey(drivescan &scan) {
    hoststatus dir;
    char here[FULLPATH_BUFSIZE];
    hostclockreading now;
    hostclock(now);
    if (hoststat(scan.hostpath[0] ? scan.hostpath : ".", dir) != 0 ||
        dir.mtime >= now.seconds - 1 || hostgetcwd(here, sizeof here) != 0)
        return 0;
    scan.keyedat = now.seconds;
    uint64_t key = mix(0xCBF29CE484222325ull, &memogeneration, sizeof memogeneration);
    key = mix(key, here, strlen(here) + 1);
    key = mix(key, scan.hostpath, strlen(scan.hostpath) + 1);
    key = mix(key, &dir.mtime, sizeof dir.mtime);
    key = mix(key, &dir.size, sizeof dir.size);
    return key;
}

// The slot that holds the entry, or the one to fill for it; nullptr when the directory
// has no key.
static pc64memo *memoslot(drivescan &scan, uint64_t &key) {
    if (!scan.keyed) {
        scan.dirkey = directorykey(scan);
        scan.keyed = 1;
    }
    if (!scan.dirkey) return nullptr;
    key = mix(scan.dirkey, scan.name, strlen(scan.name)) | 1;
    size_t home = (size_t)(key >> 17) & (PC64MEMO_SLOTS - 1);
    for (size_t i = 0; i < PC64MEMO_PROBES; i++) {
        pc64memo &slot = memo[(home + i) & (PC64MEMO_SLOTS - 1)];
        if (slot.key == key || slot.key == 0) return &slot;
    }
    return &memo[home];
}

// Reads the current entry's header; 1 when it is a PC64 header, its name in scan.pc64name.
static int readheader(drivescan &scan) {
    char full[(int)HOSTPATH_BUFSIZE + (int)HOSTNAME_BUFSIZE];
    return hostjoin(full, sizeof full, scan.hostpath, scan.name) && pc64name(full, scan.pc64name);
}

// A PC64 file's record: the name of its header, the type its extension names, and the
// size of its data.
static void pc64record(drivescan &scan, direntry &record) {
    memset(record.name, 0, sizeof record.name);
    memcpy(record.name, scan.pc64name, (size_t)disknamelength(scan.pc64name));
    memcpy(record.type, pc64type(scan.name), TYPE_MAX3);
    uint32_t size = 0;
    for (int i = 0; i < 4; i++) size |= (uint32_t)record.size[i] << (8 * i);
    size = size >= PC64_HEADER ? size - PC64_HEADER : 0;
    for (int i = 0; i < 4; i++) record.size[i] = (uint8_t)(size >> (8 * i));
}

// The header of the current entry, from the table or read (and kept). With status (the
// entry's status call made), a kept name counts only when the file has not changed since;
// a file changed within the last second is not stamped, for the same reason as above.
static int pc64header(drivescan &scan, const hoststatus *status) {
    uint64_t key = 0;
    pc64memo *slot = memoslot(scan, key);
    int known = slot && slot->key == key;
    if (known && status && !scan.headerread &&
        !(slot->stamped && slot->mtime == status->mtime && slot->size == status->size))
        known = 0;
    int valid;
    if (known) {
        memcpy(scan.pc64name, slot->name, sizeof slot->name);
        valid = slot->valid;
    } else {
        valid = readheader(scan);
        scan.headerread = 1;
    }
    if (!slot || (known && !status)) return valid;
    slot->key = key;
    slot->valid = (uint8_t)valid;
    memcpy(slot->name, scan.pc64name, sizeof slot->name);
    if (status) {
        slot->stamped = status->mtime < scan.keyedat - 1;
        slot->mtime = status->mtime;
        slot->size = status->size;
    } else if (!known) {
        slot->stamped = 0;
    }
    return valid;
}

int nextentry(drivescan &scan, direntry &record) {
    if (scan.inimage) {
        if (!imagedirnext(scan.image, record, scan.imagefailed)) return 0;
        scan.name = scan.image.name;
        scan.stated = 1;
        return 1;
    }
    int kind = HOSTKIND_UNKNOWN;
    while (const char *name = hostreaddir(scan.dir, &kind)) {
        if (strlen(name) >= HOSTNAME_BUFSIZE) continue;
        scan.name = name;
        scan.stated = 0;
        scan.headerread = 0;
        if (kind == HOSTKIND_UNKNOWN || kind == HOSTKIND_LINK) {
            if (!statentry(scan)) continue;
            kind = scan.status.kind;
        }
        scan.unclosed = 0;
        if (kind == HOSTKIND_FILE) {
            int saving = savename(name, scan.final);
            if (saving == SAVENAME_REPLACING) continue;
            scan.unclosed = saving == SAVENAME_UNCLOSED;
        }
        if (scan.unclosed) {
            nameddirentry(scan.final, kind, record);
            record.attr &= (uint8_t)~ATTR_CLOSED;
            scan.pc64 = SCANPC64_NONE;
            return 1;
        }
        nameddirentry(name, kind, record);
        scan.pc64 = kind == HOSTKIND_FILE && pc64type(name) ? SCANPC64_UNREAD : SCANPC64_NONE;
        return 1;
    }
    return 0;
}

void entryname(drivescan &scan, direntry &record) {
    if (scan.pc64 != SCANPC64_UNREAD) return;
    scan.pc64 = pc64header(scan, nullptr) ? SCANPC64_NAMED : SCANPC64_NONE;
    if (scan.pc64) pc64record(scan, record);
}

int completeentry(drivescan &scan, direntry &record, int stamp) {
    if (scan.inimage) return 1; // an image's record is whole from the start
    if (!scan.stated && !statentry(scan)) return 0;
    if (scan.unclosed) {
        // The entry may have become another kind since the directory was read.
        createdirentry(scan.final, scan.status, record, stamp);
        if (scan.status.kind == HOSTKIND_FILE) record.attr &= (uint8_t)~ATTR_CLOSED;
        return 1;
    }
    createdirentry(scan.name, scan.status, record, stamp);
    if (scan.pc64 != SCANPC64_NONE || (scan.status.kind == HOSTKIND_FILE && pc64type(scan.name)))
        scan.pc64 = pc64header(scan, &scan.status) ? SCANPC64_NAMED : SCANPC64_NONE;
    if (scan.pc64) pc64record(scan, record);
    return 1;
}

int closescan(drivescan &scan) {
    if (scan.inimage) {
        fclose(scan.image.disk.stream);
        if (scan.inimage == 2) imagebufferheld = 0;
        scan.inimage = 0;
        return scan.imagefailed ? 1 : 0;
    }
    int result = hostclosedir(scan.dir);
    scan.dir = nullptr;
    return result;
}

int scanheader(drivescan &scan, diskheader &header) {
    return scan.inimage && imageheader(scan.image.disk, header);
}

int disknamed(const drivescan &scan) {
    return scan.inimage || scan.pc64 == SCANPC64_NAMED;
}

int acceptentry(const drivescan &scan, const direntry &record,
                int (*accepted)(const direntry &record, const void *context), const void *context) {
    return disknamed(scan) ? acceptdiskname(record, accepted, context) : accepted(record, context);
}

int acceptdiskname(const direntry &record,
                   int (*accepted)(const direntry &record, const void *context),
                   const void *context) {
    if (accepted(record, context)) return 1;
    direntry cut = record;
    for (int i = NAME_MAX16 - 1; i > 0; i--) {
        if (record.name[i] != PETSCII_SHIFTEDSPACE) continue;
        memset(cut.name + i, 0, (size_t)(NAME_MAX16 - i));
        if (accepted(cut, context)) return 1;
    }
    return 0;
}

int findentry(const char *hostpath, int (*accepted)(const direntry &record, const void *context),
              const void *context, direntry &record, char *host) {
    drivescan scan;
    if (!openscan(scan, hostpath)) return -1;
    int found = 0;
    while (!found && nextentry(scan, record)) {
        entryname(scan, record);
        found = acceptentry(scan, record, accepted, context) && completeentry(scan, record, 0) &&
                acceptentry(scan, record, accepted, context);
    }
    if (found) memcpy(host, scan.name, strlen(scan.name) + 1);
    if (closescan(scan) > 0 && !found) {
        // What was sought may lie beyond the break: not found is not known.
        lognotopened(hostpath);
        return -1;
    }
    return found;
}

// With --ignore-case a name and a pattern meet with every letter unshifted, so that the
// host's capitals (the C64's shifted letters) answer to the letters a C64 types.
enum { FOLDED_MAX = 64 };

static int matchtext(char *text, const char *pattern) {
    if (!ignorecase) return matchname(text, pattern);
    char folded[FOLDED_MAX + 1];
    size_t n = strlen(pattern);
    if (n > FOLDED_MAX) return matchname(text, pattern); // longer than any name the C64 sends
    for (size_t i = 0; i <= n; i++) folded[i] = (char)petsciiunshifted((uint8_t)pattern[i]);
    for (char *p = text; *p; p++) *p = (char)petsciiunshifted((uint8_t)*p);
    return matchname(text, folded);
}

int matchentryname(const direntry &record, const char *pattern) {
    char name[NAME_MAX16 + 1];
    memcpy(name, record.name, NAME_MAX16);
    name[NAME_MAX16] = 0;
    return matchtext(name, pattern);
}

int matchentrytype(const direntry &record, const char *pattern) {
    char type[TYPE_MAX3 + 1];
    memcpy(type, record.type, TYPE_MAX3);
    type[TYPE_MAX3] = 0;
    return matchtext(type, pattern);
}
