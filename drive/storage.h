// Where the drive keeps files: host directories, and disk images entered like directories.
// One table of file operations per kind of storage, chosen when a file is opened by the
// host directory path it lies in, so the channels call these and know no image format.
// Every operation that fails has set the drive status by the time it returns.
#pragma once
#include "drive/image.h"
#include "host/host.h"

#include <cstdint>
#include <cstdio>

// The kind of image a host directory path names (its last component an image file on
// the host), or IMAGE_NONE; the image file's host path goes to file (FULLPATH_BUFSIZE
// bytes) and its size to size.
int pathimage(const char *hostpath, char *file, uint64_t &size);
// Opens the image file of pathimage for reading (through buffer, size bytes, when given)
// and attaches it; the stream, or nullptr with the status set.
FILE *openimage(diskimage &disk, int kind, const char *file, uint64_t size, char *buffer = nullptr,
                size_t buffersize = 0);

// The image the drive stands in: "" or its host name in the working directory, ended by
// the separator, so a relative host path starts there.
const char *currentimage();
// Changes the drive's directory to hostpath, which may end in an image (then the host's
// working directory becomes the image's directory). Sets the status.
void drivechdir(const char *hostpath);
// CD_: out of the image the drive stands in, or to the host's parent directory.
void driveparent();
// Leaves any image, for a fresh start (tests).
void resetstorage();

// Opens hostfile in hostpath (joined in fullpath) for reading on channel; the stream
// (which the channel's files entry holds while it is bound) or nullptr.
FILE *storageopenread(int channel, const char *hostpath, const char *hostfile,
                      const char *fullpath);
// Creates it for writing (exclusively, or replacing with overwrite). In an image the file
// is saved as c64name of type c64type (PRG, SEQ or USR), replacing the entry hostfile
// when found is set; one save into images goes on at a time (another gets 70 NO CHANNEL).
FILE *storagecreate(int channel, const char *hostpath, const char *hostfile, const char *fullpath,
                    int overwrite, int found, const char *c64name, const char *c64type);
// Reads up to want bytes of the channel's file; end is DATA_MORE, DATA_END or DATA_SHORT.
uint32_t storageread(int channel, uint8_t *data, uint32_t want, uint8_t &end);
// Writes n bytes; 1 once all of them are in the host file.
int storagewrite(int channel, const uint8_t *data, uint32_t n);
// Closes the channel's file; 1, or 0 with the status set.
int storageclose(int channel);

// Make directory at fullpath in hostpath; sets the status.
// Scratches every entry that take takes in the image hostpath names (imagescratch); the
// number, or -1 with the status set (26 for an image that may not be written).
int storagescratch(const char *hostpath, const scratchcalls &calls);
void storagemkdir(const char *hostpath, const char *fullpath);
// Validates the disk image the drive stands in. Sets the status.
void storagevalidate();

// PC64 files: a host file named NAME.P00 (S, U, R, D; any two digits) that begins with the
// PC64 signature goes by the C64 name in its header, with the type its extension names.
enum { PC64_HEADER = 26 };
// The type text of a PC64 host name ("PRG", ...), or nullptr.
const char *pc64type(const char *hostname);
// Reads the header of the host file path: 1 with the C64 name (16 bytes, zero-padded).
int pc64name(const char *path, uint8_t *name);
