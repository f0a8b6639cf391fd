// What the kinds that live in a host file share with the disk images' (cbmimage.cpp).
#pragma once
#include "drive/direntry.h"
#include "drive/storage/kinds.h"

// Whether a channel other than channel saves into a disk image: one such save goes on at a
// time, and another save into a disk image, or into a tape archive, is refused for it first
// (70 NO CHANNEL).
int imagesavebusy(int channel);
