// PC64 files in a host directory: their headers, and the names read from them kept for a
// directory's next requests.
#include "drive/storage/pc64.h"
#include "drive/names.h"
#include "drive/path.h"
#include "drive/storage.h"

#include <cstring>

const char *pc64type(const char *hostname) {
    size_t n = strlen(hostname);
    if (n < 5 || hostname[n - 4] != '.') return nullptr;
    const char *x = hostname + n - 3;
    if (x[1] < '0' || x[1] > '9' || x[2] < '0' || x[2] > '9') return nullptr;
    switch (x[0]) {
    case 'P':
    case 'p': return "PRG";
    case 'S':
    case 's': return "SEQ";
    case 'U':
    case 'u': return "USR";
    case 'R':
    case 'r': return "REL";
    case 'D':
    case 'd': return "DEL";
    default: return nullptr;
    }
}

int pc64header(FILE *stream, uint8_t *head, uint32_t &got, uint8_t *name) {
    long n = hostreadpast(stream, head, PC64_HEADER, nullptr, 0);
    got = n > 0 ? (uint32_t)n : 0;
    if (got != PC64_HEADER || memcmp(head, "C64File", 8) != 0) return 0;
    memcpy(name, head + 8, 16);
    return 1;
}

int pc64name(const char *path, uint8_t *name) {
    FILE *stream = hostopenread(path);
    if (!stream) return 0;
    uint8_t head[PC64_HEADER];
    uint32_t got;
    int valid = pc64header(stream, head, got, name);
    fclose(stream);
    return valid;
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

void pc64record(const drivescan &scan, direntry &record) {
    memset(record.name, 0, sizeof record.name);
    memcpy(record.name, scan.pc64name, (size_t)disknamelength(scan.pc64name));
    memcpy(record.type, pc64type(scan.name), TYPE_MAX3);
    uint32_t size = 0;
    for (int i = 0; i < 4; i++) size |= (uint32_t)record.size[i] << (8 * i);
    size = size >= PC64_HEADER ? size - PC64_HEADER : 0;
    for (int i = 0; i < 4; i++) record.size[i] = (uint8_t)(size >> (8 * i));
}

// A file changed within the last second is not stamped, for the same reason as a
// directory gets no key.
int pc64scanheader(drivescan &scan, const hoststatus *status) {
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
