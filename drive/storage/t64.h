// T64 tape archives as the drive sees them: the archive's header, its entries as a
// directory, and each file's data read from its offset. The functions of image.h call
// these for an archive; they are not a disk format and have no sectors.
#pragma once
#include "drive/image.h"

// The extension of an archive's host file, upper case.
inline constexpr char T64_EXTENSION[] = "T64";

// Whether the stream of disk (attached as an archive) begins with an archive's header; 0
// with status 66 otherwise.
int t64attach(diskimage &disk);
// The archive's name as the header line's name, "T64" as its id.
int t64header(const diskimage &disk, diskheader &header);
int t64diropen(imagedir &dir);
// The next entry that holds a file; 0 at the end.
int t64next(imagedir &dir, direntry &record);
// Opens the file of the entry that dir has just given; 0 with 66 when its data lie past the
// archive's end.
int t64openread(imagefile &file, const imagedir &dir);
uint32_t t64read(imagefile &file, uint8_t *data, uint32_t want, uint8_t &end);
uint64_t t64length(const imagefile &file);
