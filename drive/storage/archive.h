// Archives as a kind of storage (zip, 7z, tar, tar.gz, lha, and single files compressed
// with gzip): entered like a directory, their folders like subdirectories, a disk image in
// one like an image, and nothing in them ever changed (26 WRITE PROTECT ON). What the
// drive reads of one is unpacked into an anonymous host copy first, so the host file and
// image code serve it unchanged; the reader's bounds are in drive/storage/archiveread.h.
#pragma once
#include "drive/storage/archiveread.h"

#include <cstdint>
#include <cstdio>

// A scan of a folder of an archive: the pass over its entries, the name of the current
// entry in the folder, and the folders listed so far (by a hash of their names: a folder
// shows once, however many entries lie in it). Past ARCHIVE_FOLDERSSEEN folders in one
// folder, a folder may show more than once.
enum { ARCHIVE_FOLDERSSEEN = 256, ARCHIVE_NAMESIZE = 256 };
struct archivelisting {
    archivereader reader;
    archivemember member;
    char folder[ARCHIVE_PATHMAX]; // "" or a path as archivemember gives it
    char name[ARCHIVE_NAMESIZE];
    uint64_t seen[ARCHIVE_FOLDERSSEEN];
    unsigned seencount = 0;
    int failed = 0;        // the pass broke off (the status says how)
    int replay = 0;        // the pass reads the entries kept of its last whole pass
    unsigned at = 0;       // the next of them
    unsigned recorder = 0; // the pass keeps its entries under this number (0: it does not)
};

// A host file that holds one other file compressed with gzip (game.prg.gz) is read as that
// file, and never written (a save that would replace it gets 26). archivepackedname: 1 for
// the host name of such a file. archiveunpackfile: an anonymous copy of what the file at
// fullpath holds, with its size; nullptr with the status set.
int archivepackedname(const char *hostname);
FILE *archiveunpackfile(const char *fullpath, uint64_t &size);
