// Fuzz target: archives as the drive enters and reads them. An input is a kind byte (which
// host name the payload gets: x.zip, x.7z, x.tar, x.tgz, x.lha, x.d64.gz or x.prg.gz) and
// the payload, the archive's bytes. The drive then enters it, lists it both ways, loads
// what it finds, enters every folder and image the first listing fits and does the same
// there, tries to change it while inside (every change must be refused), leaves, and loads
// through paths from outside: nothing may crash, read for ever or change the archive's file.
#include "channels/requests.h"
#include "drive/storage.h"
#include "drive/storage/archiveread.h"
#include "fuzz/served.h"

#include <cstdio>
#include <cstring>
#include <vector>

// A file compressed on its own may hold up to the entry bound: reads of 256 bytes to its end.
enum { PASSES_MAX = ARCHIVE_ENTRYMAX / 256 + 2 };

static const char *const names[] = {"x.zip", "x.7z",     "x.tar",   "x.tgz",
                                    "x.lha", "x.d64.gz", "x.prg.gz"};
static const size_t KINDS = sizeof names / sizeof names[0];

// A save that must be refused: the archive is never written.
static void save(const char *text) {
    char name[256];
    strcpy(name, text);
    if (openchannel(1, name) == 4) {
        uint8_t bytes[300] = {1, 8};
        writefiledata(1, bytes, sizeof bytes);
    }
    closechannel(1);
    servedcheck();
}

static std::vector<uint8_t> readback(const char *name) {
    std::vector<uint8_t> out;
    FILE *f = fopen(name, "rb");
    if (!f) return out;
    uint8_t buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    fclose(f);
    return out;
}

// Only while the drive stands in the archive: a CD that the archive refused leaves it in the
// host folder, where a scratch is the server's to carry out.
static void inside() {
    if (!currentimage()[0]) return;
    servedload(0, "$", PASSES_MAX);
    servedload(2, "$", PASSES_MAX);
    servedload(0, "*", PASSES_MAX);
    servedload(2, "?*,S", PASSES_MAX);
    save("NEW");
    save("@:*");
    servedcommand("S:*");
    servedcommand("MD:NEW");
    servedcommand("V");
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    servedsetup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    servedreset(0);
    const char *name = names[data[0] % KINDS];
    FILE *f = fopen(name, "wb");
    if (!f) servedfinding("the archive could not be written");
    if (size > 1) fwrite(data + 1, 1, size - 1, f);
    fclose(f);
    std::vector<uint8_t> before(data + 1, data + size);
    servedcommand("CD:X");
    inside();
    // A folder or an image inside, and one more level.
    servedcommand("CD:*");
    inside();
    servedcommand("CD:*");
    inside();
    servedcommand("CD_");
    servedcommand("CD_");
    servedcommand("CD_");
    servedload(0, "X", PASSES_MAX);
    servedload(0, "X/*", PASSES_MAX);
    servedload(0, "X/*/*", PASSES_MAX);
    if (readback(name) != before) servedfinding("the archive's file changed");
    servedleave();
    return 0;
}
