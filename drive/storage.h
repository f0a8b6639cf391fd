// Where the drive keeps files: host directories, and host files that hold a directory (disk
// images, tape archives) entered like directories. Each kind of storage is one table of
// operations (drive/storage/kinds.h), chosen by the host directory path a request names, so
// the channels call these and know no kind.
// Every operation that fails has set the drive status by the time it returns.
#pragma once
#include "drive/image.h"
#include "host/host.h"

#include <cstdint>
#include <cstdio>

// The image the drive stands in: "" or its host name in the working directory, ended by
// the separator, so a relative host path starts there.
const char *currentimage();
// Changes the drive's directory to hostpath, which may end in an image (then the host's
// working directory becomes the image's directory). Sets the status.
void drivechdir(const char *hostpath);
// CD_: out of the image the drive stands in, or to the host's parent directory.
void driveparent();
// The channels as the server starts with them, and each test and each fuzz input: after
// storageend, every buffer empty, the drive in no image, and the drive status the
// start-up message.
void resetchannels();

// Opens hostfile in hostpath (joined in fullpath) for reading on channel; the stream
// (which the channel's files entry holds while it is bound) or nullptr.
FILE *storageopenread(int channel, const char *hostpath, const char *hostfile,
                      const char *fullpath);
// The data bytes of the file just opened for reading on channel: in an image by its
// sectors, otherwise (a host file, whose size the lookup has) hostsize.
uint64_t storagelength(int channel, uint64_t hostsize);
// Creates it for writing (exclusively, or replacing with overwrite). In an image the file
// is saved as c64name of type c64type (PRG, SEQ or USR), replacing the entry hostfile
// when found is set; one save into images goes on at a time (another gets 70 NO CHANNEL).
FILE *storagecreate(int channel, const char *hostpath, const char *hostfile, const char *fullpath,
                    int overwrite, int found, const char *c64name, const char *c64type);
// A host save is written under a name of its own until the C64 closes it, and its close
// renames it to its host name: the old file of an @: stays whole until then, and a new
// file that is never closed lists as not closed (splat). A file opened elsewhere, or one
// never closed, is refused to every other open and to scratch with 60 WRITE FILE OPEN.
// Reads up to want bytes of the channel's file; end is DATA_MORE, DATA_END or DATA_SHORT.
// A channel opened for writing has nothing to read (61 FILE NOT OPEN).
uint32_t storageread(int channel, uint8_t *data, uint32_t want, uint8_t &end);
// Writes n bytes; 1 once all of them are in the host file. A channel opened for reading
// takes nothing (61 FILE NOT OPEN). Once a write of a host save has failed, the save is
// not completed: its later writes are refused with the same status, and its close makes
// nothing of it but a file not closed with the bytes acknowledged before (a new file) or
// the old file as it was (@:).
int storagewrite(int channel, const uint8_t *data, uint32_t n);
// Closes the channel's file, completing a save; 1, or 0 with the status set.
int storageclose(int channel);
// Frees the channel of a file the C64 did not close before it opened the channel again
// (a C64 reset in the middle of a save, say): a file being read is closed, and a save is
// not completed but left as the end of the server leaves it. 1 when a save was left so.
int storagerelease(int channel);
// What the end of the server does to the channels: a save the C64 has not closed is left
// (a new file stays not closed, with every acknowledged byte, and the file an @: was
// writing is removed, leaving the old one), then every channel's file is closed and every
// channel freed, with nothing of its file kept.
void storageend();

// The names of host saves until their close: a new file's host name with this suffix
// (listed under its C64 name as not closed), and "." before and this suffix after the host
// name of the file an @: replaces (listed nowhere, matched by nothing).
#define UNCLOSED_SUFFIX ".unclosed"
#define REPLACING_SUFFIX ".replacing"
enum { SAVENAME_PLAIN, SAVENAME_UNCLOSED, SAVENAME_REPLACING };
// What a host file's name says: SAVENAME_UNCLOSED with the host name of the file it is to
// become in final (room for the name), SAVENAME_REPLACING, or SAVENAME_PLAIN.
int savename(const char *hostname, char *final);

// Validates the disk image the drive stands in. Sets the status.
void storagevalidate();

// PC64 files: a host file named NAME.P00 (S, U, R, D; any two digits) that begins with the
// PC64 signature goes by the C64 name in its header, with the type its extension names.
enum { PC64_HEADER = 26 };
// The type text of a PC64 host name ("PRG", ...), or nullptr.
const char *pc64type(const char *hostname);
// Reads the header of the host file path: 1 with the C64 name (16 bytes, zero-padded).
int pc64name(const char *path, uint8_t *name);
