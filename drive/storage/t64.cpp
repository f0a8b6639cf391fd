// T64 tape archives: the header, the entries, each file's data from its offset, and the
// kind of storage that serves them, read-only, like a disk image.
#include "drive/storage/t64.h"
#include "drive/direntry.h"
#include "drive/image.h"
#include "drive/scan.h"
#include "drive/status.h"
#include "drive/statuscodes.h"
#include "drive/storage/channelrecord.h"
#include "drive/storage/images.h"
#include "drive/storage/kinds.h"
#include "runtime/channeltable.h"

#include <cstring>

enum { T64_HEADER = 64, T64_MAXENTRIES = 1024 };
// The kinds of a tape entry (its first byte): a free slot, a file, and those that hold no
// file (a memory snapshot, a tape block, a digitized stream), which are not listed.
enum { TAPE_FREE = 0, TAPE_FILE = 1, TAPE_SNAPSHOT = 3, TAPE_BLOCK = 4, TAPE_STREAM = 5 };
enum { PAD = 0xA0 };

// 66 where there is no sector to name.
static void brokenchain() {
    seterror(STATUS_ILLEGALTS, 0);
}

// Reads the archive's header from stream (size bytes): 1, or 0 with 66 when it is none.
static int attach(t64archive &archive, FILE *stream, uint64_t size) {
    archive.stream = stream;
    archive.size = size;
    uint8_t head[T64_HEADER];
    if (size < T64_HEADER || fseek(stream, 0, SEEK_SET) != 0 ||
        fread(head, 1, T64_HEADER, stream) != T64_HEADER || memcmp(head, "C64", 3) != 0) {
        brokenchain();
        return 0;
    }
    unsigned most = head[0x22] | head[0x23] << 8;
    uint64_t room = (size - T64_HEADER) / T64_ENTRY;
    archive.entries = most < room ? most : (unsigned)room;
    if (archive.entries > T64_MAXENTRIES) archive.entries = T64_MAXENTRIES;
    imageblanked(archive.title, head + 0x28, 16);
    return 1;
}

// Opens the archive's file for reading (through buffer, buffersize bytes, when given) and
// reads its header; the stream, or nullptr with the status set.
static FILE *openarchive(t64archive &archive, const storagepath &where, char *buffer,
                         size_t buffersize) {
    uint64_t size = 0;
    FILE *stream = storagefileopen(where, size, buffer, buffersize);
    if (!stream) return nullptr;
    if (attach(archive, stream, size)) return stream;
    fclose(stream);
    return nullptr;
}

static uint64_t entryoffset(const uint8_t *e) {
    return e[8] | e[9] << 8 | (uint32_t)e[10] << 16 | (uint32_t)e[11] << 24;
}

// Where a tape entry's data lie in the archive: from its offset for as many bytes as its
// addresses tell, but never past the next entry's data nor the archive's end, since old
// tools wrote one end address ($C3C6) for every file. 0 when its data lie past the end.
static int extent(const t64archive &archive, const uint8_t *e, uint64_t &offset, uint64_t &length) {
    unsigned start = e[2] | e[3] << 8, end = e[4] | e[5] << 8;
    offset = entryoffset(e);
    length = (end - start) & 0xFFFF;
    if (offset >= archive.size) {
        offset = archive.size;
        length = 0;
        return 0;
    }
    uint64_t bound = archive.size;
    uint8_t chunk[32 * T64_ENTRY];
    for (unsigned first = 0; first < archive.entries; first += 32) {
        unsigned n = archive.entries - first < 32 ? archive.entries - first : 32;
        if (fseek(archive.stream, (long)(T64_HEADER + first * T64_ENTRY), SEEK_SET) != 0 ||
            fread(chunk, T64_ENTRY, n, archive.stream) != n)
            break;
        for (unsigned i = 0; i < n; i++) {
            const uint8_t *other = chunk + i * T64_ENTRY;
            uint64_t at = entryoffset(other);
            if (other[0] != TAPE_FREE && at > offset && at < bound) bound = at;
        }
    }
    if (offset + length > bound) length = bound - offset;
    return 1;
}

// The next entry that holds a file, as a record; 0 at the end.
static int nextentry(t64dir &dir, direntry &record) {
    while (dir.entry < dir.archive.entries) {
        uint8_t *e = dir.raw;
        uint64_t at = T64_HEADER + (uint64_t)dir.entry * T64_ENTRY;
        dir.entry++;
        if (fseek(dir.archive.stream, (long)at, SEEK_SET) != 0 ||
            fread(e, 1, T64_ENTRY, dir.archive.stream) != T64_ENTRY)
            return 0;
        if (e[0] == TAPE_FREE || e[0] == TAPE_SNAPSHOT || e[0] == TAPE_BLOCK || e[0] == TAPE_STREAM)
            continue;
        uint64_t offset, length;
        extent(dir.archive, e, offset, length);
        // Tape names are padded with blanks.
        uint8_t name[16];
        memcpy(name, e + 0x10, 16);
        for (int i = 15; i >= 0 && (name[i] == ' ' || name[i] == PAD || name[i] == 0); i--)
            name[i] = PAD;
        uint8_t type = (e[1] & 0x80) ? e[1] : 0x82;
        if ((type & 7) == 0 || (type & 7) > 4) type = 0x82;
        imageentryrecord(name, (unsigned)((length + 2 + 253) / 254), (uint8_t)(type & 0x87),
                         imagetypetext(type), record, dir.name);
        return 1;
    }
    return 0;
}

// Opens the file of the entry that dir has just given; 0 with 66 when its data lie past the
// archive's end.
static int openentry(t64file &file, const t64dir &dir) {
    uint64_t offset, length;
    if (!extent(dir.archive, dir.raw, offset, length)) {
        brokenchain();
        return 0;
    }
    file.stream = dir.archive.stream;
    file.prefix[0] = dir.raw[2];
    file.prefix[1] = dir.raw[3];
    file.prefixleft = 2;
    file.offset = offset;
    file.left = length;
    return 1;
}

static uint32_t readentry(t64file &file, uint8_t *data, uint32_t want, uint8_t &end) {
    uint32_t count = 0;
    while (count < want && file.prefixleft > 0) {
        data[count++] = file.prefix[2 - file.prefixleft];
        file.prefixleft--;
    }
    uint64_t take = want - count < file.left ? want - count : file.left;
    if (take > 0) {
        size_t got = 0;
        if (fseek(file.stream, (long)file.offset, SEEK_SET) == 0)
            got = fread(data + count, 1, (size_t)take, file.stream);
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

static int t64ofname(const char *hostname) {
    return hostnameextension(hostname, T64_EXTENSION);
}

static int t64ofentry(const direntry &record) {
    return entryextension(record, T64_EXTENSION);
}

static FILE *t64openread(int channel, const storagepath &where, const char *hostfile,
                         const char *) {
    channelstorage &stored = storedchannel(channel);
    t64dir dir;
    FILE *stream = openarchive(dir.archive, where, stored.stream, IMAGESTREAM_BUFSIZE);
    if (!stream) return nullptr;
    direntry record;
    while (nextentry(dir, record)) {
        if (entrykind(record) != KIND_FILE || strcmp(dir.name, hostfile) != 0) continue;
        if (openentry(stored.t64, dir)) return stream;
        fclose(stream);
        return nullptr;
    }
    seterror(STATUS_NOTFOUND, 0);
    fclose(stream);
    return nullptr;
}

// As in a disk image, a save while another channel saves into an image is refused for
// that first.
static FILE *t64create(int channel, const storagepath &, const char *, const char *, int, int,
                       const char *, const char *) {
    if (imagesavebusy(channel))
        seterror(STATUS_NOCHANNEL, 0);
    else
        seterror(STATUS_WRITEPROTECT, 0);
    return nullptr;
}

static uint64_t t64length(int channel, uint64_t) {
    const t64file &file = storedchannel(channel).t64;
    return file.prefixleft + file.left;
}

static uint32_t t64read(int channel, uint8_t *data, uint32_t want, uint8_t &end) {
    return readentry(storedchannel(channel).t64, data, want, end);
}

// A tape has no directories: MD and RD are commands it does not know, as a disk's drive.
static void t64nodirs(const storagepath &, const char *) {
    seterror(STATUS_UNKNOWNCMD, 0);
}

static int t64enter(const storagepath &where, char *current) {
    // Only an archive whose header reads is entered.
    t64archive archive;
    FILE *stream = openarchive(archive, where, nullptr, 0);
    if (!stream) return 0;
    fclose(stream);
    return enterfile(where, current);
}

static int t64diropen(drivescan &scan, const storagepath &where) {
    t64scan &t = scan.t64;
    t.dir = t64dir{};
    return openarchive(t.dir.archive, where, t.buffer, sizeof t.buffer) != nullptr;
}

static int t64dirnext(drivescan &scan, direntry &record) {
    if (!nextentry(scan.t64.dir, record)) return 0;
    scan.name = scan.t64.dir.name;
    scan.stated = 1;
    return 1;
}

static int t64dirclose(drivescan &scan) {
    fclose(scan.t64.dir.archive.stream);
    return 0;
}

// The archive's name, "T64" as its id, and no blocks free.
static int t64header(drivescan &scan, diskheader &header) {
    memcpy(header.name, scan.t64.dir.archive.title, sizeof header.name);
    memcpy(header.id, "T64  ", sizeof header.id);
    header.blocksfree = 0;
    return 1;
}

// A tape archive is written by no drive: saves, scratch and validate answer 26.
const storagekind t64kind = {
    .ofname = t64ofname,
    .ofentry = t64ofentry,
    .openread = t64openread,
    .create = t64create,
    .length = t64length,
    .read = t64read,
    .write = protectedwrite,
    .close = streamclose,
    .abandon = protectedabandon,
    .unlink = nullptr, // scratch answers for every entry
    .scratch = protectedscratch,
    .mkdir = t64nodirs,
    .rmdir = t64nodirs,
    .enter = t64enter,
    .leave = leavefile,
    .validate = protectedvalidate,
    .diropen = t64diropen,
    .dirnext = t64dirnext,
    .entryname = wholeentryname,
    .dircomplete = wholedircomplete,
    .dirclose = t64dirclose,
    .header = t64header,
    .disknamed = owndisknames,
    .within = nullptr,
    .unpack = nullptr,
};
