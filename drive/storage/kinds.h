// The kinds of storage the drive keeps files in: a host directory, and host files that hold
// a directory of their own (disk images, tape archives). Each kind is one table of the
// operations the drive needs, chosen once where a host directory path resolves, so the
// drive calls through it and never asks which kind it has.
#pragma once
#include "drive/image.h"
#include "drive/path.h"
#include "drive/scan.h"

#include <cstdint>
#include <cstdio>

struct storagekind;

// Where a host directory path leads: its kind and, for a host file that holds a directory,
// that file. Filled by storagekindof; lives as long as the hostpath it was made from.
// A path may lead on inside an archive (a folder of it, or a disk image it holds): file is
// then the archive's host file and inner the rest of the path inside it; where the
// directory is a file inside the archive, outer is the archive's kind, which unpacks it
// for the directory's kind (storagefileopen), and nothing in it can be changed.
struct storagepath {
    const storagekind *kind;
    const char *hostpath;        // "" or ending in the separator
    char file[FULLPATH_BUFSIZE]; // the host file holding the directory ("" for a host one)
    uint64_t size;               // that file's size
    int format;                  // what the kind's ofname said of the file's name
    const char *inner;           // inside file: "" or components each ended by the separator
    const storagekind *outer;    // the kind of the file that holds the directory's file
    int outerformat;             // and what its ofname said of that file's name
};

// Every operation that fails has set the drive status by the time it returns. A channel's
// operations are those of the kind its file was opened in; what a kind keeps for a channel
// lives in the channel's record (drive/storage/channelrecord.h).
struct storagekind {
    // Which host files hold a directory of this kind: by the file's host name, and by a host
    // entry's record (its type text, or its name's end where every type is PRG). A value
    // other than 0 (the kind's own format number, kept in storagepath::format), or 0. Both
    // are nullptr for the host directory, which is every path no other kind takes.
    int (*ofname)(const char *hostname);
    int (*ofentry)(const direntry &record);

    // Opens hostfile of where (fullpath: the host path joined with it) for reading on
    // channel; the stream, which the channel's files entry holds while it is bound, or
    // nullptr.
    FILE *(*openread)(int channel, const storagepath &where, const char *hostfile,
                      const char *fullpath);
    // Creates hostfile for writing, as storagecreate promises (drive/storage.h).
    FILE *(*create)(int channel, const storagepath &where, const char *hostfile,
                    const char *fullpath, int overwrite, int found, const char *c64name,
                    const char *c64type);
    // The data bytes of the file just opened for reading; hostsize is what the lookup had.
    uint64_t (*length)(int channel, uint64_t hostsize);
    // The open file's data, as storageread and storagewrite promise; close completes a save
    // and closes the stream (1, or 0 with the status set).
    uint32_t (*read)(int channel, uint8_t *data, uint32_t want, uint8_t &end);
    int (*write)(int channel, const uint8_t *data, uint32_t n);
    int (*close)(int channel);
    // A save the C64 did not close, left as the end of the server leaves it: 1. 0 (nothing
    // done) when the channel's file is no save. What stream the kind did not close itself
    // stays in the channel's files entry for the caller to close.
    int (*abandon)(int channel);

    // Removes the one entry found by its host name (S: in a host directory). nullptr where
    // the kind scratches as a drive does, every entry that fits, by scratch.
    void (*unlink)(const storagepath &where, const char *hostfile, const char *fullpath);
    // Scratches every entry that the calls take; the number, or -1. nullptr where the kind
    // removes entries one at a time by unlink.
    int (*scratch)(const storagepath &where, const scratchcalls &calls);
    // MD and RD of fullpath in where.
    void (*mkdir)(const storagepath &where, const char *fullpath);
    void (*rmdir)(const storagepath &where, const char *fullpath);
    // Makes where the drive's directory (the host's working directory follows); 1 when the
    // drive stands in it, current (HOSTNAME_BUFSIZE + 1 bytes) then "" or the name of the
    // host file it stands in, ended by the separator. leave takes the drive out of it (CD_),
    // current as enter left it.
    int (*enter)(const storagepath &where, char *current);
    void (*leave)(char *current);
    // V in the directory the drive stands in.
    void (*validate)(const storagepath &where);

    // A pass over the directory in its own order, as drive/scan.h promises for openscan
    // (diropen: 0 when it does not open, the status set; the caller logs it), nextentry,
    // entryname, completeentry and closescan.
    int (*diropen)(drivescan &scan, const storagepath &where);
    int (*dirnext)(drivescan &scan, direntry &record);
    void (*entryname)(drivescan &scan, direntry &record);
    int (*dircomplete)(drivescan &scan, direntry &record, int stamp);
    int (*dirclose)(drivescan &scan);
    // The disk's own header line and blocks free; 0 where the kind has none.
    int (*header)(drivescan &scan, diskheader &header);
    // Whether the current entry's name is a disk's own (see disknamed).
    int (*disknamed)(const drivescan &scan);

    // For a kind whose files hold folders and other kinds' files (an archive); nullptr for
    // every other. within: the kind of where.inner, a path inside the file (where is made
    // that kind's: an image inside gets where.outer this kind). unpack: the file inside that
    // where names (where.outer this kind) as an anonymous host copy, rewound, its size in
    // size; nullptr with the status set.
    const storagekind *(*within)(storagepath &where);
    FILE *(*unpack)(const storagepath &where, uint64_t &size);
};

// The kinds.
extern const storagekind hostdirkind;
extern const storagekind cbmimagekind;
extern const storagekind t64kind;
extern const storagekind lynxkind;
extern const storagekind archivekind;

// The kind of storage a host directory path names: for the first of its components that a
// kind's ofname takes and that is a regular host file, that kind (or for a path on inside
// it, what its within says; a kind without within holds nothing further), otherwise the
// host directory. where gets the kind and what it needs.
const storagekind &storagekindof(const char *hostpath, storagepath &where);
// Opens the file that holds where's directory for reading, through buffer (buffersize bytes)
// when given: the host file, or an anonymous copy of the file inside an archive. The stream
// with the file's size in size, or nullptr with the status set.
FILE *storagefileopen(const storagepath &where, uint64_t &size, char *buffer = nullptr,
                      size_t buffersize = 0);
// Makes the host file of where (or the folder or file inside it) the drive's directory, as
// enter promises: the host's working directory becomes the file's directory. leavefile
// takes the last component off current, which then names where the drive stands.
int enterfile(const storagepath &where, char *current);
void leavefile(char *current);
// The operations of a kind whose files are never changed (an archive): every change answers
// 26 WRITE PROTECT ON (a create nullptr, a write 0, a scratch -1), and no save is ever left
// to abandon. MD and RD answer it too, where the kind has folders a drive could not make.
FILE *protectedcreate(int channel, const storagepath &where, const char *hostfile,
                      const char *fullpath, int overwrite, int found, const char *c64name,
                      const char *c64type);
int protectedwrite(int channel, const uint8_t *data, uint32_t n);
int protectedabandon(int channel);
void protectedunlink(const storagepath &where, const char *hostfile, const char *fullpath);
int protectedscratch(const storagepath &where, const scratchcalls &calls);
void protecteddirs(const storagepath &where, const char *fullpath);
void protectedvalidate(const storagepath &where);
// Closes the channel's stream, which is all a read of the kind's file holds: 1.
int streamclose(int channel);
// A directory pass whose records are whole as dirnext gives them, in the disk's own names
// (a tape or a Lynx archive): entryname and dircomplete do nothing more, disknamed is 1.
void wholeentryname(drivescan &scan, direntry &record);
int wholedircomplete(drivescan &scan, direntry &record, int stamp);
int owndisknames(const drivescan &scan);
// The kind of storage other than a host directory that a host file name, or a host entry's
// record, names; nullptr for none.
const storagekind *storagekindofname(const char *hostname);
const storagekind *storagekindofentry(const direntry &record);
