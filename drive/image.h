// Disk images as the drive sees them: D64 (35 or 40 tracks), D71 and D81 disks with their
// directory, BAM and track/sector chains, by their format's row (drive/diskformat.h).
// Every sector is checked against the image's layout and the host file's size before it is
// read, and every chain is walked with a record of the sectors it has passed, so a broken
// or looping chain ends with status 66 and never reads past the image or for ever.
#pragma once
#include "drive/direntry.h"
#include "drive/diskformat.h"

#include <cstdint>
#include <cstdio>

// How a read's data end: more follows, the data end with this block, or they ended short.
enum { DATA_MORE = 0x00, DATA_END = 0x40, DATA_SHORT = 0x42 };
// "NAME,PRG": the name an image entry goes by where a host entry has its host name.
enum { IMAGENAME_BUFSIZE = 16 + 1 + 3 + 1 };

// The kind of image a host file name names by its extension (any case), or IMAGE_NONE.
int imagekindofname(const char *hostname);
// The kind of image a host entry's record is by its type text (any case), or by the end of
// its name where the type is always PRG (--allprg); IMAGE_NONE for anything else.
int imagekindofentry(const direntry &record);

// An image file opened on the host: its stream belongs to whoever opened it.
struct diskimage {
    FILE *stream = nullptr;
    int kind = IMAGE_NONE;
    int tracks = 0;
    uint64_t size = 0;                  // of the host file
    const diskformat *format = nullptr; // the disk's row
};

// The disk's own header line: name and the id field (id, blank, DOS type), blanks for
// 0xA0, and the blocks free from the BAM.
struct diskheader {
    uint8_t name[16];
    uint8_t id[5];
    unsigned blocksfree;
};

// Reads the image's layout from its stream (already open) and its size. 0 when the
// header sector is not in the image (status 66 set).
int imageattach(diskimage &disk, FILE *stream, int kind, uint64_t size);
int imageheader(diskimage &disk, diskheader &header);

// One pass over an image's directory in its own order.
struct imagedir {
    diskimage disk;
    uint8_t sector[SECTOR_BYTES];
    int track = 0, sectorno = 0; // the directory sector in sector (track 0: none)
    int index = 8;               // the next entry of it
    int ended = 0;
    uint8_t visited[IMAGE_MAXSECTORS / 8];
    char name[IMAGENAME_BUFSIZE]; // the current entry's name
    // Where the current entry lies: its directory sector and its index there.
    int entrytrack = 0, entrysector = 0, entryindex = 0;
    uint8_t raw[32]; // the current entry as the image holds it
};

// Starts a pass (the image attached); 0 when the directory cannot be read (status set).
int imagediropen(imagedir &dir);
// The next entry that is in use, as a record; 0 at the end. A broken or looping directory
// chain ends the pass with status 66 and failed set.
int imagedirnext(imagedir &dir, direntry &record, int &failed);

// A file in an image, read (or written) by its chain.
struct imagefile {
    diskimage disk;
    uint8_t block[SECTOR_BYTES];
    int pos = 0, end = 0;              // the bytes of block still to read
    int nexttrack = 0, nextsector = 0; // the chain's next sector (track 0: none)
    int failed = 0;
    uint8_t visited[IMAGE_MAXSECTORS / 8];
    // A save: the sectors of its chain are those in visited; block is the sector being
    // filled (at blocktrack/blocksector), written out at the end of every write.
    int saving = 0;
    uint8_t bam[2][SECTOR_BYTES]; // the BAM sectors as allocation goes on
    int firsttrack = 0, firstsector = 0, blocktrack = 0, blocksector = 0;
    unsigned blocks = 0;
    uint8_t name[16]; // padded with 0xA0
    uint8_t type = 0;
    // @: replace: the entry to point at the new chain, and the old chain to free.
    int replacing = 0, entrytrack = 0, entrysector = 0, entryindex = 0;
    int oldtrack = 0, oldsector = 0;
    // The sectors in use when the save began (the allocator never takes them).
    uint8_t used[IMAGE_MAXSECTORS / 8];
};

// Opens the first closed file of the image whose entry name (as imagedirnext gives it)
// is name, for reading. Returns 1, or 0 with the drive status set (62, 66; 60 when it is
// the entry that the @: save busy, if any, replaces at its close).
int imageopenread(imagefile &file, diskimage &disk, const char *name,
                  const imagefile *busy = nullptr);
// The data bytes a file just opened by imageopenread holds, by its chain of sectors
// (their count in the entry tells only the blocks); otherwise when the chain is broken.
uint64_t imagelength(const imagefile &file, uint64_t otherwise);
// Starts a save of a new file (name, n bytes of PETSCII; type 1 SEQ, 2 PRG, 3 USR) into
// the image, whose stream must be open for update; with replace, the first closed file of
// that entry name is replaced at the close, keeping its name. Allocates the first sector
// the way the drive does (nearest the directory track, then on with the drive's
// interleave). Returns 1, or 0 with the status set (72 DISK FULL, 66, 62).
int imagecreate(imagefile &file, diskimage &disk, const uint8_t *name, int n, uint8_t type,
                const char *replace);
// Adds n bytes to the save; all of them are in the image file when it returns 1. 0 with
// 72 DISK FULL when the disk has no room (the save then stores nothing at its close).
int imagewrite(imagefile &file, const uint8_t *data, uint32_t n);
// Ends a save: the BAM takes the new chain, the directory its entry (a replaced file's
// chain is freed last), so a stop before this leaves the image as it was, all its blocks
// accounted for. 1, or 0 with the status set (72 again for a save that did not fit).
int imageclose(imagefile &file);
// What a scratch takes: take is shown each entry's record; scratched is told the entry name
// (as imagedirnext gives it) of each entry once it is scratched.
struct scratchcalls {
    int (*take)(const direntry &record, const void *context);
    void (*scratched)(const char *name, const void *context);
    const void *context;
};
// Scratches every deletable entry that the calls take, as the drive scratches each: the
// entry first, then what it alone uses freed (its chain and a REL file's side sectors up to
// any sector the disk or another file uses; a partition its run, or it is refused with 66).
// The number scratched, or -1 with the status set (66 where the directory breaks off or a
// partition is refused, or the fault of a write). When the calls take the entry that the
// @: save busy replaces at its close, nothing is scratched and the status is 60.
int imagescratch(diskimage &disk, const scratchcalls &calls, const imagefile *busy = nullptr);
// Validates the disk (stream open for update): files never closed are scratched and the
// BAM is made anew from what the directory, its chains and its partitions use. 1 with
// 00 OK, or 0 with the status set (66 when the directory chain breaks: nothing changed).
int imagevalidate(diskimage &disk);

// Reads up to want bytes; end tells DATA_MORE, DATA_END or DATA_SHORT. A broken chain ends the data
// with status 66.
uint32_t imageread(imagefile &file, uint8_t *data, uint32_t want, uint8_t &end);

// What disks and the archives entered like them share: which host files they are, by the
// extension ext (three upper-case letters) that a host file name ends in after a dot (in any
// case) or that a host entry's record has as its type text, or at the end of its name where
// every type is PRG (--allprg); the record and the entry name ("NAME,PRG") of an entry, the
// text of a type byte, and a name with 0xA0 as blanks.
int hostnameextension(const char *hostname, const char *ext);
int entryextension(const direntry &record, const char *ext);
void imageentryrecord(const uint8_t *name, unsigned blocks, uint8_t type, const char *text,
                      direntry &record, char *entryname);
const char *imagetypetext(uint8_t type);
void imageblanked(uint8_t *to, const uint8_t *from, int n);
