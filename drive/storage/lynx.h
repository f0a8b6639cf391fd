// Lynx archives (.lnx): C64 files packed one after another in 254-byte blocks behind a
// directory written as text lines. The layout, as cbmconvert writes it:
//   - a BASIC program (its load address, linked lines, the end link 0x0000), then CR;
//   - " N  *LYNX ...*" CR: the blocks the BASIC program and the directory take, and the
//     signature;
//   - " E " CR: the number of entries;
//   - per entry: the name (PETSCII, up to 16 bytes, padded with shifted spaces) CR, its
//     blocks CR, its type letter (P, S, U, R, D) CR, for R the record length CR, and the
//     index of its last block's last byte plus one (2 to 255; 0 for no blocks) CR;
//   - from block N on (counted from the archive's first byte), each entry's blocks in
//     directory order, a REL file's side sectors before its data; the last entry's last
//     block may end short.
// Everything is read through the stream at explicit offsets, checked against the archive's
// size first: a broken archive ends with 66 ILLEGAL TRACK OR SECTOR, never a read past it.
// The archive is a kind of storage (lynxkind, drive/storage/kinds.h): a host file NAME.LNX
// (any case) is entered like a disk image and only read.
#pragma once
#include "drive/image.h"

#include <cstdint>
#include <cstdio>

enum { LYNX_BLOCK = 254 };

// An archive opened on the host (or inside another archive): its stream belongs to whoever
// opened it and must stay open while this is used.
struct lynxarchive {
    FILE *stream = nullptr;
    uint64_t size = 0;      // of the archive
    unsigned entries = 0;   // as its directory says
    uint64_t directory = 0; // the first entry's line
    uint64_t data = 0;      // where the first entry's blocks begin
};

// Reads the archive's header from stream (size bytes). 1, or 0 with status 66 when it is
// no Lynx archive (no BASIC program, no signature) or it claims more than it holds.
int lynxattach(lynxarchive &archive, FILE *stream, uint64_t size);

// An entry of the directory, and where its data lie in the archive.
struct lynxentry {
    uint8_t name[16]; // padded with shifted spaces
    char type;        // 'P', 'S', 'U', 'R' or 'D'
    unsigned blocks;  // as the directory counts them, side sectors too
    uint64_t offset, length;
    int inside; // 1 when all of the data lie in the archive
};

// One pass over the directory in its order.
struct lynxdir {
    lynxarchive archive;
    unsigned index = 0; // the entries passed
    uint64_t at = 0;    // the next entry's line
    uint64_t data = 0;  // the next entry's first block
    int ended = 0;
};

void lynxdiropen(lynxdir &dir, const lynxarchive &archive);
// The next entry; 0 at the end. A line that breaks the directory's layout, or a directory
// that ends before all the entries it claims, ends the pass with status 66 and failed set.
int lynxdirnext(lynxdir &dir, lynxentry &entry, int &failed);

// A file of the archive being read.
struct lynxfile {
    FILE *stream = nullptr;
    uint64_t offset = 0, left = 0;
};

// Opens the entry for reading: 1, or 0 with status 66 when its data do not lie in the
// archive.
int lynxopen(lynxfile &file, const lynxarchive &archive, const lynxentry &entry);
// Reads up to want bytes; end is DATA_MORE, DATA_END or DATA_SHORT (the archive's file
// failed under the read: status 23).
uint32_t lynxread(lynxfile &file, uint8_t *data, uint32_t want, uint8_t &end);

// What a directory pass over an archive keeps (the scan's member).
struct lynxscan {
    lynxdir dir;
    char name[IMAGENAME_BUFSIZE]; // the current entry's name, "NAME,PRG"
    uint8_t title[16];            // the header line's name: the archive's as its folder lists it
    int failed = 0;               // the directory broke off (status 66 set)
    char buffer[1024];            // the stream's
};
