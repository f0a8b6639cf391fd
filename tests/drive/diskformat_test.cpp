// The disk format rows against the formats' published layouts: sectors per track in each
// zone, the blocks and image file sizes, and where the header, the BAM and the second side
// lie as byte offsets in the image file.
#include "drive/diskformat.h"

#include <gtest/gtest.h>
#include <string>

namespace {

struct zone {
    int first, last, sectors;
};

struct layout {
    int kind, tracks;
    zone zones[8];
    int blocks;
    uint64_t size, errorsize;
    diskplace header;
    uint64_t headerat; // byte offset of the header sector in the image file
    diskplace bam[2];
    int fileinterleave, dirinterleave;
};

const layout layouts[] = {
    {IMAGE_D64,
     35,
     {{1, 17, 21}, {18, 24, 19}, {25, 30, 18}, {31, 35, 17}},
     683,
     174848,
     175531,
     {18, 0},
     0x16500,
     {{18, 0}, {0, 0}},
     10,
     3},
    {IMAGE_D64,
     40,
     {{1, 17, 21}, {18, 24, 19}, {25, 30, 18}, {31, 40, 17}},
     768,
     196608,
     197376,
     {18, 0},
     0x16500,
     {{18, 0}, {0, 0}},
     10,
     3},
    {IMAGE_D71,
     70,
     {{1, 17, 21},
      {18, 24, 19},
      {25, 30, 18},
      {31, 35, 17},
      {36, 52, 21},
      {53, 59, 19},
      {60, 65, 18},
      {66, 70, 17}},
     1366,
     349696,
     351062,
     {18, 0},
     0x16500,
     {{18, 0}, {53, 0}},
     6,
     3},
    {IMAGE_D81,
     80,
     {{1, 80, 40}},
     3200,
     819200,
     822400,
     {40, 0},
     0x61800,
     {{40, 1}, {40, 2}},
     1,
     1},
};

TEST(diskformat, rowsmatchthepublishedlayouts) {
    for (const layout &l : layouts) {
        const diskformat *f = diskformatof(l.kind, l.tracks);
        ASSERT_NE(f, nullptr) << l.kind << "/" << l.tracks;
        SCOPED_TRACE(std::string(f->extension) + " " + std::to_string(l.tracks));
        for (const zone &z : l.zones)
            for (int t = z.first; z.sectors && t <= z.last; t++)
                EXPECT_EQ(f->sectorsof(t), z.sectors) << "track " << t;
        EXPECT_EQ(f->sectors(), l.blocks);
        EXPECT_EQ(f->imagesize(), l.size);
        EXPECT_EQ(f->errorimagesize(), l.errorsize);
        EXPECT_EQ(f->header.track, l.header.track);
        EXPECT_EQ(f->header.sector, l.header.sector);
        EXPECT_EQ((uint64_t)f->sectorindex(l.header.track, l.header.sector) * SECTOR_BYTES,
                  l.headerat);
        for (int i = 0; i < 2; i++) {
            EXPECT_EQ(f->bam[i].track, l.bam[i].track);
            EXPECT_EQ(f->bam[i].sector, l.bam[i].sector);
        }
        EXPECT_EQ(f->fileinterleave, l.fileinterleave);
        EXPECT_EQ(f->dirinterleave, l.dirinterleave);
        EXPECT_EQ(f->sectorindex(l.tracks + 1, 0), -1);
        EXPECT_EQ(f->sectorindex(1, f->sectorsof(1)), -1);
    }
    // The second side of a 1571 disk begins where a 35-track 1541 disk ends.
    EXPECT_EQ((uint64_t)diskformatof(IMAGE_D71, 70)->sectorindex(36, 0) * SECTOR_BYTES, 174848u);
    EXPECT_EQ((uint64_t)diskformatof(IMAGE_D71, 70)->sectorindex(53, 0) * SECTOR_BYTES, 0x41000u);
}

} // namespace
