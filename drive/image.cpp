// Disk images (D64, D71, D81) by their format's row: layout, directory, BAM, chains.
#include "drive/image.h"
#include "drive/names.h"
#include "drive/petscii.h"
#include "drive/status.h"
#include "drive/statuscodes.h"

#include <cstring>
#include <initializer_list>

enum { PAD = 0xA0 };
enum { TYPE_REL = 4 }; // in the low three bits of an entry's type byte

// Whether the three bytes at t are ext, letters of either case.
static int isextension(const uint8_t *t, const char *ext) {
    for (int i = 0; i < 3; i++)
        if (petsciiunshifted(t[i]) != (uint8_t)ext[i]) return 0;
    return ext[3] == 0;
}

int hostnameextension(const char *hostname, const char *ext) {
    size_t n = strlen(hostname);
    return n >= 5 && hostname[n - 4] == '.' && isextension((const uint8_t *)hostname + n - 3, ext);
}

int entryextension(const direntry &record, const char *ext) {
    if (entrykind(record) != KIND_FILE) return 0;
    if (memcmp(record.type, "PRG", 3) != 0) return isextension(record.type, ext);
    // With every type PRG the extension stays in the name.
    size_t n = 0;
    while (n < NAME_MAX16 && record.name[n]) n++;
    return n >= 5 && record.name[n - 4] == '.' && isextension(record.name + n - 3, ext);
}

int imagekindofname(const char *hostname) {
    for (const diskformat &f : DISKFORMATS)
        if (hostnameextension(hostname, f.extension)) return f.kind;
    return IMAGE_NONE;
}

int imagekindofentry(const direntry &record) {
    for (const diskformat &f : DISKFORMATS)
        if (entryextension(record, f.extension)) return f.kind;
    return IMAGE_NONE;
}

static int sectorsof(const diskimage &disk, int track) {
    return disk.format->sectorsof(track);
}

// The index of a sector counted from track 1 sector 0; -1 when it is not on the disk.
static int sectorindex(const diskimage &disk, int track, int sector) {
    return disk.format->sectorindex(track, sector);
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

// 66, naming the sector that is not on the disk, not in the image file or passed before,
// as the drive names it in the status's track and sector fields.
static void brokenchain(int track, int sector) {
    seterrorat(STATUS_ILLEGALTS, track, sector);
}

// Sector maps hold one bit a sector, by its index from track 1 sector 0.
static int inmap(const uint8_t *map, int index) {
    return index >= 0 && index < IMAGE_MAXSECTORS && ((map[index >> 3] >> (index & 7)) & 1);
}

static int disksectors(const diskimage &disk) {
    return disk.format->sectors();
}

static void sectorofindex(const diskimage &disk, int index, int &track, int &sector) {
    track = 1;
    while (track < disk.tracks && index >= sectorsof(disk, track))
        index -= sectorsof(disk, track++);
    sector = index;
}

// The directory track: the header's, where new directory sectors go too.
static int dirtrack(const diskimage &disk) {
    return disk.format->header.track;
}

// The kind's largest row that the image holds in full, else its smallest.
static const diskformat *formatofsize(int kind, uint64_t size) {
    const diskformat *chosen = nullptr;
    for (const diskformat &f : DISKFORMATS)
        if (f.kind == kind && (!chosen || f.imagesize() <= size)) chosen = &f;
    return chosen;
}

int imageattach(diskimage &disk, FILE *stream, int kind, uint64_t size) {
    disk.stream = stream;
    disk.kind = kind;
    disk.size = size;
    disk.format = formatofsize(kind, size);
    disk.tracks = disk.format ? disk.format->tracks : 0;
    if (!disk.format) {
        brokenchain(0, 0);
        return 0;
    }
    const diskplace &header = disk.format->header;
    uint8_t sector[SECTOR_BYTES];
    if (!readsector(disk, header.track, header.sector, sector)) {
        brokenchain(header.track, header.sector);
        return 0;
    }
    return 1;
}

void imageblanked(uint8_t *to, const uint8_t *from, int n) {
    for (int i = 0; i < n; i++) to[i] = from[i] == PAD ? ' ' : from[i];
}

// Whether 20 bytes of 18/0 are a table of tracks 36 to 40 that keeps a block free: each
// track's count equal to its bits, none past its 17 sectors. A hidden message or a GEOS
// signature there is no such table.
static int keepstracks(const uint8_t *table) {
    int free = 0;
    for (int t = 0; t < 5; t++) {
        const uint8_t *e = table + 4 * t;
        uint32_t bits = e[1] | e[2] << 8 | (uint32_t)e[3] << 16;
        int count = 0;
        for (uint32_t b = bits; b; b &= b - 1) count++;
        if (bits >> 17 || count != e[0]) return 0;
        free += count;
    }
    return free > 0;
}

// Tracks 36 to 40 of a 40-track 1541 disk as the two common extended BAMs keep them in
// 18/0, four bytes a track (the free count, then the bitmap): SpeedDOS's, else
// DolphinDOS's; nullptr where the disk keeps neither, as a stock drive's disk. Once all
// their blocks are used, the table cannot be told from none.
static uint8_t *extendedbam(uint8_t *bam) {
    for (uint8_t *table : {bam + 0xC0, bam + 0xAC})
        if (keepstracks(table)) return table;
    return nullptr;
}

// The BAM sectors: a format keeps one or two.
static int bamsectors(const diskimage &disk, int which, int &track, int &sector) {
    const diskplace &place = disk.format->bam[which];
    track = place.track;
    sector = place.sector;
    return track != 0;
}

// The run of the BAM that keeps a track; nullptr where none does.
static const bamrun *runof(const diskimage &disk, int track) {
    for (const bamrun &run : disk.format->runs)
        if (run.firsttrack != 0 && track >= run.firsttrack && track <= run.lasttrack) return &run;
    return nullptr;
}

// The first track past the 1541's 35 that an extended BAM keeps, as extendedbam finds it.
enum { EXTENDED_FIRSTTRACK = 36 };

// A track's free count and its bitmap (a set bit is a free sector) in the BAM; nullptr
// for a track that the BAM does not keep (tracks 36 to 40 of a 1541 disk without an
// extended BAM).
static uint8_t *bamcount(const diskimage &disk, uint8_t bam[2][SECTOR_BYTES], int track) {
    if (const bamrun *run = runof(disk, track))
        return bam[run->countbam] + run->countat + run->countstep * (track - run->firsttrack);
    if (!disk.format->extendedbam || track < EXTENDED_FIRSTTRACK) return nullptr;
    uint8_t *extra = extendedbam(bam[0]);
    return extra ? extra + 4 * (track - EXTENDED_FIRSTTRACK) : nullptr;
}

static uint8_t *bambits(const diskimage &disk, uint8_t bam[2][SECTOR_BYTES], int track) {
    if (const bamrun *run = runof(disk, track))
        return bam[run->bitsbam] + run->bitsat + run->bitsstep * (track - run->firsttrack);
    uint8_t *count = bamcount(disk, bam, track);
    return count ? count + 1 : nullptr;
}

static int filetrack(const diskimage &disk, int track);

// The blocks free on the file tracks, by their counts (or their bits where the format
// says so); a BAM sector that cannot be read counts none. A stock drive counts only 35
// tracks of a 40-track 1541 disk, the extended BAMs all 40.
static unsigned countfree(const diskimage &disk) {
    uint8_t bam[2][SECTOR_BYTES];
    int read[2];
    for (int which = 0; which < 2; which++) {
        int t, s;
        read[which] = bamsectors(disk, which, t, s) && readsector(disk, t, s, bam[which]);
    }
    unsigned total = 0;
    for (int t = 1; t <= disk.tracks; t++) {
        if (!filetrack(disk, t)) continue;
        const bamrun *run = runof(disk, t);
        if (run && run->freebybits) {
            if (!read[run->bitsbam]) continue;
            const uint8_t *bits = bambits(disk, bam, t);
            for (int s = 0; s < sectorsof(disk, t); s++) total += (bits[s / 8] >> (s % 8)) & 1;
        } else if (read[run ? run->countbam : 0]) {
            if (const uint8_t *count = bamcount(disk, bam, t)) total += *count;
        }
    }
    return total;
}

int imageheader(diskimage &disk, diskheader &header) {
    memset(header.name, ' ', sizeof header.name);
    memset(header.id, ' ', sizeof header.id);
    header.blocksfree = 0;
    const diskformat &format = *disk.format;
    uint8_t sector[SECTOR_BYTES];
    if (!readsector(disk, format.header.track, format.header.sector, sector)) return 0;
    imageblanked(header.name, sector + format.nameat, 16);
    imageblanked(header.id, sector + format.idat, 5);
    header.blocksfree = countfree(disk);
    if (header.blocksfree > 65535) header.blocksfree = 65535;
    return 1;
}

int imagediropen(imagedir &dir) {
    memset(dir.visited, 0, sizeof dir.visited);
    dir.ended = 0;
    dir.index = 8;
    // The directory begins where the header sector's link points (18/1 on a 1541 disk).
    const diskplace &place = dir.disk.format->header;
    uint8_t header[SECTOR_BYTES];
    if (!readsector(dir.disk, place.track, place.sector, header)) {
        brokenchain(place.track, place.sector);
        return 0;
    }
    dir.track = header[0];
    dir.sectorno = header[1];
    dir.index = 8;
    dir.track = dir.track ? dir.track : 0;
    // The header sector itself is part of no chain that may come back to it.
    pass(dir.visited, dir.disk, place.track, place.sector);
    return 1;
}

const char *imagetypetext(uint8_t type) {
    static const char *const texts[8] = {"DEL", "SEQ", "PRG", "USR", "REL", "CBM", "???", "???"};
    return texts[type & 7];
}

// The record of an entry: name up to its padding, the block count as its size (so the
// listing shows the disk's count), closed and locked from the type byte.
void imageentryrecord(const uint8_t *name, unsigned blocks, uint8_t type, const char *text,
                      direntry &record, char *entryname) {
    memset(&record, 0, sizeof record);
    // The whole name, shifted spaces inside it too: "GAME{$A0},8,1" is listed and found so.
    int n = disknamelength(name);
    memcpy(record.name, name, (size_t)n);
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

int imagedirnext(imagedir &dir, direntry &record, int &failed) {
    failed = 0;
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
                brokenchain(dir.track, dir.sectorno);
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
        imageentryrecord(e + 5, (unsigned)(e[30] | e[31] << 8), e[2], imagetypetext(e[2]), record,
                         dir.name);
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
        brokenchain(track, sector);
        return 0;
    }
    file.nexttrack = file.block[0];
    file.nextsector = file.block[1];
    file.pos = 2;
    // The last sector's second byte is the index of its last byte.
    file.end = file.nexttrack ? SECTOR_BYTES : (file.nextsector >= 2 ? file.nextsector + 1 : 2);
    return 1;
}

// 1, with 60 WRITE FILE OPEN as the status, when the current entry of dir is the one that
// the @: save busy (if any) is to point at its new chain.
static int replacedby(const imagedir &dir, const imagefile *busy) {
    if (!busy || !busy->saving || !busy->replacing || dir.entrytrack != busy->entrytrack ||
        dir.entrysector != busy->entrysector || dir.entryindex != busy->entryindex)
        return 0;
    seterror(STATUS_WRITEFILEOPEN, 0);
    return 1;
}

int imageopenread(imagefile &file, diskimage &disk, const char *name, const imagefile *busy) {
    file.disk = disk;
    file.pos = file.end = 0;
    file.failed = 0;
    memset(file.visited, 0, sizeof file.visited);
    imagedir dir;
    dir.disk = disk;
    if (!imagediropen(dir)) return 0;
    direntry record;
    int failed = 0;
    while (imagedirnext(dir, record, failed)) {
        if (entrykind(record) != KIND_FILE || strcmp(dir.name, name) != 0) continue;
        if (replacedby(dir, busy)) return 0;
        file.nexttrack = dir.raw[3];
        file.nextsector = dir.raw[4];
        if (file.nexttrack == 0) {
            brokenchain(0, file.nextsector);
            return 0;
        }
        return nextblock(file);
    }
    if (!failed) seterror(STATUS_NOTFOUND, 0);
    return 0;
}

uint32_t imageread(imagefile &file, uint8_t *data, uint32_t want, uint8_t &end) {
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

uint64_t imagelength(const imagefile &file, uint64_t otherwise) {
    // The rest of the sector in hand, then the chain's sectors to its last, which says how
    // many of its bytes are used; the chain as the read will pass it, without its marks.
    uint64_t length = (uint64_t)(file.end - file.pos);
    uint8_t visited[sizeof file.visited], block[SECTOR_BYTES];
    memcpy(visited, file.visited, sizeof visited);
    int track = file.nexttrack, sector = file.nextsector;
    while (track != 0) {
        if (!pass(visited, file.disk, track, sector) ||
            !readsector(file.disk, track, sector, block))
            return otherwise;
        track = block[0];
        sector = block[1];
        length += track ? SECTOR_BYTES - 2 : (sector >= 2 ? sector - 1 : 0);
    }
    return length;
}

// Saving: the BAM, allocation with the drive's interleave, the directory entry.

static int writesector(const diskimage &disk, int track, int sector, const uint8_t *data) {
    int index = sectorindex(disk, track, sector);
    if (index < 0 || (uint64_t)(index + 1) * SECTOR_BYTES > disk.size) {
        brokenchain(track, sector);
        return 0;
    }
    if (fseek(disk.stream, (long)index * SECTOR_BYTES, SEEK_SET) != 0 ||
        fwrite(data, 1, SECTOR_BYTES, disk.stream) != SECTOR_BYTES) {
        errtochannel15(1);
        return 0;
    }
    return 1;
}

static int loadbam(const diskimage &disk, uint8_t bam[2][SECTOR_BYTES]) {
    for (int which = 0; which < 2; which++) {
        int t, s;
        if (bamsectors(disk, which, t, s) && !readsector(disk, t, s, bam[which])) {
            brokenchain(t, s);
            return 0;
        }
    }
    return 1;
}

static void recount(const diskimage &disk, uint8_t bam[2][SECTOR_BYTES], int track);

// Writes the BAM back with every track's free count mended to its bits (a 1571 disk's
// second-side counts are not always kept by the tools that make it).
static int savebam(const diskimage &disk, uint8_t bam[2][SECTOR_BYTES]) {
    for (int t = 1; t <= disk.tracks; t++) recount(disk, bam, t);
    for (int which = 0; which < 2; which++) {
        int t, s;
        if (bamsectors(disk, which, t, s) && !writesector(disk, t, s, bam[which])) return 0;
    }
    return 1;
}

static int isfree(const diskimage &disk, uint8_t bam[2][SECTOR_BYTES], int track, int sector) {
    const uint8_t *bits = bambits(disk, bam, track);
    return bits && (bits[sector / 8] >> (sector % 8)) & 1;
}

// Sets a track's free count to its free bits.
static void countbits(const diskimage &disk, int track, const uint8_t *bits, uint8_t *count) {
    int n = 0;
    for (int s = 0; s < sectorsof(disk, track); s++) n += (bits[s / 8] >> (s % 8)) & 1;
    *count = (uint8_t)n;
}

static void recount(const diskimage &disk, uint8_t bam[2][SECTOR_BYTES], int track) {
    uint8_t *bits = bambits(disk, bam, track);
    if (bits) countbits(disk, track, bits, bamcount(disk, bam, track));
}

// Marks a sector used or free, keeping the track's count equal to its free bits; a
// sector the BAM does not keep stays as it is. Both are found before either changes, as
// an extended BAM is told by the two agreeing.
static void mark(const diskimage &disk, uint8_t bam[2][SECTOR_BYTES], int track, int sector,
                 int free) {
    uint8_t *bits = bambits(disk, bam, track);
    if (!bits) return;
    uint8_t *count = bamcount(disk, bam, track);
    uint8_t bit = (uint8_t)(1u << (sector % 8));
    bits[sector / 8] = free ? bits[sector / 8] | bit : bits[sector / 8] & ~bit;
    countbits(disk, track, bits, count);
}

// The header and BAM sectors, in a sector map.
static void systemsectors(const diskimage &disk, uint8_t *used) {
    pass(used, disk, disk.format->header.track, disk.format->header.sector);
    for (int which = 0; which < 2; which++) {
        int t, s;
        if (bamsectors(disk, which, t, s)) pass(used, disk, t, s);
    }
}

static int ispartition(uint8_t type) {
    return (type & 7) == 5;
}

// Marks a sector in used; one that was in use already goes to shared (when given).
static int markused(const diskimage &disk, uint8_t *used, uint8_t *shared, int track, int sector) {
    int index = sectorindex(disk, track, sector);
    if (index < 0 || index >= IMAGE_MAXSECTORS) return 0;
    if (!pass(used, disk, track, sector)) {
        if (shared) shared[index >> 3] |= (uint8_t)(1u << (index & 7));
        return 0;
    }
    return 1;
}

// Marks a chain in used up to its end, where it leaves the disk, or where it meets a
// sector in use already (the directory's, another file's, or its own loop).
static void markchain(const diskimage &disk, uint8_t *used, uint8_t *shared, int track,
                      int sector) {
    uint8_t block[SECTOR_BYTES];
    while (track != 0 && markused(disk, used, shared, track, sector) &&
           readsector(disk, track, sector, block)) {
        track = block[0];
        sector = block[1];
    }
}

// A GEOS file's entry names its info block (where a REL file has its side sectors) and,
// for a VLIR file, an index sector whose pairs begin the chains of its records.
enum { GEOS_STRUCTURE = 23, GEOS_TYPE = 24, GEOS_VLIR = 1 };

static void markrecords(const diskimage &disk, uint8_t *used, uint8_t *shared, int track,
                        int sector) {
    uint8_t index[SECTOR_BYTES];
    if (!readsector(disk, track, sector, index)) return;
    for (int i = 2; i < SECTOR_BYTES; i += 2)
        if (index[i] != 0) markchain(disk, used, shared, index[i], index[i + 1]);
}

// A partition (a CBM entry) is a run of sectors, its block count long from its first
// sector on; the index of that first one, or -1 when the run does not lie on the disk.
static int partitionrun(const diskimage &disk, const uint8_t *entry, unsigned &blocks) {
    int first = sectorindex(disk, entry[3], entry[4]);
    blocks = entry[30] | entry[31] << 8;
    if (first < 0 || first + (long)blocks > disksectors(disk)) return -1;
    return first;
}

// The sectors in use as the directory tells: the header and BAM sectors, the directory
// chain, every entry's chain (a REL file's side sectors, a GEOS file's info block and
// records too) or a partition's run; splats 0 leaves out the files never closed. shared
// (when given) gets the disk's own sectors and those that more than one entry reaches, so
// that what lies outside it is an entry's alone (a chain that loops into itself shares
// its sectors with itself and keeps them, for V to free). 0 with status 66 when the
// directory chain breaks: nothing is known.
static int diskusage(const diskimage &disk, uint8_t *used, uint8_t *shared, int splats) {
    memset(used, 0, IMAGE_MAXSECTORS / 8);
    systemsectors(disk, used);
    imagedir dir;
    dir.disk = disk;
    if (!imagediropen(dir)) return 0;
    // The directory chain first, so that no file's chain counts its sectors as its own.
    uint8_t sector[SECTOR_BYTES];
    for (int t = dir.track, s = dir.sectorno; t != 0; t = sector[0], s = sector[1]) {
        if (!pass(dir.visited, disk, t, s) || !readsector(disk, t, s, sector)) {
            brokenchain(t, s);
            return 0;
        }
        pass(used, disk, t, s);
    }
    if (shared) memcpy(shared, used, IMAGE_MAXSECTORS / 8);
    for (int t = dir.track, s = dir.sectorno; t != 0; t = sector[0], s = sector[1]) {
        if (!readsector(disk, t, s, sector)) {
            brokenchain(t, s);
            return 0;
        }
        for (int i = 0; i < 8; i++) {
            const uint8_t *e = sector + 32 * i;
            if (e[2] == 0 || (!splats && !(e[2] & 0x80))) continue;
            unsigned blocks;
            int first = ispartition(e[2]) ? partitionrun(disk, e, blocks) : -1;
            if (first >= 0) {
                for (unsigned b = 0; b < blocks; b++) {
                    int track, sectorno;
                    sectorofindex(disk, first + (int)b, track, sectorno);
                    markused(disk, used, shared, track, sectorno);
                }
                continue;
            }
            if ((e[2] & 7) == 4) {
                markchain(disk, used, shared, e[21], e[22]); // the side sectors
            } else if (e[GEOS_TYPE] != 0) {
                markchain(disk, used, shared, e[21], e[22]); // the info block
                if (e[GEOS_STRUCTURE] == GEOS_VLIR) markrecords(disk, used, shared, e[3], e[4]);
            }
            markchain(disk, used, shared, e[3], e[4]);
        }
    }
    return 1;
}

// Tracks that hold files: all but those of the header and the BAM (the directory track,
// and the 1571's BAM track 53). Of a 40-track 1541 disk, tracks 36 to 40 only where its
// BAM keeps them (their bits).
static int filetrack(const diskimage &disk, int track) {
    if (track < 1 || track > disk.tracks || track == dirtrack(disk)) return 0;
    for (const diskplace &place : disk.format->bam)
        if (track == place.track) return 0;
    return 1;
}

static int interleave(const diskimage &disk) {
    return disk.format->fileinterleave;
}

// The first free sector of a track from sector start on, round the track; -1 when full.
static int freeon(imagefile &file, int track, int start) {
    int n = sectorsof(file.disk, track);
    for (int i = 0; i < n; i++) {
        int s = (start + i) % n;
        if (isfree(file.disk, file.bam, track, s) &&
            !inmap(file.used, sectorindex(file.disk, track, s)))
            return s;
    }
    return -1;
}

// As the drive allocates: the first block on the track nearest the directory track,
// below it first; the next ones on the same track, interleave sectors on, then on the next
// track away from the directory track, and from the nearest again when that side is full.
static int allocate(imagefile &file, int fromtrack, int fromsector, int &track, int &sector) {
    const diskimage &disk = file.disk;
    int dir = dirtrack(disk);
    if (fromtrack) {
        int step = fromtrack < dir ? -1 : 1;
        for (int t = fromtrack; t >= 1 && t <= disk.tracks; t += step) {
            if (!filetrack(disk, t)) continue;
            int s = freeon(file, t, (fromsector + interleave(disk)) % sectorsof(disk, t));
            if (s >= 0) {
                track = t;
                sector = s;
                return 1;
            }
        }
    }
    for (int d = 1; d < disk.tracks; d++) {
        for (int t : {dir - d, dir + d}) {
            if (!filetrack(disk, t)) continue;
            int s = freeon(file, t, 0);
            if (s >= 0) {
                track = t;
                sector = s;
                return 1;
            }
        }
    }
    return 0;
}

static void diskfull() {
    seterror(STATUS_FULL, 1);
}

// Takes a sector for the chain: used in the working BAM, passed in visited.
static void take(imagefile &file, int track, int sector) {
    mark(file.disk, file.bam, track, sector, 0);
    pass(file.visited, file.disk, track, sector);
    file.blocks++;
}

// A free directory slot: its sector and index, or a new sector to add behind the last
// one (newsector set, the last one in lasttrack/lastsector). 0 with 72 when the directory
// track is full, 66 when the chain is broken.
struct dirslot {
    int track, sector, index;
    int newsector, lasttrack, lastsector;
};

static int findslot(imagefile &file, dirslot &slot) {
    imagedir dir;
    dir.disk = file.disk;
    if (!imagediropen(dir)) return 0;
    int lasttrack = 0, lastsector = 0;
    for (;;) {
        if (dir.track == 0) break;
        if (!pass(dir.visited, dir.disk, dir.track, dir.sectorno) ||
            !readsector(dir.disk, dir.track, dir.sectorno, dir.sector)) {
            brokenchain(dir.track, dir.sectorno);
            return 0;
        }
        for (int i = 0; i < 8; i++)
            if (dir.sector[32 * i + 2] == 0) {
                slot = dirslot{dir.track, dir.sectorno, i, 0, 0, 0};
                return 1;
            }
        lasttrack = dir.track;
        lastsector = dir.sectorno;
        dir.track = dir.sector[0];
        dir.sectorno = dir.sector[1];
    }
    // A new directory sector on the directory track, three sectors on (one on a 1581).
    int t = dirtrack(file.disk);
    int step = file.disk.format->dirinterleave;
    int s = freeon(file, t, lasttrack ? (lastsector + step) % sectorsof(file.disk, t) : 1);
    if (s < 0 || !lasttrack) {
        diskfull();
        return 0;
    }
    slot = dirslot{t, s, 0, 1, lasttrack, lastsector};
    return 1;
}

int imagecreate(imagefile &file, diskimage &disk, const uint8_t *name, int n, uint8_t type,
                const char *replace) {
    file = imagefile{};
    file.disk = disk;
    memset(file.visited, 0, sizeof file.visited);
    memset(file.name, PAD, sizeof file.name);
    memcpy(file.name, name, (size_t)(n < 16 ? n : 16));
    file.type = type;
    if (!loadbam(disk, file.bam)) return 0;
    // Nothing is written into a disk whose BAM calls free a sector that the directory, the
    // BAM or a chain uses: the drive could not tell which of the two is right (71).
    if (!diskusage(disk, file.used, nullptr, 1)) return 0;
    for (int index = 0; index < disksectors(disk); index++) {
        int t, s;
        sectorofindex(disk, index, t, s);
        if (inmap(file.used, index) && isfree(disk, file.bam, t, s)) {
            seterror(STATUS_DIRERROR, 0);
            return 0;
        }
    }
    if (replace) {
        imagedir dir;
        dir.disk = disk;
        if (!imagediropen(dir)) return 0;
        direntry record;
        int failed = 0, found = 0;
        while (!found && imagedirnext(dir, record, failed))
            found = entrykind(record) == KIND_FILE && strcmp(dir.name, replace) == 0;
        if (!found) {
            if (!failed) seterror(STATUS_NOTFOUND, 0);
            return 0;
        }
        // The file replaced keeps its name, whatever pattern found it.
        memcpy(file.name, dir.raw + 5, sizeof file.name);
        file.replacing = 1;
        file.entrytrack = dir.entrytrack;
        file.entrysector = dir.entrysector;
        file.entryindex = dir.entryindex;
        file.oldtrack = dir.raw[3];
        file.oldsector = dir.raw[4];
    } else {
        dirslot slot;
        if (!findslot(file, slot)) return 0;
    }
    int t, s;
    if (!allocate(file, 0, 0, t, s)) {
        diskfull();
        return 0;
    }
    take(file, t, s);
    file.firsttrack = file.blocktrack = t;
    file.firstsector = file.blocksector = s;
    memset(file.block, 0, sizeof file.block);
    file.pos = 2;
    file.saving = 1;
    // The first sector holds no data yet, and nothing points to it.
    file.block[1] = 1;
    return writesector(disk, t, s, file.block);
}

int imagewrite(imagefile &file, const uint8_t *data, uint32_t n) {
    if (!file.saving) {
        seterror(STATUS_WRITEPROTECT, 0);
        return 0;
    }
    if (file.failed) {
        diskfull();
        return 0;
    }
    uint32_t done = 0;
    while (done < n) {
        if (file.pos == SECTOR_BYTES) {
            int t, s;
            if (!allocate(file, file.blocktrack, file.blocksector, t, s)) {
                file.failed = 1;
                diskfull();
                return 0;
            }
            take(file, t, s);
            file.block[0] = (uint8_t)t;
            file.block[1] = (uint8_t)s;
            if (!writesector(file.disk, file.blocktrack, file.blocksector, file.block)) {
                file.failed = 1;
                return 0;
            }
            file.blocktrack = t;
            file.blocksector = s;
            memset(file.block, 0, sizeof file.block);
            file.pos = 2;
        }
        uint32_t take_ = (uint32_t)(SECTOR_BYTES - file.pos);
        if (take_ > n - done) take_ = n - done;
        memcpy(file.block + file.pos, data + done, take_);
        file.pos += (int)take_;
        done += take_;
    }
    // The sector being filled goes out too, ended where the data end for now.
    file.block[0] = 0;
    file.block[1] = (uint8_t)(file.pos - 1);
    if (!writesector(file.disk, file.blocktrack, file.blocksector, file.block)) {
        file.failed = 1;
        return 0;
    }
    return 1;
}

// Frees a chain in the BAM, sector by sector up to its end, where it breaks, or where it
// meets a sector that keep has in use (the disk's own, another file's): the rest of such
// a chain is not its own.
static void freechain(const diskimage &disk, uint8_t bam[2][SECTOR_BYTES], int track, int sector,
                      const uint8_t *keep) {
    uint8_t passed[IMAGE_MAXSECTORS / 8];
    memset(passed, 0, sizeof passed);
    uint8_t block[SECTOR_BYTES];
    while (track != 0 && !inmap(keep, sectorindex(disk, track, sector)) &&
           pass(passed, disk, track, sector) && readsector(disk, track, sector, block)) {
        mark(disk, bam, track, sector, 1);
        track = block[0];
        sector = block[1];
    }
}

static void fillentry(const imagefile &file, uint8_t *e) {
    e[2] = (uint8_t)(file.type | 0x80);
    e[3] = (uint8_t)file.firsttrack;
    e[4] = (uint8_t)file.firstsector;
    memcpy(e + 5, file.name, 16);
    memset(e + 21, 0, 9);
    e[30] = (uint8_t)(file.blocks & 0xFF);
    e[31] = (uint8_t)(file.blocks >> 8);
}

int imageclose(imagefile &file) {
    if (!file.saving) return 1;
    file.saving = 0;
    if (file.failed) {
        // A save that did not fit stores nothing, and its close says so again.
        diskfull();
        return 0;
    }
    const diskimage &disk = file.disk;
    uint8_t bam[2][SECTOR_BYTES];
    uint8_t sector[SECTOR_BYTES];
    // The BAM as it stands now (a scratch may have freed blocks meanwhile), with the new
    // chain taken; then the entry; then a replaced file's old chain freed. The directory
    // sectors to change are read before the BAM is written, so a sector that cannot be
    // read leaves the image untouched.
    if (!loadbam(disk, bam)) return 0;
    for (int index = 0; index < disksectors(disk); index++) {
        if (!inmap(file.visited, index)) continue;
        int track, rest;
        sectorofindex(disk, index, track, rest);
        mark(disk, bam, track, rest, 0);
    }
    if (file.replacing) {
        if (!readsector(disk, file.entrytrack, file.entrysector, sector)) {
            brokenchain(file.entrytrack, file.entrysector);
            return 0;
        }
        if (!savebam(disk, bam)) return 0;
        fillentry(file, sector + 32 * file.entryindex);
        if (!writesector(disk, file.entrytrack, file.entrysector, sector)) return 0;
        // The old chain is freed as far as nothing else uses it (the new chain included,
        // which the entry now names); where that cannot be told, its blocks stay used.
        uint8_t keep[IMAGE_MAXSECTORS / 8];
        if (!diskusage(disk, keep, nullptr, 1)) {
            seterror(STATUS_OK, 0);
            return 1;
        }
        freechain(disk, bam, file.oldtrack, file.oldsector, keep);
        return savebam(disk, bam);
    }
    memcpy(file.bam, bam, sizeof bam);
    dirslot slot;
    if (!findslot(file, slot)) return 0;
    if (slot.newsector) {
        memset(sector, 0, sizeof sector);
        sector[1] = 0xFF;
        fillentry(file, sector);
        mark(disk, bam, slot.track, slot.sector, 0);
        uint8_t last[SECTOR_BYTES];
        if (!readsector(disk, slot.lasttrack, slot.lastsector, last)) {
            brokenchain(slot.lasttrack, slot.lastsector);
            return 0;
        }
        if (!writesector(disk, slot.track, slot.sector, sector) || !savebam(disk, bam)) return 0;
        last[0] = (uint8_t)slot.track;
        last[1] = (uint8_t)slot.sector;
        return writesector(disk, slot.lasttrack, slot.lastsector, last);
    }
    if (!readsector(disk, slot.track, slot.sector, sector)) {
        brokenchain(slot.track, slot.sector);
        return 0;
    }
    if (!savebam(disk, bam)) return 0;
    fillentry(file, sector + 32 * slot.index);
    return writesector(disk, slot.track, slot.sector, sector);
}

// Scratches the directory pass's current entry, freeing only what it alone uses: never a
// sector of keep (the disk's own, or one that another entry reaches too, as diskusage
// shares them). A partition frees its run of sectors, and one whose run leaves the disk or
// takes in a sector of keep is not scratched. 0 with the status set when it is refused or
// a sector cannot be read or written.
static int scratchentry(diskimage &disk, const imagedir &dir, const uint8_t *keep) {
    unsigned blocks = 0;
    int first = -1;
    if (ispartition(dir.raw[2])) {
        first = partitionrun(disk, dir.raw, blocks);
        for (unsigned b = 0; first >= 0 && b < blocks; b++)
            if (inmap(keep, first + (int)b)) first = -1;
        if (first < 0) {
            brokenchain(dir.raw[3], dir.raw[4]);
            return 0;
        }
    }
    // The entry goes first, then its blocks: a stop between leaves blocks unused, never
    // an entry whose blocks are free.
    uint8_t sector[SECTOR_BYTES];
    uint8_t bam[2][SECTOR_BYTES];
    if (!readsector(disk, dir.entrytrack, dir.entrysector, sector)) {
        brokenchain(dir.entrytrack, dir.entrysector);
        return 0;
    }
    sector[32 * dir.entryindex + 2] = 0;
    if (!writesector(disk, dir.entrytrack, dir.entrysector, sector) || !loadbam(disk, bam))
        return 0;
    if (first >= 0) {
        for (unsigned b = 0; b < blocks; b++) {
            int t, s;
            sectorofindex(disk, first + (int)b, t, s);
            mark(disk, bam, t, s, 1);
        }
    } else {
        freechain(disk, bam, dir.raw[3], dir.raw[4], keep);
        // A REL file's side sectors are a chain of their own, from the entry's bytes 21
        // and 22.
        if ((dir.raw[2] & 7) == TYPE_REL) freechain(disk, bam, dir.raw[21], dir.raw[22], keep);
    }
    return savebam(disk, bam);
}

int imagescratch(diskimage &disk, const scratchcalls &calls, const imagefile *busy) {
    imagedir dir;
    direntry record;
    int failed = 0, count = 0;
    // An entry that a save points at its new chain at the close is not scratched: the
    // command is refused before anything goes.
    if (busy && busy->saving && busy->replacing) {
        dir.disk = disk;
        if (!imagediropen(dir)) return -1;
        while (imagedirnext(dir, record, failed))
            if ((record.attr & ATTR_DELETABLE) && calls.take(record, calls.context) &&
                replacedby(dir, busy))
                return -1;
        if (failed) return -1;
        dir = imagedir{};
    }
    dir.disk = disk;
    if (!imagediropen(dir)) return -1;
    // What the entries share is mapped once for all the scratches of the command.
    uint8_t used[IMAGE_MAXSECTORS / 8], keep[IMAGE_MAXSECTORS / 8];
    if (!diskusage(disk, used, keep, 1)) return -1;
    // The pass reads each directory sector before its entries are scratched, and a scratch
    // reads the sector again to clear its entry: what the pass holds of it stays true for
    // the entries still to come.
    while (imagedirnext(dir, record, failed)) {
        if (!(record.attr & ATTR_DELETABLE) || !calls.take(record, calls.context)) continue;
        if (!scratchentry(disk, dir, keep)) return -1;
        calls.scratched(dir.name, calls.context);
        count++;
    }
    return failed ? -1 : count;
}

int imagevalidate(diskimage &disk) {
    uint8_t used[IMAGE_MAXSECTORS / 8];
    if (!diskusage(disk, used, nullptr, 0)) return 0;
    // The files never closed go first, then the BAM that no longer counts their blocks.
    imagedir dir;
    dir.disk = disk;
    if (!imagediropen(dir)) return 0;
    uint8_t sector[SECTOR_BYTES];
    for (int t = dir.track, s = dir.sectorno; t != 0; t = sector[0], s = sector[1]) {
        if (!readsector(disk, t, s, sector)) {
            brokenchain(t, s);
            return 0;
        }
        int splats = 0;
        for (int i = 0; i < 8; i++) {
            uint8_t &type = sector[32 * i + 2];
            if (type != 0 && !(type & 0x80)) {
                type = 0;
                splats++;
            }
        }
        if (splats && !writesector(disk, t, s, sector)) return 0;
    }
    uint8_t bam[2][SECTOR_BYTES];
    if (!loadbam(disk, bam)) return 0;
    // Every track's bits and count are found before any changes (an extended BAM is told
    // by its counts agreeing with its bits).
    uint8_t *bits[IMAGE_MAXTRACKS + 1], *counts[IMAGE_MAXTRACKS + 1];
    for (int t = 1; t <= disk.tracks; t++) {
        bits[t] = bambits(disk, bam, t);
        counts[t] = bits[t] ? bamcount(disk, bam, t) : nullptr;
    }
    for (int t = 1; t <= disk.tracks; t++) {
        if (!bits[t]) continue;
        memset(bits[t], 0, (size_t)disk.format->bitbytes);
        for (int s = 0; s < sectorsof(disk, t); s++)
            if (!inmap(used, sectorindex(disk, t, s))) bits[t][s / 8] |= (uint8_t)(1u << (s % 8));
        countbits(disk, t, bits[t], counts[t]);
    }
    if (!savebam(disk, bam)) return 0;
    seterror(STATUS_OK, 0);
    return 1;
}
