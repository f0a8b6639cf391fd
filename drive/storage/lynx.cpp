// Lynx archives: the header, the directory's lines and the entries' data, and the kind of
// storage that serves them, read-only, like a disk image.
#include "drive/storage/lynx.h"
#include "drive/direntry.h"
#include "drive/image.h"
#include "drive/petscii.h"
#include "drive/scan.h"
#include "drive/status.h"
#include "drive/statuscodes.h"
#include "drive/storage/channelrecord.h"
#include "drive/storage/images.h"
#include "drive/storage/kinds.h"
#include "host/host.h"
#include "runtime/channeltable.h"

#include <cstring>

enum {
    CR = 0x0D,
    STUB_MAX = 2048,   // the BASIC program and the header lines lie in this many first bytes
    NUMBER_DIGITS = 5, // a block count fits 16 bits
    LINE_MAX = 64,     // the signature line and any number line
    // The shortest entry: a one-byte name, and one digit for blocks and for the last
    // block, each line ended.
    ENTRY_MIN = 8,
    // The longest: a full name, a type letter, three numbers with blanks around them.
    ENTRY_WINDOW = 16 + 1 + 2 + 3 * LINE_MAX,
    SIDESECTOR_BLOCKS = 120, // the data blocks one side sector of a REL file lists
    SIDESECTORS_MAX = 6,
};

static int readat(FILE *stream, uint64_t at, uint8_t *out, size_t n) {
    if (fseek(stream, (long)at, SEEK_SET) != 0) return 0;
    return fread(out, 1, n, stream) == n;
}

static int broken() {
    seterror(STATUS_ILLEGALTS, 0);
    return 0;
}

// A number on a line of its own at p (blanks around it allowed): 1 with its value and p past
// the line's CR.
static int numberline(const uint8_t *buf, size_t n, size_t &p, unsigned &value) {
    size_t i = p;
    while (i < n && buf[i] == ' ') i++;
    size_t digits = 0;
    value = 0;
    while (i < n && buf[i] >= '0' && buf[i] <= '9' && digits < NUMBER_DIGITS) {
        value = value * 10 + (unsigned)(buf[i++] - '0');
        digits++;
    }
    while (i < n && buf[i] == ' ') i++;
    if (digits == 0 || i >= n || buf[i] != CR) return 0;
    p = i + 1;
    return 1;
}

int lynxattach(lynxarchive &archive, FILE *stream, uint64_t size) {
    archive.stream = stream;
    archive.size = size;
    archive.entries = 0;
    uint8_t head[STUB_MAX];
    size_t n = size < STUB_MAX ? (size_t)size : (size_t)STUB_MAX;
    if (n < 4 || !readat(stream, 0, head, n)) return broken();
    // The BASIC program: each line's link is the address of the next, the last is 0.
    unsigned base = head[0] | head[1] << 8;
    size_t p = 2;
    for (;;) {
        if (p + 2 > n) return broken();
        unsigned link = head[p] | head[p + 1] << 8;
        if (link == 0) break;
        // A line holds its link, its number and its end byte at least; links only go on.
        if (link < base || link - base + 2 < p + 5 || link - base + 2 >= n) return broken();
        p = link - base + 2;
    }
    p += 2;
    if (p < n && head[p] == CR) p++;
    // " N  *LYNX ...": the directory's blocks, then the signature to the line's end.
    unsigned blocks = 0;
    size_t i = p, digits = 0;
    while (i < n && head[i] == ' ') i++;
    for (; i < n && head[i] >= '0' && head[i] <= '9' && digits < NUMBER_DIGITS; digits++)
        blocks = blocks * 10 + (unsigned)(head[i++] - '0');
    size_t line = i;
    while (i < n && head[i] != CR && i - p < LINE_MAX) i++;
    if (i >= n || head[i] != CR || blocks == 0) return broken();
    int signed_ = 0;
    for (size_t k = line; k + 4 <= i; k++)
        if (memcmp(head + k, "LYNX", 4) == 0) signed_ = 1;
    if (!signed_) return broken();
    p = i + 1;
    if (!numberline(head, n, p, archive.entries)) return broken();
    archive.directory = p;
    archive.data = (uint64_t)blocks * LYNX_BLOCK;
    // The directory lies in its blocks, and they hold each entry it claims.
    uint64_t end = archive.data < size ? archive.data : size;
    if (archive.directory > end || archive.entries > (end - archive.directory) / ENTRY_MIN)
        return broken();
    return 1;
}

void lynxdiropen(lynxdir &dir, const lynxarchive &archive) {
    dir.archive = archive;
    dir.index = 0;
    dir.at = archive.directory;
    dir.data = archive.data;
    dir.ended = 0;
}

// The side sectors of a REL file of blocks in all: the fewest that list the rest; 0 when
// no count fits.
static unsigned sidesectors(unsigned blocks) {
    for (unsigned s = 1; s <= SIDESECTORS_MAX && s < blocks; s++)
        if ((blocks - s + SIDESECTOR_BLOCKS - 1) / SIDESECTOR_BLOCKS == s) return s;
    return 0;
}

int lynxdirnext(lynxdir &dir, lynxentry &entry, int &failed) {
    failed = 0;
    if (dir.ended || dir.index >= dir.archive.entries) {
        dir.ended = 1;
        return 0;
    }
    dir.ended = 1; // until the entry is whole
    failed = 1;
    const lynxarchive &a = dir.archive;
    uint64_t end = a.data < a.size ? a.data : a.size;
    uint8_t buf[ENTRY_WINDOW];
    size_t n = end - dir.at < ENTRY_WINDOW ? (size_t)(end - dir.at) : (size_t)ENTRY_WINDOW;
    if (!readat(a.stream, dir.at, buf, n)) return broken();
    size_t p = 0;
    while (p < n && p <= 16 && buf[p] != CR) p++;
    if (p == 0 || p > 16 || p >= n) return broken();
    memset(entry.name, PETSCII_SHIFTEDSPACE, sizeof entry.name);
    memcpy(entry.name, buf, p);
    p++;
    unsigned blocks = 0, last = 0, record = 0;
    if (!numberline(buf, n, p, blocks)) return broken();
    if (p + 2 > n || buf[p + 1] != CR || !memchr("PSURD", buf[p], 5)) return broken();
    entry.type = (char)buf[p];
    p += 2;
    if (entry.type == 'R' && !numberline(buf, n, p, record)) return broken();
    // Archives of early versions end an entry here: its last block then counts as full,
    // up to the archive's end.
    int told = numberline(buf, n, p, last);
    if (!told) last = blocks ? LYNX_BLOCK + 1 : 0;
    if (blocks == 0 ? last > 1 : last < 2 || last > LYNX_BLOCK + 1) return broken();
    entry.blocks = blocks;
    uint64_t offset = dir.data;
    unsigned datablocks = blocks;
    entry.inside = 1;
    if (entry.type == 'R' && blocks > 0) {
        unsigned s = sidesectors(blocks);
        if (s == 0) entry.inside = 0;
        offset += (uint64_t)s * LYNX_BLOCK;
        datablocks = blocks - s;
    }
    entry.offset = offset;
    entry.length = datablocks ? (uint64_t)(datablocks - 1) * LYNX_BLOCK + last - 1 : 0;
    if (!told && offset + entry.length > a.size && offset < a.size) entry.length = a.size - offset;
    if (offset + entry.length > a.size) entry.inside = 0;
    dir.data += (uint64_t)blocks * LYNX_BLOCK;
    dir.at += p;
    dir.index++;
    dir.ended = 0;
    failed = 0;
    return 1;
}

int lynxopen(lynxfile &file, const lynxarchive &archive, const lynxentry &entry) {
    file.stream = archive.stream;
    file.offset = entry.offset;
    file.left = 0;
    if (!entry.inside) return broken();
    file.left = entry.length;
    return 1;
}

uint32_t lynxread(lynxfile &file, uint8_t *data, uint32_t want, uint8_t &end) {
    uint32_t count = 0;
    uint64_t take = want < file.left ? want : file.left;
    if (take > 0) {
        size_t got = 0;
        if (fseek(file.stream, (long)file.offset, SEEK_SET) == 0)
            got = fread(data, 1, (size_t)take, file.stream);
        if (got < take) {
            file.left = 0;
            seterror(STATUS_READERROR, 0);
        } else {
            file.left -= got;
        }
        file.offset += got;
        count = (uint32_t)got;
    }
    end = count < want ? DATA_SHORT : file.left ? DATA_MORE : DATA_END;
    return count;
}

// The kind of storage.

// The type byte of an entry's letter, as a disk's directory has it (closed).
static uint8_t lynxtype(char letter) {
    switch (letter) {
    case 'S': return 0x81;
    case 'P': return 0x82;
    case 'U': return 0x83;
    case 'R': return 0x84;
    default: return 0x80; // 'D'
    }
}

// The record and entry name of an entry, as an image's entries have them.
static void lynxrecord(const lynxentry &entry, direntry &record, char *entryname) {
    uint8_t type = lynxtype(entry.type);
    imageentryrecord(entry.name, entry.blocks, type, imagetypetext(type), record, entryname);
}

// Opens the archive of where through buffer and reads its header: the stream, or nullptr
// with the status set.
static FILE *openarchive(lynxarchive &archive, const storagepath &where, char *buffer,
                         size_t size) {
    uint64_t filesize = 0;
    FILE *stream = storagefileopen(where, filesize, buffer, size);
    if (!stream) return nullptr;
    if (lynxattach(archive, stream, filesize)) return stream;
    fclose(stream);
    return nullptr;
}

static constexpr char LYNX_EXTENSION[] = "LNX";

static int lynxofname(const char *hostname) {
    return hostnameextension(hostname, LYNX_EXTENSION);
}

static int lynxofentry(const direntry &record) {
    return entryextension(record, LYNX_EXTENSION);
}

static FILE *lynxopenread(int channel, const storagepath &where, const char *hostfile,
                          const char *) {
    channelstorage &stored = storedchannel(channel);
    lynxarchive archive;
    FILE *stream = openarchive(archive, where, stored.stream, sizeof stored.stream);
    if (!stream) return nullptr;
    lynxdir dir;
    lynxdiropen(dir, archive);
    lynxentry entry;
    direntry record;
    char name[IMAGENAME_BUFSIZE];
    int failed = 0;
    while (lynxdirnext(dir, entry, failed)) {
        lynxrecord(entry, record, name);
        if (entrykind(record) != KIND_FILE || strcmp(name, hostfile) != 0) continue;
        if (lynxopen(stored.lynx, archive, entry)) return stream;
        break;
    }
    if (!failed && dir.ended) seterror(STATUS_NOTFOUND, 0);
    fclose(stream);
    return nullptr;
}

static uint64_t lynxlength(int channel, uint64_t) {
    return storedchannel(channel).lynx.left;
}

static uint32_t lynxfileread(int channel, uint8_t *data, uint32_t want, uint8_t &end) {
    return lynxread(storedchannel(channel).lynx, data, want, end);
}

static int lynxenter(const storagepath &where, char *current) {
    // Only an archive whose header reads is entered.
    lynxarchive archive;
    char buffer[1024];
    FILE *stream = openarchive(archive, where, buffer, sizeof buffer);
    if (!stream) return 0;
    fclose(stream);
    return enterfile(where, current);
}

static int lynxdiropenat(drivescan &scan, const storagepath &where) {
    lynxscan &l = scan.lynx;
    lynxarchive archive;
    if (!openarchive(archive, where, l.buffer, sizeof l.buffer)) return 0;
    lynxdiropen(l.dir, archive);
    l.failed = 0;
    // The header line names the archive as its folder lists it.
    const char *base = strrchr(where.file, HOSTSEPARATOR);
    direntry named;
    nameddirentry(base ? base + 1 : where.file, HOSTKIND_FILE, named);
    size_t n = 0;
    while (n < sizeof named.name && named.name[n]) n++;
    memset(l.title, ' ', sizeof l.title);
    memcpy(l.title, named.name, n);
    return 1;
}

static int lynxdirnextentry(drivescan &scan, direntry &record) {
    lynxscan &l = scan.lynx;
    lynxentry entry;
    if (!lynxdirnext(l.dir, entry, l.failed)) return 0;
    lynxrecord(entry, record, l.name);
    scan.name = l.name;
    scan.stated = 1;
    return 1;
}

static int lynxdirclose(drivescan &scan) {
    fclose(scan.lynx.dir.archive.stream);
    return scan.lynx.failed ? 1 : 0;
}

static int lynxheader(drivescan &scan, diskheader &header) {
    memcpy(header.name, scan.lynx.title, sizeof header.name);
    memcpy(header.id, "LNX  ", sizeof header.id);
    header.blocksfree = 0;
    return 1;
}

// An archive is written by no drive: saves, scratch, MD, RD and validate answer 26.
const storagekind lynxkind = {
    .ofname = lynxofname,
    .ofentry = lynxofentry,
    .openread = lynxopenread,
    .create = protectedcreate,
    .length = lynxlength,
    .read = lynxfileread,
    .write = protectedwrite,
    .close = streamclose,
    .abandon = protectedabandon,
    .unlink = nullptr, // scratch answers for every entry
    .scratch = protectedscratch,
    .mkdir = protecteddirs,
    .rmdir = protecteddirs,
    .enter = lynxenter,
    .leave = leavefile,
    .validate = protectedvalidate,
    .diropen = lynxdiropenat,
    .dirnext = lynxdirnextentry,
    .entryname = wholeentryname,
    .dircomplete = wholedircomplete,
    .dirclose = lynxdirclose,
    .header = lynxheader,
    .disknamed = owndisknames,
    .within = nullptr,
    .unpack = nullptr,
};
