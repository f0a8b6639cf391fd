// T64 tape archives (.t64): a header naming the archive, a table of 32-byte entries, and
// each file's data from the offset its entry gives, its load address in the entry. The
// archive is a kind of storage (t64kind, drive/storage/kinds.h): a host file NAME.T64 (any
// case) is entered like a disk image and only read. Everything is read at explicit offsets
// within the archive's size.
#pragma once
#include "drive/image.h"

#include <cstdint>
#include <cstdio>

// The extension of an archive's host file, upper case.
inline constexpr char T64_EXTENSION[] = "T64";
enum { T64_ENTRY = 32 };

// An archive opened on the host: its stream belongs to whoever opened it and must stay
// open while this is used.
struct t64archive {
    FILE *stream = nullptr;
    uint64_t size = 0;    // of the archive
    unsigned entries = 0; // the table's slots that lie in the archive, as many as it claims
    uint8_t title[16];    // the archive's name, blanks for 0xA0
};

// One pass over the table in its order.
struct t64dir {
    t64archive archive;
    unsigned entry = 0;           // the next slot
    uint8_t raw[T64_ENTRY];       // the current entry as the archive holds it
    char name[IMAGENAME_BUFSIZE]; // the current entry's name, "NAME,PRG"
};

// A file of the archive being read: its load address, then its data from offset.
struct t64file {
    FILE *stream = nullptr;
    uint8_t prefix[2];
    int prefixleft = 0;
    uint64_t offset = 0, left = 0;
};

// What a directory pass over an archive keeps (the scan's member).
struct t64scan {
    t64dir dir;
    char buffer[1024]; // the stream's
};
