// What the kinds of image files share: disk images and tape archives are read, written and
// listed through one body over drive/image.h, which knows their formats.
#pragma once
#include "drive/direntry.h"
#include "drive/storage/kinds.h"

// The image files' table with a kind's own test of host names and entries, and whether its
// files can be changed.
storagekind imagestoragekind(int (*ofname)(const char *hostname),
                             int (*ofentry)(const direntry &record), int changeable);
