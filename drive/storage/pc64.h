// PC64 files in a host directory: a host file whose name says PC64 and whose head is the
// PC64 header goes by the C64 name in it (pc64type, pc64name in drive/storage.h).
#pragma once
#include "drive/direntry.h"
#include "drive/scan.h"
#include "host/host.h"

#include <cstdint>
#include <cstdio>

// Reads the head of a host file's stream into head (PC64_HEADER bytes); the number read
// goes to got, and 1 when it is a PC64 header, whose name goes to name (16 bytes).
int pc64header(FILE *stream, uint8_t *head, uint32_t &got, uint8_t *name);
// The header of the scan's current entry, from the names kept or read (and kept): 1 when it
// is a PC64 header, its name in scan.pc64name. With status (the entry's status call made),
// a kept name counts only when the file has not changed since.
int pc64scanheader(drivescan &scan, const hoststatus *status);
// Makes the current entry's record a PC64 file's: the name of its header, the type its
// extension names, and the size of its data.
void pc64record(const drivescan &scan, direntry &record);
