// Fuzz target: disk images, tape and Lynx archives as the drive reads and changes them. An
// input is a kind byte (its value modulo the number of kinds below), a cut byte, and a
// payload. For a disk, the payload's first 512 bytes become the header sector and the one
// after it (18/0 and 18/1 of a 1541 disk: header and BAM, first directory sector) and the
// rest lies from track 1 sector 0 on, so that chains and directories point anywhere; the
// other sectors are zero. An archive is the payload itself. A cut byte other than 0 cuts
// the image file short, at that many 256ths of its length. The drive then enters it, lists
// it both ways, loads what it finds, saves a file into it, scratches one, a DEL line and a
// partition, validates it, saves into it again and lists it again: nothing may crash, read
// past the image or read for ever.
#include "channels/requests.h"
#include "drive/diskformat.h"
#include "fuzz/served.h"

#include <cstdio>
#include <cstring>
#include <vector>

enum { PASSES_MAX = 4096, SECTOR = SECTOR_BYTES };

// The kinds an input chooses from: a disk by its format's row, or an archive (no row). New
// kinds go at the end, so that the seeds keep their meaning.
struct fuzzkind {
    const char *name;
    const diskformat *format;
};
static const fuzzkind kinds[] = {
    {"x.d64", diskformatof(IMAGE_D64, 35)}, {"x.d71", diskformatof(IMAGE_D71, 70)},
    {"x.d81", diskformatof(IMAGE_D81, 80)}, {"x.t64", nullptr},
    {"x.d64", diskformatof(IMAGE_D64, 40)}, {"x.lnx", nullptr},
};
enum { KINDS = sizeof kinds / sizeof kinds[0] };

static void writeimage(const fuzzkind &kind, int cut, const uint8_t *payload, size_t n) {
    std::vector<uint8_t> image;
    if (!kind.format) {
        image.assign(payload, payload + n);
    } else {
        const diskformat &format = *kind.format;
        size_t header = (size_t)format.sectorindex(format.header.track, format.header.sector);
        header *= SECTOR;
        image.assign((size_t)format.imagesize(), 0);
        size_t head = n < 2 * SECTOR ? n : 2 * SECTOR;
        memcpy(&image[header], payload, head);
        size_t rest = n - head;
        if (rest > header) rest = header;
        memcpy(&image[0], payload + head, rest);
    }
    if (cut) image.resize(image.size() * (size_t)cut / 256);
    FILE *f = fopen(kind.name, "wb");
    if (!f) servedfinding("the image could not be written");
    if (!image.empty()) fwrite(image.data(), 1, image.size(), f);
    fclose(f);
}

// A save of 1200 bytes, refused where it cannot be.
static void save(const char *text) {
    char name[256];
    strcpy(name, text);
    if (openchannel(1, name) == 4) {
        uint8_t bytes[600];
        for (size_t i = 0; i < sizeof bytes; i++) bytes[i] = (uint8_t)i;
        writefiledata(1, bytes, sizeof bytes);
        writefiledata(1, bytes, sizeof bytes);
    }
    closechannel(1);
    servedcheck();
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    servedsetup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    servedreset(0);
    writeimage(kinds[data[0] % KINDS], data[1], data + 2, size - 2);
    servedcommand("CD:X");
    servedload(0, "$", PASSES_MAX);
    servedload(2, "$", PASSES_MAX);
    servedload(0, "*", PASSES_MAX);
    servedload(2, "?*,S", PASSES_MAX);
    // A save into it, then scratches of the first entry, a DEL line and a partition.
    save("@:NEW");
    servedload(0, "NEW", PASSES_MAX);
    servedcommand("S:*");
    servedcommand("S:*=DEL");
    servedcommand("S:*=CBM");
    // Validate, and a save on what it made.
    servedcommand("V");
    save("AFTER");
    servedload(0, "AFTER", PASSES_MAX);
    servedload(0, "$", PASSES_MAX);
    servedcommand("CD_");
    servedleave();
    return 0;
}
