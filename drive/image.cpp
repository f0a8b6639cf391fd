// Disk images (D64, D71, D81) and T64 archives: layout, directory, BAM, chains.
#include "drive/image.h"
#include "drive/names.h"
#include "drive/status.h"
#include "drive/statuscodes.h"

#include <cstring>

enum { D64_35 = 174848, D64_40 = 196608, D71_SIZE = 349696, D81_SIZE = 819200 };
enum { T64_HEADER = 64, T64_ENTRY = 32 };
enum { PAD = 0xA0 };

static int folded(uint8_t b) {
    if (b >= 0xC1 && b <= 0xDA) return b - 0x80; // shifted letters
    if (b >= 0x61 && b <= 0x7A) return b - 0x20; // host small letters, should they come
    return b;
}

static int kindoftext(const uint8_t *t) {
    char x[4];
    for (int i = 0; i < 3; i++) x[i] = (char)folded(t[i]);
    x[3] = 0;
    if (strcmp(x, "D64") == 0) return IMAGE_D64;
    if (strcmp(x, "D71") == 0) return IMAGE_D71;
    if (strcmp(x, "D81") == 0) return IMAGE_D81;
    if (strcmp(x, "T64") == 0) return IMAGE_T64;
    return IMAGE_NONE;
}

int imagekindofname(const char *hostname) {
    size_t n = strlen(hostname);
    if (n < 5 || hostname[n - 4] != '.') return IMAGE_NONE;
    return kindoftext((const uint8_t *)hostname + n - 3);
}

int imagekindofentry(const direntry &record) {
    if (entrykind(record) != KIND_FILE) return IMAGE_NONE;
    if (memcmp(record.type, "PRG", 3) != 0) return kindoftext(record.type);
    // With every type PRG the extension stays in the name.
    size_t n = 0;
    while (n < NAME_MAX16 && record.name[n]) n++;
    if (n < 5 || record.name[n - 4] != '.') return IMAGE_NONE;
    return kindoftext(record.name + n - 3);
}

// Sectors of a track: the 1541's four zones, twice on the 1571, 40 on the 1581.
static int sectorsof(int kind, int track) {
    if (kind == IMAGE_D81) return 40;
    if (kind == IMAGE_D71 && track > 35) track -= 35;
    return track <= 17 ? 21 : track <= 24 ? 19 : track <= 30 ? 18 : 17;
}

// The index of a sector counted from track 1 sector 0; -1 when it is not on the disk.
static int sectorindex(const diskimage &disk, int track, int sector) {
    if (track < 1 || track > disk.tracks || sector < 0 || sector >= sectorsof(disk.kind, track))
        return -1;
    int index = 0;
    if (disk.kind == IMAGE_D81) {
        index = (track - 1) * 40;
    } else {
        for (int t = 1; t < track; t++) index += sectorsof(disk.kind, t);
    }
    return index + sector;
}

// Reads a sector; 0 when it is not on the disk or not in the host file (a short image).
static int readsector(const diskimage &disk, int track, int sector, uint8_t *out) {
    int index = sectorindex(disk, track, sector);
    if (index < 0) return 0;
    uint64_t at = (uint64_t)index * SECTOR_BYTES;
    if (at + SECTOR_BYTES > disk.size) return 0;
    if (fseek(disk.stream, (long)at, SEEK_SET) != 0) return 0;
    return fread(out, 1, SECTOR_BYTES, disk.stream) == SECTOR_BYTES;
}

// Marks a sector of a chain as passed; 0 when the chain has passed it before.
static int pass(uint8_t *visited, const diskimage &disk, int track, int sector) {
    int index = sectorindex(disk, track, sector);
    if (index < 0 || index >= IMAGE_MAXSECTORS) return 0;
    uint8_t bit = (uint8_t)(1u << (index & 7));
    if (visited[index >> 3] & bit) return 0;
    visited[index >> 3] |= bit;
    return 1;
}

static void brokenchain() {
    seterror(STATUS_ILLEGALTS, 0);
}

static int dirtrack(const diskimage &disk) {
    return disk.kind == IMAGE_D81 ? 40 : 18;
}

int imageattach(diskimage &disk, FILE *stream, int kind, uint64_t size) {
    disk.stream = stream;
    disk.kind = kind;
    disk.size = size;
    switch (kind) {
    case IMAGE_D64: disk.tracks = size >= D64_40 ? 40 : 35; break;
    case IMAGE_D71: disk.tracks = 70; break;
    case IMAGE_D81: disk.tracks = 80; break;
    default: disk.tracks = 0; break;
    }
    if (kind == IMAGE_T64) {
        uint8_t head[T64_HEADER];
        if (size < T64_HEADER || fseek(stream, 0, SEEK_SET) != 0 ||
            fread(head, 1, T64_HEADER, stream) != T64_HEADER || memcmp(head, "C64", 3) != 0) {
            brokenchain();
            return 0;
        }
        return 1;
    }
    uint8_t sector[SECTOR_BYTES];
    if (!readsector(disk, dirtrack(disk), 0, sector)) {
        brokenchain();
        return 0;
    }
    return 1;
}

static void blanked(uint8_t *to, const uint8_t *from, int n) {
    for (int i = 0; i < n; i++) to[i] = from[i] == PAD ? ' ' : from[i];
}

static unsigned countfree(const diskimage &disk, const uint8_t *bam) {
    unsigned total = 0;
    for (int t = 1; t <= 35; t++)
        if (t != 18) total += bam[4 + 4 * (t - 1)];
    if (disk.kind == IMAGE_D71) {
        // The second side's free blocks from its bitmaps in 53/0, which every tool keeps,
        // where the counts in 18/0 are not always kept.
        uint8_t side[SECTOR_BYTES];
        if (readsector(disk, 53, 0, side))
            for (int t = 36; t <= 70; t++)
                for (int s = 0; t != 53 && s < sectorsof(disk.kind, t); s++)
                    total += (side[3 * (t - 36) + s / 8] >> (s % 8)) & 1;
    } else if (disk.tracks == 40) {
        // Tracks 36 to 40 as the two common extended BAMs keep them (SpeedDOS, then
        // DolphinDOS); a stock drive counts only 35 tracks.
        const uint8_t *speed = bam + 0xC0, *dolphin = bam + 0xAC;
        const uint8_t *extra = nullptr;
        for (int i = 0; i < 20; i++)
            if (speed[i]) extra = speed;
        if (!extra)
            for (int i = 0; i < 20; i++)
                if (dolphin[i]) extra = dolphin;
        if (extra)
            for (int t = 0; t < 5; t++) total += extra[4 * t];
    }
    return total;
}

int imageheader(diskimage &disk, diskheader &header) {
    memset(header.name, ' ', sizeof header.name);
    memset(header.id, ' ', sizeof header.id);
    header.blocksfree = 0;
    uint8_t sector[SECTOR_BYTES];
    if (disk.kind == IMAGE_T64) {
        uint8_t head[T64_HEADER];
        if (fseek(disk.stream, 0, SEEK_SET) != 0 ||
            fread(head, 1, T64_HEADER, disk.stream) != T64_HEADER)
            return 0;
        blanked(header.name, head + 0x28, 16);
        memcpy(header.id, "T64  ", 5);
        return 1;
    }
    if (!readsector(disk, dirtrack(disk), 0, sector)) return 0;
    if (disk.kind == IMAGE_D81) {
        blanked(header.name, sector + 0x04, 16);
        blanked(header.id, sector + 0x16, 5);
        unsigned total = 0;
        for (int half = 0; half < 2; half++) {
            uint8_t bam[SECTOR_BYTES];
            if (!readsector(disk, 40, 1 + half, bam)) continue;
            for (int t = 0; t < 40; t++)
                if (half * 40 + t + 1 != 40) total += bam[0x10 + 6 * t];
        }
        header.blocksfree = total;
    } else {
        blanked(header.name, sector + 0x90, 16);
        blanked(header.id, sector + 0xA2, 5);
        header.blocksfree = countfree(disk, sector);
    }
    if (header.blocksfree > 65535) header.blocksfree = 65535;
    return 1;
}

int imagediropen(imagedir &dir) {
    memset(dir.visited, 0, sizeof dir.visited);
    dir.ended = 0;
    dir.index = 8;
    dir.entry = 0;
    if (dir.disk.kind == IMAGE_T64) {
        uint8_t head[T64_HEADER];
        if (fseek(dir.disk.stream, 0, SEEK_SET) != 0 ||
            fread(head, 1, T64_HEADER, dir.disk.stream) != T64_HEADER)
            return 0;
        unsigned most = head[0x22] | head[0x23] << 8;
        uint64_t room = (dir.disk.size - T64_HEADER) / T64_ENTRY;
        dir.entries = most < room ? most : (unsigned)room;
        return 1;
    }
    // The directory begins where the header sector's link points (18/1 on a 1541 disk).
    uint8_t header[SECTOR_BYTES];
    if (!readsector(dir.disk, dirtrack(dir.disk), 0, header)) {
        brokenchain();
        return 0;
    }
    dir.track = header[0];
    dir.sectorno = header[1];
    dir.index = 8;
    dir.track = dir.track ? dir.track : 0;
    // The header sector itself is part of no chain that may come back to it.
    pass(dir.visited, dir.disk, dirtrack(dir.disk), 0);
    return 1;
}

static const char *typetext(uint8_t type) {
    static const char *const texts[8] = {"DEL", "SEQ", "PRG", "USR", "REL", "CBM", "???", "???"};
    return texts[type & 7];
}

// The record of an entry: name up to its padding, the block count as its size (so the
// listing shows the disk's count), closed and locked from the type byte.
static void entryrecord(const uint8_t *name, unsigned blocks, uint8_t type, const char *text,
                        direntry &record, char *entryname) {
    memset(&record, 0, sizeof record);
    int n = 0;
    while (n < 16 && name[n] != PAD && name[n] != 0) {
        record.name[n] = name[n];
        n++;
    }
    uint32_t size = blocks * SECTOR_BYTES;
    for (int i = 0; i < 4; i++) record.size[i] = (uint8_t)(size >> (8 * i));
    memcpy(record.type, text, 3);
    int kind = (type & 7) >= 1 && (type & 7) <= 4 ? KIND_FILE : KIND_DEL;
    record.attr = (uint8_t)kind;
    if (type & 0x80) record.attr |= ATTR_CLOSED;
    if (!(type & 0x40)) record.attr |= ATTR_DELETABLE | ATTR_READ | ATTR_WRITE;
    memcpy(entryname, record.name, (size_t)n);
    entryname[n] = ',';
    memcpy(entryname + n + 1, text, 3);
    entryname[n + 4] = 0;
}

static int t64next(imagedir &dir, direntry &record) {
    while (dir.entry < dir.entries) {
        uint8_t *e = dir.raw;
        uint64_t at = T64_HEADER + (uint64_t)dir.entry * T64_ENTRY;
        dir.entry++;
        if (fseek(dir.disk.stream, (long)at, SEEK_SET) != 0 ||
            fread(e, 1, T64_ENTRY, dir.disk.stream) != T64_ENTRY)
            return 0;
        if (e[0] == 0) continue;
        unsigned start = e[2] | e[3] << 8, end = e[4] | e[5] << 8;
        uint64_t offset = e[8] | e[9] << 8 | (uint32_t)e[10] << 16 | (uint32_t)e[11] << 24;
        uint64_t length = (end - start) & 0xFFFF;
        if (offset > dir.disk.size) offset = dir.disk.size;
        if (offset + length > dir.disk.size) length = dir.disk.size - offset;
        // Tape names are padded with blanks.
        uint8_t name[16];
        memcpy(name, e + 0x10, 16);
        for (int i = 15; i >= 0 && (name[i] == ' ' || name[i] == PAD || name[i] == 0); i--)
            name[i] = PAD;
        uint8_t type = (e[1] & 0x80) ? e[1] : 0x82;
        if ((type & 7) == 0 || (type & 7) > 4) type = 0x82;
        entryrecord(name, (unsigned)((length + 2 + 253) / 254), (uint8_t)(type & 0x87),
                    typetext(type), record, dir.name);
        dir.entryindex = (int)dir.entry - 1;
        return 1;
    }
    return 0;
}

int imagedirnext(imagedir &dir, direntry &record, int &failed) {
    failed = 0;
    if (dir.disk.kind == IMAGE_T64) return t64next(dir, record);
    for (;;) {
        if (dir.ended) return 0;
        if (dir.index >= 8) {
            if (dir.track == 0) {
                dir.ended = 1;
                return 0;
            }
            if (!pass(dir.visited, dir.disk, dir.track, dir.sectorno) ||
                !readsector(dir.disk, dir.track, dir.sectorno, dir.sector)) {
                dir.ended = 1;
                failed = 1;
                brokenchain();
                return 0;
            }
            dir.entrytrack = dir.track;
            dir.entrysector = dir.sectorno;
            dir.track = dir.sector[0];
            dir.sectorno = dir.sector[1];
            dir.index = 0;
        }
        const uint8_t *e = dir.sector + 32 * dir.index;
        dir.entryindex = dir.index++;
        if (e[2] == 0) continue; // an empty or scratched slot
        memcpy(dir.raw, e, 32);
        entryrecord(e + 5, (unsigned)(e[30] | e[31] << 8), e[2], typetext(e[2]), record, dir.name);
        return 1;
    }
}

// Loads the chain's next sector into block; 0 with status 66 when it is not on the disk,
// not in the image or passed before.
static int nextblock(imagefile &file) {
    int track = file.nexttrack, sector = file.nextsector;
    if (!pass(file.visited, file.disk, track, sector) ||
        !readsector(file.disk, track, sector, file.block)) {
        file.failed = 1;
        file.nexttrack = 0;
        brokenchain();
        return 0;
    }
    file.nexttrack = file.block[0];
    file.nextsector = file.block[1];
    file.pos = 2;
    // The last sector's second byte is the index of its last byte.
    file.end = file.nexttrack ? SECTOR_BYTES : (file.nextsector >= 2 ? file.nextsector + 1 : 2);
    return 1;
}

int imageopenread(imagefile &file, diskimage &disk, const char *name) {
    file.disk = disk;
    file.pos = file.end = 0;
    file.failed = 0;
    file.prefixleft = 0;
    file.left = 0;
    memset(file.visited, 0, sizeof file.visited);
    imagedir dir;
    dir.disk = disk;
    if (!imagediropen(dir)) return 0;
    direntry record;
    int failed = 0;
    while (imagedirnext(dir, record, failed)) {
        if (entrykind(record) != KIND_FILE || strcmp(dir.name, name) != 0) continue;
        if (disk.kind == IMAGE_T64) {
            const uint8_t *e = dir.raw;
            unsigned start = e[2] | e[3] << 8, end = e[4] | e[5] << 8;
            uint64_t offset = e[8] | e[9] << 8 | (uint32_t)e[10] << 16 | (uint32_t)e[11] << 24;
            uint64_t length = (end - start) & 0xFFFF;
            if (offset > disk.size) offset = disk.size;
            if (offset + length > disk.size) length = disk.size - offset;
            file.prefix[0] = e[2];
            file.prefix[1] = e[3];
            file.prefixleft = 2;
            file.offset = offset;
            file.left = length;
            return 1;
        }
        file.nexttrack = dir.raw[3];
        file.nextsector = dir.raw[4];
        if (file.nexttrack == 0) {
            brokenchain();
            return 0;
        }
        return nextblock(file);
    }
    if (!failed) seterror(STATUS_NOTFOUND, 0);
    return 0;
}

static uint32_t t64read(imagefile &file, uint8_t *data, uint32_t want, uint8_t &end) {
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

uint32_t imageread(imagefile &file, uint8_t *data, uint32_t want, uint8_t &end) {
    if (file.disk.kind == IMAGE_T64) return t64read(file, data, want, end);
    uint32_t count = 0;
    while (count < want) {
        if (file.pos < file.end) {
            uint32_t take = (uint32_t)(file.end - file.pos);
            if (take > want - count) take = want - count;
            memcpy(data + count, file.block + file.pos, take);
            file.pos += (int)take;
            count += take;
        } else if (file.nexttrack == 0 || !nextblock(file)) {
            break;
        }
    }
    // At a sector's end the next one is read now, so the end is told with the last data
    // and a broken link is seen before the C64 asks again.
    if (file.pos >= file.end && file.nexttrack != 0) nextblock(file);
    end = count < want ? DATA_SHORT : file.pos < file.end ? DATA_MORE : DATA_END;
    return count;
}
