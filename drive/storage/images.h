// What the kinds of image files share: disk images and tape archives are read, written and
// listed through one body over drive/image.h, which knows their formats.
#pragma once
#include "drive/direntry.h"
#include "drive/storage/kinds.h"

// The image files' table with a kind's own test of host names and entries, and whether its
// files can be changed.
storagekind imagestoragekind(int (*ofname)(const char *hostname),
                             int (*ofentry)(const direntry &record), int changeable);

// Entering and leaving a host file that holds a directory, once its kind has found that it
// reads: the host's working directory becomes the file's folder and current its host name
// ended by the separator (1, or 0 with the status set); leaving empties current (00 OK).
int imagefileenter(const storagepath &where, char *current);
void imagefileleave(char *current);
