// The 32-byte directory entry record through which every lookup sees a host entry.
#pragma once
#include "host/host.h"

#include <cstdint>

enum {
    ATTR_CLOSED = 0x80,
    ATTR_DELETABLE = 0x40,
    ATTR_READ = 0x20,
    ATTR_WRITE = 0x10,
    ATTR_EXEC = 0x08,
    ATTR_KIND = 0x07,
};
enum { KIND_DEL = 0, KIND_FILE = 1, KIND_DIR = 3, KIND_LNK = 4 };
enum { FLAG_HIDDEN = 0x80 };

// The layout is what the C64 receives in the record listing.
struct direntry {
    uint8_t name[16]; // PETSCII, zero-terminated unless 16 bytes long
    uint8_t size[4];  // low 32 bits of the host size, little-endian
    uint8_t flags;
    uint8_t reserved[3];
    uint8_t attr;
    uint8_t type[3]; // PETSCII, zero-padded
    uint8_t stamp[4];
};
static_assert(sizeof(direntry) == 32, "direntry is 32 bytes on the wire");

// Fills every byte of record from a host entry's name and its status (taken by the caller
// on the host directory path joined with the name). Without stamp the time is left out
// (stamp 0): only the record listing shows it. Cannot fail; allocates nothing.
void createdirentry(const char *hostname, const hoststatus &status, direntry &record,
                    int stamp = 1);

// Fills record with what the entry's name and its kind (a HOSTKIND value other than
// HOSTKIND_UNKNOWN) give: name, type, flags, and attr with ATTR_CLOSED, ATTR_DELETABLE
// and the kind, exactly as createdirentry would; the permission bits, size and stamp 0.
void nameddirentry(const char *hostname, int hostkind, direntry &record);

// The kind of a closed entry (KIND_FILE, KIND_DIR, ...); an entry that is not closed is
// of no kind (-1), so no lookup takes it.
int entrykind(const direntry &record);
// 1 for a file that was never closed (a splat file): a file's kind without ATTR_CLOSED.
int entryunclosed(const direntry &record);
