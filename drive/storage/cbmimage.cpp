// CBM disk images (D64, D71, D81) as a kind of storage: files read and saved by their
// chains, scratched and validated as their drive does, the directory listed in the disk's
// own order.
#include "drive/image.h"
#include "drive/path.h"
#include "drive/scan.h"
#include "drive/status.h"
#include "drive/statuscodes.h"
#include "drive/storage.h"
#include "drive/storage/channelrecord.h"
#include "drive/storage/images.h"
#include "drive/storage/kinds.h"
#include "runtime/channeltable.h"

#include <cerrno>
#include <cstring>

static int imagewriter = -1;               // the channel saving into an image
static hostplace writerplace;              // the directory of the image it saves into
static char writerimage[HOSTNAME_BUFSIZE]; // and the image's host name there

// The last part of the image file's host path; the directory before it goes to dir
// (FULLPATH_BUFSIZE bytes).
static const char *imagefilename(const char *file, char *dir) {
    const char *name = strrchr(file, HOSTSEPARATOR);
    size_t n = name ? (size_t)(name - file) : 0;
    if (name && n == 0) n = 1; // the root directory keeps its separator
    memcpy(dir, file, n);
    dir[n] = 0;
    return name ? name + 1 : file;
}

static void startimagewrite(int channel, const char *file) {
    char dir[FULLPATH_BUFSIZE];
    const char *name = imagefilename(file, dir);
    imagewriter = channel;
    writerimage[0] = 0;
    hostplaceclose(writerplace);
    if (strlen(name) < sizeof writerimage && hostplaceopen(writerplace, dir) == 0)
        memcpy(writerimage, name, strlen(name) + 1);
}

int imagesavebusy(int channel) {
    return imagewriter >= 0 && imagewriter != channel;
}

static void endimagewrite() {
    imagewriter = -1;
    hostplaceclose(writerplace);
}

// The @: save that will point an entry of the image file at its new chain, or null.
static const imagefile *imagereplacing(const char *file) {
    if (imagewriter < 0 || !writerimage[0]) return nullptr;
    char dir[FULLPATH_BUFSIZE];
    const char *name = imagefilename(file, dir);
    if (strcmp(name, writerimage) != 0 || !hostplaceis(writerplace, dir)) return nullptr;
    return &storedchannel(imagewriter).file;
}

// The stream with the image attached to disk, or closed and null when it holds no image
// of that format.
static FILE *attached(diskimage &disk, FILE *stream, const storagepath &where, uint64_t size) {
    if (imageattach(disk, stream, where.format, size)) return stream;
    fclose(stream);
    return nullptr;
}

// Opens the image file for reading (through buffer, buffersize bytes, when given) and
// attaches it; the stream, or nullptr with the status set.
static FILE *openimage(diskimage &disk, const storagepath &where, char *buffer = nullptr,
                       size_t buffersize = 0) {
    uint64_t size = 0;
    FILE *stream = storagefileopen(where, size, buffer, buffersize);
    return stream ? attached(disk, stream, where, size) : nullptr;
}

// Opens an image file to change it: an image inside an archive, or an image file the host
// lets nobody write, is write-protected (26), as is one the host refuses to open for
// writing.
static FILE *openforchange(diskimage &disk, const storagepath &where) {
    hoststatus status;
    if (where.outer || hoststat(where.file, status) != 0 || !(status.perms & HOSTPERM_WRITE)) {
        seterror(STATUS_WRITEPROTECT, 0);
        return nullptr;
    }
    FILE *stream = hostopenupdate(where.file);
    if (!stream) {
        if (errno == EACCES || errno == EPERM || errno == EROFS)
            seterror(STATUS_WRITEPROTECT, 0);
        else
            errtochannel15(1);
        return nullptr;
    }
    return attached(disk, stream, where, where.size);
}

// Closes an image stream that changed it: 1, or 0 when the last of the changes did not
// reach the image file (the status then says so if the change had succeeded, done).
static int closechanged(FILE *stream, int done) {
    if (fclose(stream) == 0) return 1;
    if (done) errtochannel15(1);
    return 0;
}

static FILE *imageopenfile(int channel, const storagepath &where, const char *hostfile,
                           const char *) {
    channelstorage &stored = storedchannel(channel);
    diskimage disk;
    FILE *stream = openimage(disk, where, stored.stream, IMAGESTREAM_BUFSIZE);
    if (!stream) return nullptr;
    if (!imageopenread(stored.file, disk, hostfile, imagereplacing(where.file))) {
        fclose(stream);
        return nullptr;
    }
    return stream;
}

static uint8_t imagetype(const char *type) {
    if (strcmp(type, "SEQ") == 0) return 1;
    if (strcmp(type, "PRG") == 0) return 2;
    if (strcmp(type, "USR") == 0) return 3;
    return 0;
}

static FILE *imagecreatefile(int channel, const storagepath &where, const char *hostfile,
                             const char *, int, int found, const char *c64name,
                             const char *c64type) {
    diskimage disk;
    if (imagesavebusy(channel)) {
        seterror(STATUS_NOCHANNEL, 0);
        return nullptr;
    }
    FILE *stream = openforchange(disk, where);
    if (!stream) return nullptr;
    // Files with side sectors (REL) and other kinds are not made in images.
    uint8_t type = imagetype(c64type);
    if (!type) seterror(STATUS_TYPEMISMATCH, 0);
    if (!type || !imagecreate(storedchannel(channel).file, disk, (const uint8_t *)c64name,
                              (int)strlen(c64name), type, found ? hostfile : nullptr)) {
        fclose(stream);
        return nullptr;
    }
    startimagewrite(channel, where.file);
    return stream;
}

static uint64_t imagefilelength(int channel, uint64_t hostsize) {
    return imagelength(storedchannel(channel).file, hostsize);
}

static uint32_t imagefileread(int channel, uint8_t *data, uint32_t want, uint8_t &end) {
    return imageread(storedchannel(channel).file, data, want, end);
}

static int imagefilewrite(int channel, const uint8_t *data, uint32_t n) {
    return imagewrite(storedchannel(channel).file, data, n);
}

static int imagefileclose(int channel) {
    int closed = imageclose(storedchannel(channel).file);
    fclose(files[channel]);
    if (imagewriter == channel) endimagewrite();
    return closed;
}

// An image keeps no trace of a save not closed: its chain and entry come only with a close.
static int imageabandon(int channel) {
    if (imagewriter != channel) return 0;
    endimagewrite();
    return 1;
}

static int imagescratchentries(const storagepath &where, const scratchcalls &calls) {
    diskimage disk;
    FILE *stream = openforchange(disk, where);
    if (!stream) return -1;
    int count = imagescratch(disk, calls, imagereplacing(where.file));
    return closechanged(stream, count >= 0) ? count : -1;
}

// An image's directory has no subdirectories: MD (and RD) are commands its drive does not
// know.
static void imagenodirs(const storagepath &, const char *) {
    seterror(STATUS_UNKNOWNCMD, 0);
}

static int imageenter(const storagepath &where, char *current) {
    // Only an image that can be read is entered.
    diskimage disk;
    FILE *stream = openimage(disk, where);
    if (!stream) return 0;
    fclose(stream);
    return enterfile(where, current);
}

static void imagevalidatedisk(const storagepath &where) {
    diskimage disk;
    FILE *stream = openforchange(disk, where);
    if (!stream) return;
    // A BAM that did not reach the image file is no 00 OK.
    closechanged(stream, imagevalidate(disk));
}

// One scan of an image at a time reads through this buffer (none is nested); another
// would have a buffer of the host's.
static char imagebuffer[4096];
static int imagebufferheld;

static int imagediropenat(drivescan &scan, const storagepath &where) {
    int own = !imagebufferheld;
    FILE *stream = openimage(scan.image.disk, where, own ? imagebuffer : nullptr,
                             own ? sizeof imagebuffer : 0);
    if (stream && !imagediropen(scan.image)) {
        fclose(stream);
        stream = nullptr;
    }
    if (!stream) return 0;
    imagebufferheld |= own;
    scan.ownbuffer = own;
    return 1;
}

static int imagedirnextentry(drivescan &scan, direntry &record) {
    if (!imagedirnext(scan.image, record, scan.imagefailed)) return 0;
    scan.name = scan.image.name;
    scan.stated = 1;
    return 1;
}

// An image's entry is named by the image alone and its record whole from the start.
static void imageentryname(drivescan &, direntry &) {}

static int imagedircomplete(drivescan &, direntry &, int) {
    return 1;
}

static int imagedirclose(drivescan &scan) {
    fclose(scan.image.disk.stream);
    if (scan.ownbuffer) imagebufferheld = 0;
    scan.ownbuffer = 0;
    return scan.imagefailed ? 1 : 0;
}

static int imagedirheader(drivescan &scan, diskheader &header) {
    return imageheader(scan.image.disk, header);
}

static int imagedisknamed(const drivescan &) {
    return 1;
}

const storagekind cbmimagekind = {
    .ofname = imagekindofname,
    .ofentry = imagekindofentry,
    .openread = imageopenfile,
    .create = imagecreatefile,
    .length = imagefilelength,
    .read = imagefileread,
    .write = imagefilewrite,
    .close = imagefileclose,
    .abandon = imageabandon,
    .unlink = nullptr, // scratch takes every entry that fits
    .scratch = imagescratchentries,
    .mkdir = imagenodirs,
    .rmdir = imagenodirs,
    .enter = imageenter,
    .leave = leavefile,
    .validate = imagevalidatedisk,
    .diropen = imagediropenat,
    .dirnext = imagedirnextentry,
    .entryname = imageentryname,
    .dircomplete = imagedircomplete,
    .dirclose = imagedirclose,
    .header = imagedirheader,
    .disknamed = imagedisknamed,
    .within = nullptr,
    .unpack = nullptr,
};
