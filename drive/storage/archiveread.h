// Archives read through libarchive (zip, 7z, tar, tar.gz, lha) and single files compressed
// with gzip: one pass over an archive's entries in its own order, an entry's data in chunks,
// and an entry unpacked into an anonymous host file for the image code. Every pass is
// bounded: in entries, in the bytes unpacked to pass over entries, and in the size of an
// entry read, so an archive that claims more (a bomb) ends with a status, never with
// memory or time that grow with its claims. Failures set the drive status:
//   - the archive's own layout does not read (not an archive, cut short): 66;
//   - an entry's data are damaged (a checksum, a stream that breaks off): 23 READ ERROR;
//     a file compressed with gzip (a single file, a .tar.gz) is checked whole when it is
//     opened, each member's CRC-32 and length, so that one damaged anywhere is refused
//     before anything of it is read;
//   - an entry is encrypted: 27 ACCESS DENIED;
//   - an entry is larger than ARCHIVE_ENTRYMAX, or a pass would unpack more than
//     ARCHIVE_PASSMAX, or walk more than ARCHIVE_ENTRIESMAX entries: 52 FILE TOO LARGE.
// Entries whose path climbs out of the archive (a ".." component, an absolute path), links
// and anything else but files and folders are passed over: nothing can name them.
#pragma once
#include "drive/path.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct archive;

enum {
    ARCHIVE_ENTRYMAX = 64 << 20, // the largest entry read: any C64 disk image fits many times
    ARCHIVE_PASSMAX = 256 << 20, // what one pass unpacks only to pass over entries
    ARCHIVE_ENTRIESMAX = 65536,  // the entries one pass walks
    ARCHIVE_PATHMAX = 1024,      // an entry's path; a longer one is passed over
    ARCHIVE_READBUF = 8192,      // the archive file is read through this much of the reader
    ARCHIVE_KEYSIZE = FULLPATH_BUFSIZE + HOSTPATH_BUFSIZE, // an archive's file as a key
    ARCHIVE_GZIPCHECKS = 8, // the outcomes of the gzip check kept, by file, size and time
};

struct hoststatus;

// What an archive file holds: several entries (ARCHIVE_SEVERAL), or one file compressed
// with gzip whose name is the host file's without ".gz" (ARCHIVE_SINGLE).
enum { ARCHIVE_SEVERAL = 1, ARCHIVE_SINGLE = 2 };

// An archive opened for a pass; everything in it belongs to the reader. The libarchive
// state it holds is made at archiveopen and freed at archiveclose.
struct archivereader {
    ::archive *handle = nullptr;
    FILE *stream = nullptr; // the archive's host file
    int single = 0;
    int skipcostly = 0; // passing over an entry unpacks it (a compressed tar, a 7z)
    unsigned walked = 0;
    uint64_t passed = 0;  // unpacked so far to pass over entries
    int current = 0;      // an entry has been read by archivenext and not yet passed
    uint64_t claimed = 0; // its size as the archive tells it
    uint64_t read = 0;    // its bytes read so far
    int sizeknown = 0;    // the archive tells the entry's size
    int encryptedcurrent = 0;
    uint8_t buffer[ARCHIVE_READBUF];
};

// One entry as the pass sees it. path is the entry's path inside the archive without a
// leading "./" and without a trailing separator, its components joined by '/'.
struct archivemember {
    char path[ARCHIVE_PATHMAX];
    int folder = 0;    // a folder's own entry
    uint64_t size = 0; // as the archive tells it (0 for a folder)
    int sizeknown = 0;
    int encrypted = 0;
    int64_t mtime = 0; // seconds since the epoch, 0 when unknown
};

// Opens the host file hostfile (through the host layer, so confinement holds) as an
// archive of the given kind. 1, or 0 with the status set (the host's reason when the file
// does not open, 66 when it is no archive of the formats read, 23 when it is compressed
// with gzip and a member's data, CRC-32 or length are not right or it breaks off, 52 when
// it unpacks to more than ARCHIVE_PASSMAX and ARCHIVE_ENTRYMAX together, or a single file
// to more than ARCHIVE_ENTRYMAX). The outcome of the gzip check is kept for the last
// ARCHIVE_GZIPCHECKS files checked while each stays as it was.
int archiveopen(archivereader &reader, const char *hostfile, int kind);
void archiveclose(archivereader &reader);
// The archive's host file named from the working directory into key (ARCHIVE_KEYSIZE
// bytes), with its status; 0 when either is not to be had. A file changed within the last
// second may change again unseen in the same second: keepable is 0 for it, and nothing is
// to be kept of it.
int archivekey(const char *hostfile, char *key, hoststatus &status, int &keepable);
// The next file or folder entry of the pass; 1, or 0 at its end, or -1 with the status set
// when the archive breaks off or a bound is reached. Passes over what the previous entry's
// data left unread.
int archivenext(archivereader &reader, archivemember &member);
// Reads up to want bytes of the data of the entry archivenext gave last: the count, 0 at
// their end, or -1 with the status set (23, 27, 52).
long archivedata(archivereader &reader, uint8_t *data, size_t want);
// Walks the pass from where it is to the entry whose path is path; 1 when found (ready for
// archivedata: 27 for one encrypted, 52 for one too large, as 0), 0 when not there (62),
// -1 when the archive breaks off (status set).
int archivefind(archivereader &reader, const char *path, archivemember &member);
// Unpacks the rest of the current entry's data into an anonymous host file, rewound; the
// stream (the caller closes it) with the byte count in size, or nullptr with the status set.
FILE *archiveunpack(archivereader &reader, uint64_t &size);

// Where an entry of the given path lies for the folder folder of the archive ("" for its
// top, otherwise a path as archivemember gives it): 1 when below it, with the name of the
// first component below it in child (size bytes) and childisfolder set when the entry lies
// deeper still (so that component is a folder); 0 when the entry lies elsewhere, is the
// folder itself or its component does not fit.
int archivechild(const char *path, const char *folder, char *child, size_t size,
                 int &childisfolder);
