// The disk formats as rows of parameters: tracks and their sectors, where the header and
// the BAM lie, how the BAM keeps each track, and the drive's interleaves. One body of code
// (image.cpp) reads the rows; a new format is a row here plus only what is its own.
#pragma once
#include <cstdint>

enum { IMAGE_NONE = 0, IMAGE_D64 = 1, IMAGE_D71 = 2, IMAGE_D81 = 3 };
enum { SECTOR_BYTES = 256 };

// The tracks up to lasttrack (from the zone before on) have sectors sectors each.
struct diskzone {
    int lasttrack, sectors;
};

// A sector by track and sector number (track 0: none).
struct diskplace {
    int track, sector;
};

// How the BAM keeps tracks firsttrack to lasttrack: each track's free count and bitmap (a
// set bit a free sector) lie in the format's BAM sector countbam and bitsbam, from their
// offset on, one step a track. freebybits: the header counts the blocks free from the bits,
// where the tools that make the disk do not always keep the counts.
struct bamrun {
    int firsttrack, lasttrack;
    int countbam, countat, countstep;
    int bitsbam, bitsat, bitsstep;
    int freebybits;
};

struct diskformat {
    int kind;              // IMAGE_D64, IMAGE_D71 or IMAGE_D81
    const char *extension; // of the host file, upper case
    int tracks;
    diskzone zones[8];  // in track order; the last ends at tracks
    diskplace header;   // the disk's name, id and DOS type, and the directory's link
    int nameat, idat;   // in the header sector: 16 bytes of name, 5 of id, blank, DOS type
    diskplace bam[2];   // the BAM sectors
    bamrun runs[2];     // which BAM sector keeps which tracks (firsttrack 0: none)
    int bitbytes;       // of a track's bitmap
    int extendedbam;    // tracks past the runs kept as SpeedDOS and DolphinDOS keep them
    int fileinterleave; // sectors on from a file's sector to its next on the same track
    int dirinterleave;  // the same for a new directory sector

    constexpr int sectorsof(int track) const {
        for (const diskzone &z : zones)
            if (track <= z.lasttrack) return z.sectors;
        return 0;
    }
    // The index of a sector counted from track 1 sector 0; -1 when it is not on the disk.
    constexpr int sectorindex(int track, int sector) const {
        if (track < 1 || track > tracks || sector < 0 || sector >= sectorsof(track)) return -1;
        int index = 0, first = 1;
        for (const diskzone &z : zones) {
            if (track <= z.lasttrack) return index + (track - first) * z.sectors + sector;
            index += (z.lasttrack - first + 1) * z.sectors;
            first = z.lasttrack + 1;
        }
        return -1;
    }
    constexpr int sectors() const { return sectorindex(tracks, 0) + sectorsof(tracks); }
    // The sizes of the host file: the sectors alone, and with one error byte a sector.
    constexpr uint64_t imagesize() const { return (uint64_t)sectors() * SECTOR_BYTES; }
    constexpr uint64_t errorimagesize() const { return (uint64_t)sectors() * (SECTOR_BYTES + 1); }
};

// Each kind's rows from the smallest image on: an image file takes the largest row of its
// kind that it holds in full (the smallest when it holds none).
inline constexpr diskformat DISKFORMATS[] = {
    {.kind = IMAGE_D64,
     .extension = "D64",
     .tracks = 35,
     .zones = {{17, 21}, {24, 19}, {30, 18}, {35, 17}},
     .header = {18, 0},
     .nameat = 0x90,
     .idat = 0xA2,
     .bam = {{18, 0}},
     .runs = {{1, 35, 0, 0x04, 4, 0, 0x05, 4, 0}},
     .bitbytes = 3,
     .extendedbam = 0,
     .fileinterleave = 10,
     .dirinterleave = 3},
    {.kind = IMAGE_D64,
     .extension = "D64",
     .tracks = 40,
     .zones = {{17, 21}, {24, 19}, {30, 18}, {40, 17}},
     .header = {18, 0},
     .nameat = 0x90,
     .idat = 0xA2,
     .bam = {{18, 0}},
     .runs = {{1, 35, 0, 0x04, 4, 0, 0x05, 4, 0}},
     .bitbytes = 3,
     .extendedbam = 1,
     .fileinterleave = 10,
     .dirinterleave = 3},
    // The 1571: the 1541's zones on each side; the second side's counts in 18/0 and its
    // bitmaps in 53/0.
    {.kind = IMAGE_D71,
     .extension = "D71",
     .tracks = 70,
     .zones = {{17, 21}, {24, 19}, {30, 18}, {35, 17}, {52, 21}, {59, 19}, {65, 18}, {70, 17}},
     .header = {18, 0},
     .nameat = 0x90,
     .idat = 0xA2,
     .bam = {{18, 0}, {53, 0}},
     .runs = {{1, 35, 0, 0x04, 4, 0, 0x05, 4, 0}, {36, 70, 0, 0xDD, 1, 1, 0x00, 3, 1}},
     .bitbytes = 3,
     .extendedbam = 0,
     .fileinterleave = 6,
     .dirinterleave = 3},
    {.kind = IMAGE_D81,
     .extension = "D81",
     .tracks = 80,
     .zones = {{80, 40}},
     .header = {40, 0},
     .nameat = 0x04,
     .idat = 0x16,
     .bam = {{40, 1}, {40, 2}},
     .runs = {{1, 40, 0, 0x10, 6, 0, 0x11, 6, 0}, {41, 80, 1, 0x10, 6, 1, 0x11, 6, 0}},
     .bitbytes = 5,
     .extendedbam = 0,
     .fileinterleave = 1,
     .dirinterleave = 1},
};

// The row of the kind with these tracks; nullptr for none.
constexpr const diskformat *diskformatof(int kind, int tracks) {
    for (const diskformat &f : DISKFORMATS)
        if (f.kind == kind && f.tracks == tracks) return &f;
    return nullptr;
}

constexpr int diskformatsmost(int (*of)(const diskformat &)) {
    int most = 0;
    for (const diskformat &f : DISKFORMATS)
        if (of(f) > most) most = of(f);
    return most;
}

// The most tracks and sectors of any format; the sector maps (a bit a sector) are sized by
// the second, rounded up to whole bytes.
inline constexpr int IMAGE_MAXTRACKS =
    diskformatsmost([](const diskformat &f) { return f.tracks; });
inline constexpr int IMAGE_MAXSECTORS =
    (diskformatsmost([](const diskformat &f) { return f.sectors(); }) + 7) / 8 * 8;
