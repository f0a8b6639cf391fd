// T64 tape archives as a kind of storage: the header, the entries, and each file's data
// from its offset, read and listed like a disk image and never changed.
#include "drive/storage/t64.h"
#include "drive/image.h"
#include "drive/status.h"
#include "drive/statuscodes.h"
#include "drive/storage/images.h"
#include "drive/storage/kinds.h"
#include <cstring>

enum { T64_HEADER = 64, T64_ENTRY = 32, T64_MAXENTRIES = 1024 };
// The kinds of a tape entry (its first byte): a free slot, a file, and those that hold no
// file (a memory snapshot, a tape block, a digitized stream), which are not listed.
enum { TAPE_FREE = 0, TAPE_FILE = 1, TAPE_SNAPSHOT = 3, TAPE_BLOCK = 4, TAPE_STREAM = 5 };
enum { PAD = 0xA0 };

// 66 where there is no sector to name.
static void brokenchain() {
    seterror(STATUS_ILLEGALTS, 0);
}

int t64attach(diskimage &disk) {
    uint8_t head[T64_HEADER];
    if (disk.size < T64_HEADER || fseek(disk.stream, 0, SEEK_SET) != 0 ||
        fread(head, 1, T64_HEADER, disk.stream) != T64_HEADER || memcmp(head, "C64", 3) != 0) {
        brokenchain();
        return 0;
    }
    return 1;
}

int t64header(const diskimage &disk, diskheader &header) {
    uint8_t head[T64_HEADER];
    if (fseek(disk.stream, 0, SEEK_SET) != 0 ||
        fread(head, 1, T64_HEADER, disk.stream) != T64_HEADER)
        return 0;
    imageblanked(header.name, head + 0x28, 16);
    memcpy(header.id, "T64  ", 5);
    return 1;
}

int t64diropen(imagedir &dir) {
    uint8_t head[T64_HEADER];
    if (fseek(dir.disk.stream, 0, SEEK_SET) != 0 ||
        fread(head, 1, T64_HEADER, dir.disk.stream) != T64_HEADER)
        return 0;
    unsigned most = head[0x22] | head[0x23] << 8;
    uint64_t room = (dir.disk.size - T64_HEADER) / T64_ENTRY;
    dir.entries = most < room ? most : (unsigned)room;
    if (dir.entries > T64_MAXENTRIES) dir.entries = T64_MAXENTRIES;
    return 1;
}

static uint64_t t64offset(const uint8_t *e) {
    return e[8] | e[9] << 8 | (uint32_t)e[10] << 16 | (uint32_t)e[11] << 24;
}

// Where a tape entry's data lie in the archive: from its offset for as many bytes as its
// addresses tell, but never past the next entry's data nor the archive's end, since old
// tools wrote one end address ($C3C6) for every file. 0 when its data lie past the end.
static int t64extent(const imagedir &dir, const uint8_t *e, uint64_t &offset, uint64_t &length) {
    unsigned start = e[2] | e[3] << 8, end = e[4] | e[5] << 8;
    offset = t64offset(e);
    length = (end - start) & 0xFFFF;
    if (offset >= dir.disk.size) {
        offset = dir.disk.size;
        length = 0;
        return 0;
    }
    uint64_t bound = dir.disk.size;
    uint8_t chunk[32 * T64_ENTRY];
    for (unsigned first = 0; first < dir.entries; first += 32) {
        unsigned n = dir.entries - first < 32 ? dir.entries - first : 32;
        if (fseek(dir.disk.stream, (long)(T64_HEADER + first * T64_ENTRY), SEEK_SET) != 0 ||
            fread(chunk, T64_ENTRY, n, dir.disk.stream) != n)
            break;
        for (unsigned i = 0; i < n; i++) {
            const uint8_t *other = chunk + i * T64_ENTRY;
            uint64_t at = t64offset(other);
            if (other[0] != TAPE_FREE && at > offset && at < bound) bound = at;
        }
    }
    if (offset + length > bound) length = bound - offset;
    return 1;
}

int t64next(imagedir &dir, direntry &record) {
    while (dir.entry < dir.entries) {
        uint8_t *e = dir.raw;
        uint64_t at = T64_HEADER + (uint64_t)dir.entry * T64_ENTRY;
        dir.entry++;
        if (fseek(dir.disk.stream, (long)at, SEEK_SET) != 0 ||
            fread(e, 1, T64_ENTRY, dir.disk.stream) != T64_ENTRY)
            return 0;
        if (e[0] == TAPE_FREE || e[0] == TAPE_SNAPSHOT || e[0] == TAPE_BLOCK || e[0] == TAPE_STREAM)
            continue;
        uint64_t offset, length;
        t64extent(dir, e, offset, length);
        // Tape names are padded with blanks.
        uint8_t name[16];
        memcpy(name, e + 0x10, 16);
        for (int i = 15; i >= 0 && (name[i] == ' ' || name[i] == PAD || name[i] == 0); i--)
            name[i] = PAD;
        uint8_t type = (e[1] & 0x80) ? e[1] : 0x82;
        if ((type & 7) == 0 || (type & 7) > 4) type = 0x82;
        imageentryrecord(name, (unsigned)((length + 2 + 253) / 254), (uint8_t)(type & 0x87),
                         imagetypetext(type), record, dir.name);
        dir.entryindex = (int)dir.entry - 1;
        return 1;
    }
    return 0;
}

int t64openread(imagefile &file, const imagedir &dir) {
    uint64_t offset, length;
    if (!t64extent(dir, dir.raw, offset, length)) {
        brokenchain();
        return 0;
    }
    file.prefix[0] = dir.raw[2];
    file.prefix[1] = dir.raw[3];
    file.prefixleft = 2;
    file.offset = offset;
    file.left = length;
    return 1;
}

uint32_t t64read(imagefile &file, uint8_t *data, uint32_t want, uint8_t &end) {
    uint32_t count = 0;
    while (count < want && file.prefixleft > 0) {
        data[count++] = file.prefix[2 - file.prefixleft];
        file.prefixleft--;
    }
    uint64_t take = want - count < file.left ? want - count : file.left;
    if (take > 0) {
        size_t got = 0;
        if (fseek(file.disk.stream, (long)file.offset, SEEK_SET) == 0)
            got = fread(data + count, 1, (size_t)take, file.disk.stream);
        if (got < take) {
            file.left = 0;
            seterror(STATUS_READERROR, 0);
        } else {
            file.left -= got;
        }
        file.offset += got;
        count += (uint32_t)got;
    }
    end = count < want ? DATA_SHORT : (file.left || file.prefixleft) ? DATA_MORE : DATA_END;
    return count;
}

uint64_t t64length(const imagefile &file) {
    return file.prefixleft + file.left;
}

static int t64ofname(const char *hostname) {
    return imagekindofname(hostname) == IMAGE_T64 ? IMAGE_T64 : IMAGE_NONE;
}

static int t64ofentry(const direntry &record) {
    return imagekindofentry(record) == IMAGE_T64 ? IMAGE_T64 : IMAGE_NONE;
}

// A tape archive is written by no drive: a save, scratch and validate are refused (26).
const storagekind t64kind = imagestoragekind(t64ofname, t64ofentry, 0);
