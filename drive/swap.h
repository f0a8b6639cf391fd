// Disk swap lists: a text file naming disk images, one per line, that the drive steps
// through as a user swaps the disks of a multi-disk game.
//
// A list ("GAMES.LST" on the host, GAMES of type LST to the C64) names one image per line,
// relative to the list's folder; blank lines and lines that begin with "#" are ignored.
// Entering it enters its first image; the next and the previous disk (wrapping at either
// end) leave the image the drive stands in and enter the other. A name that is no image
// there is logged and skipped. The list holds while the drive stands in one of its images:
// any other change of directory ends it. The state is the worker's (see swaprequest in
// channels/swap.h for the other threads).
#pragma once
#include "drive/direntry.h"

#include <cstddef>
#include <cstdio>

enum { SWAP_MAX = 32 }; // images a list can hold; more are logged and left out

// 1 when record is a swap list: a file of type LST (or, with --allprg, whose name ends in
// ".LST").
int swaplistentry(const direntry &record);

// Reads the list listfile in the host directory folder ("" or ending in the separator),
// skipping what is no image there, and enters its first image. Sets the drive status
// (39 when the list names no image or cannot be read) and returns 1 when an image is in.
int swapenter(const char *folder, const char *listfile);
// The same, with each image skipped also told on also (the start-up's standard error)
// when it is not null.
int swapenterlist(const char *folder, const char *listfile, FILE *also);

// Leaves the image the drive stands in for the one step places on (1 the next, -1 the
// previous), wrapping; 0 (and nothing done) when no list holds.
int swapstep(int step);

// A change of directory other than the list's own: the list no longer holds.
void swapleave();
// 1 while a list holds.
int swapholds();

// What is in, for the status window: "Disk 2 of 3: NAME" or "" when no list holds.
void swapshown(char *out, size_t size);

// Tests: back to no list.
void swapreset();
