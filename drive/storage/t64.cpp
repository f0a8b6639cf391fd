// T64 tape archives as a kind of storage: read and listed like a disk image, never changed.
#include "drive/image.h"
#include "drive/storage/images.h"
#include "drive/storage/kinds.h"

static int t64ofname(const char *hostname) {
    return imagekindofname(hostname) == IMAGE_T64 ? IMAGE_T64 : IMAGE_NONE;
}

static int t64ofentry(const direntry &record) {
    return imagekindofentry(record) == IMAGE_T64 ? IMAGE_T64 : IMAGE_NONE;
}

// A tape archive is written by no drive: a save, scratch and validate are refused (26).
const storagekind t64kind = imagestoragekind(t64ofname, t64ofentry, 0);
