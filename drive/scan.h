// Reading a host directory the way the drive sees it: entry by entry as direntry records.
#pragma once
#include "drive/direntry.h"
#include "drive/image.h"
#include "drive/storage/lynx.h"
#include "drive/storage/archive.h"
#include "drive/storage/t64.h"
#include "host/host.h"

enum { HOSTNAME_BUFSIZE = 256 };
struct storagekind;
// What is known of an entry named like a PC64 file.
enum { SCANPC64_NONE, SCANPC64_UNREAD, SCANPC64_NAMED };

// Opens the host directory hostpath ("." when it is empty). On failure reports the host
// error as drive status, logs "Couldn't open the directory ..." and returns nullptr.
hostdir *opendrivedir(const char *hostpath);
// The same report for a directory that does not open, the reason being in errno.
void dirnotopened(const char *hostpath);

// One pass over a host directory in host order. Every entry is seen first through what
// its name and the kind the directory tells give (nameddirentry); the status call is made
// at once only where the directory tells no kind, or tells a symbolic link (whose target
// decides), and otherwise only for the entries a caller goes on with (completeentry).
// An entry whose status call fails is skipped wherever it is made, so it is seen nowhere.
// The host files of saves not closed yet are seen as their C64 save: a new file under the
// name it is to have, as a file not closed (no ATTR_CLOSED), and the replacement an @: is
// writing not at all.
// A host path whose last directory is an image file is scanned as the image's directory:
// its entries come whole from the image, named "NAME,TYPE" where a host entry has its host
// name, and cost no status call. The scan goes through the table of the path's kind of
// storage (drive/storage/kinds.h).
struct drivescan {
    hostdir *dir = nullptr;
    const char *hostpath = nullptr;
    const char *name = nullptr; // the current entry's host name
    int stated = 0;             // its status is in status
    hoststatus status{};
    int pc64 = 0;                      // the current entry may be a PC64 file (SCANPC64_...)
    uint8_t pc64name[16];              // the name its header gives, once read
    int unclosed = 0;                  // the current entry is a host save not closed yet
    char final[HOSTNAME_BUFSIZE];      // the host name that save is to have, which names it
    int headerread = 0;                // that header was read for the current entry in this scan
    int keyed = 0;                     // dirkey has been made
    uint64_t dirkey = 0;               // the directory's key among the PC64 names kept (0: none)
    int64_t keyedat = 0;               // the wall clock's second when the key was made
    const storagekind *kind = nullptr; // the kind of storage the directory is in
    int ownbuffer = 0;                 // the scan reads through the kind's own buffer
    int imagefailed = 0;               // an image's directory chain broke (status 66 set)
    imagedir image;
    t64scan t64;
    lynxscan lynx;
    archivelisting archive; // a folder of an archive
};

// Opens hostpath as opendrivedir does; 0 when it does not open (reported then). An image
// that cannot be read is reported with its own status (66 for a sector not in it).
int openscan(drivescan &scan, const char *hostpath);
// Reads on to the next entry and fills record with its name, type, flags and kind; the
// permission bits, size and stamp are 0. Returns 0 at the end of the directory. A host file
// named like a PC64 file is left under its host name until entryname reads its header.
int nextentry(drivescan &scan, direntry &record);
// Gives the current entry its C64 name and type where its header tells them (a PC64 file),
// reading the header if it has not been read. Costs nothing for any other entry.
void entryname(drivescan &scan, direntry &record);
// The PC64 names read are kept for a directory's next requests while the directory stays
// as it was (a fixed table; what does not fit is read again). The server forgets them all
// when it writes a file, which may change a header in place.
void scanforget();
// Makes the current entry's record whole (its name too, as entryname), as createdirentry does (the
// time only with stamp), taking its status call if it has not been made. Returns 0 when that call
// fails: the entry is then to be skipped. Since the entry may have changed between the reading of
// the directory and the call, a caller tests the whole record again.
int completeentry(drivescan &scan, direntry &record, int stamp);
// Closes the directory; 0, or -1 with errno, or 1 when an image's directory broke off
// (the status says how).
int closescan(drivescan &scan);
// The disk's own header line and blocks free for an image; 0 for a host directory.
int scanheader(drivescan &scan, diskheader &header);

// The lookup every request and command makes: opens hostpath and reads it in host order
// up to the first entry that accepted(record, context) takes, leaving it in record and its
// host name in host (HOSTNAME_BUFSIZE bytes). accepted is shown each entry's record as
// nextentry leaves it, and the entry it takes once more when completeentry has made it
// whole (without the time), so it decides by name, type, flags and kind, and only the
// entries it takes cost a status call. Returns 1 when found, 0 when no entry fits, -1
// when the directory does not open (reported as opendrivedir does) or, in an image,
// breaks off before an entry fits (status 66 set, reported the same way).
int findentry(const char *hostpath, int (*accepted)(const direntry &record, const void *context),
              const void *context, direntry &record, char *host);

// Whether the current entry's name is a disk's own (an image's entry, or a PC64 file's
// name from its header), in which a shifted space ends what the listing quotes.
int disknamed(const drivescan &scan);
// Whether accepted takes the current entry's record. A disk's own name is also taken by its
// part before any shifted space in it, as the drive compares a name only up to there:
// LOAD"GAME" finds GAME{$A0},8,1, and a save of AB finds AB{$A0}CD there.
int acceptentry(const drivescan &scan, const direntry &record,
                int (*accepted)(const direntry &record, const void *context), const void *context);
// The same for a record known to hold a disk's own name.
int acceptdiskname(const direntry &record,
                   int (*accepted)(const direntry &record, const void *context),
                   const void *context);

// matchname on the record's name cut to 16 bytes, and on its type text cut to 3 bytes.
int matchentryname(const direntry &record, const char *pattern);
int matchentrytype(const direntry &record, const char *pattern);
