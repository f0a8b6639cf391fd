// The storage behind the channels: host files, and files in disk images and archives.
#include "drive/storage.h"
#include "drive/path.h"
#include "drive/scan.h"
#include "drive/status.h"
#include "drive/statuscodes.h"
#include "runtime/channeltable.h"

#include <cerrno>
#include <cstring>

// Each file channel reads its host file through a buffer of this size, whatever size the
// C64's reads have: one host read serves 256 network reads of 256 bytes. A read of half
// the buffer or more goes straight into the channel's buffer instead, with one byte more
// read into this one to tell whether the file goes on, so that its data cross user space
// once. A buffer belongs to its channel's stream, which is closed before the channel is
// bound again. An image is read sector by sector at places the chain decides, so its
// stream reads through a smaller part of it.
enum { STREAM_BUFSIZE = 65536, IMAGESTREAM_BUFSIZE = 4096, STRAIGHT_READ = STREAM_BUFSIZE / 2 };

struct fileops {
    uint32_t (*read)(int channel, uint8_t *data, uint32_t want, uint8_t &end);
    int (*write)(int channel, const uint8_t *data, uint32_t n);
    int (*close)(int channel);
};

// A host save until its close: where it is written and what its close makes of it.
enum { SAVE_NONE, SAVE_NEW, SAVE_REPLACE };
struct hostsave {
    int kind = SAVE_NONE;
    hostplace place;                // the directory of both names
    char final[HOSTNAME_BUFSIZE];   // the host name the close gives the file
    char working[HOSTNAME_BUFSIZE]; // the name it is written under until then
    uint64_t acked = 0;             // the data bytes the C64 was told are written
    int failed = 0;                 // the host's reason once a write failed, else 0
};

// The storage's part of a channel, beside the channel table and indexed like it: the kind
// of storage its file lies in and what that kind keeps for it. Its kind and direction go
// when the file is closed or released; storageend clears all of it.
struct channelstorage {
    const fileops *ops = nullptr; // the file's kind of storage; nullptr reads as a host file
    uint8_t writing = 0;          // the file was opened for writing
    // What a host file's channel has read ahead: stream from aheadat to aheadend. The
    // stream's own buffer is never read through.
    uint32_t aheadat = 0, aheadend = 0;
    imagefile file; // a file in an image
    hostsave save;  // a host save until its close
    char stream[STREAM_BUFSIZE];
};
static channelstorage stored[CHANNELS];

// Takes up to want bytes of what the channel has read ahead into data.
static uint32_t takeahead(int channel, uint8_t *data, uint32_t want) {
    uint32_t n = stored[channel].aheadend - stored[channel].aheadat;
    if (n > want) n = want;
    memcpy(data, stored[channel].stream + stored[channel].aheadat, n);
    stored[channel].aheadat += n;
    return n;
}

// Reads into the channel's buffer ahead what is still to be read: 1 when bytes came, 0 at
// the end of the file, -1 on a host error.
static int readahead(int channel, FILE *stream, uint32_t size) {
    stored[channel].aheadat = stored[channel].aheadend = 0;
    long got = hostreadpast(stream, stored[channel].stream, size, nullptr, 0);
    if (got <= 0) return got < 0 ? -1 : 0;
    stored[channel].aheadend = (uint32_t)got;
    return 1;
}

static uint32_t hostread(int channel, uint8_t *data, uint32_t want, uint8_t &end) {
    FILE *stream = files[channel];
    uint32_t count = takeahead(channel, data, want);
    int state = 1; // 1 while the file goes on, 0 at its end, -1 after a host error
    while (count < want && state > 0) {
        uint32_t rest = want - count;
        if (rest < STRAIGHT_READ) {
            state = readahead(channel, stream, STREAM_BUFSIZE);
            count += takeahead(channel, data + count, rest);
            continue;
        }
        stored[channel].aheadat = stored[channel].aheadend = 0;
        long got = hostreadpast(stream, data + count, rest, stored[channel].stream, 1);
        if (got <= 0) {
            state = got < 0 ? -1 : 0;
        } else if ((uint32_t)got > rest) {
            count = want;
            stored[channel].aheadend = 1;
        } else {
            count += (uint32_t)got;
        }
    }
    // A host error (or a stream opened for writing) ends the data here, with the reason as
    // the drive status, so a C64 that loads the channel does not read for ever.
    if (state < 0) {
        errtochannel15(1);
        end = DATA_SHORT;
        return count;
    }
    if (count < want) {
        end = DATA_SHORT;
        return count;
    }
    // Whether the file goes on: a byte read ahead says so; otherwise one is read ahead
    // now (a whole buffer for small reads). The end found is where the file ends now:
    // the next read reads on, so what the host appends later is read.
    if (stored[channel].aheadat < stored[channel].aheadend) {
        end = DATA_MORE;
        return count;
    }
    end = readahead(channel, stream, want < STRAIGHT_READ ? STREAM_BUFSIZE : 1) == 0 ? DATA_END
                                                                                     : DATA_MORE;
    return count;
}

static int hostwrite(int channel, const uint8_t *data, uint32_t n) {
    // A stream created for writing has no buffer (hostcreate): the bytes are in the host
    // file now, or the host refused them and says why.
    if (fwrite(data, 1, n, files[channel]) == n) return 1;
    errtochannel15(1);
    return 0;
}

static int hostclose(int channel) {
    stored[channel].aheadat = stored[channel].aheadend = 0;
    if (fclose(files[channel]) == 0) return 1;
    errtochannel15(1);
    return 0;
}

static uint32_t imagefileread(int channel, uint8_t *data, uint32_t want, uint8_t &end) {
    return imageread(stored[channel].file, data, want, end);
}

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
    return &stored[imagewriter].file;
}

static int imagefilewrite(int channel, const uint8_t *data, uint32_t n) {
    return imagewrite(stored[channel].file, data, n);
}

static int imagefileclose(int channel) {
    int closed = imageclose(stored[channel].file);
    fclose(files[channel]);
    if (imagewriter == channel) endimagewrite();
    return closed;
}

// A write that failed ends the save: what was not acknowledged goes, and a file that would
// hold nothing the C64 was told is written goes whole, as does the replacement of an @:,
// whose old file stays.
static void savefailed(int channel, int error) {
    hostsave &save = stored[channel].save;
    save.failed = error ? error : EIO;
    if (save.kind == SAVE_REPLACE || save.acked == 0)
        hostplaceunlink(save.place, save.working);
    else
        hosttruncate(files[channel], save.acked);
}

static int savewrite(int channel, const uint8_t *data, uint32_t n) {
    hostsave &save = stored[channel].save;
    if (!save.failed) {
        errno = 0;
        if (fwrite(data, 1, n, files[channel]) == n) {
            save.acked += n;
            return 1;
        }
        savefailed(channel, errno);
    }
    errno = save.failed;
    errtochannel15(1);
    return 0;
}

// The close: the data through to the disk, then one rename makes the file of the host
// name. A save that failed, or whose data did not reach the disk, is not completed.
static int saveclose(int channel) {
    hostsave &save = stored[channel].save;
    FILE *stream = files[channel];
    int error = save.failed;
    if (!error && hostsync(stream) != 0) error = errno ? errno : EIO;
    if (fclose(stream) != 0 && !error) error = errno ? errno : EIO;
    if (!error &&
        hostplacerename(save.place, save.working, save.final, save.kind == SAVE_REPLACE) != 0)
        error = errno;
    // Removed again now that it is closed: where an open file cannot be removed (Windows),
    // the removal at the failed write did not take.
    if (error && (save.kind == SAVE_REPLACE || save.acked == 0))
        hostplaceunlink(save.place, save.working);
    hostplaceclose(save.place);
    save.kind = SAVE_NONE;
    if (!error) return 1;
    errno = error;
    errtochannel15(1);
    return 0;
}

// A host save the C64 has not closed, left so: a new file stays not closed with every
// acknowledged byte, and the replacement an @: was writing goes, leaving the old file.
static void abandonsave(int channel) {
    hostsave &save = stored[channel].save;
    if (save.kind == SAVE_NONE) return;
    // Closed before it is removed: an open file cannot be removed everywhere (Windows).
    if (files[channel]) fclose(files[channel]);
    files[channel] = nullptr;
    if (save.kind == SAVE_REPLACE || (save.failed && save.acked == 0))
        hostplaceunlink(save.place, save.working);
    hostplaceclose(save.place);
    save.kind = SAVE_NONE;
}

void storageend() {
    for (int ch = 0; ch < CHANNELS; ch++) {
        abandonsave(ch);
        channelstorage &channel = stored[ch];
        channel.ops = nullptr;
        channel.writing = 0;
        channel.aheadat = channel.aheadend = 0;
        channel.file = imagefile{};
        channel.save = hostsave{};
    }
    endimagewrite();
    closeallchannels();
}

static int endswith(const char *name, size_t n, const char *suffix) {
    size_t k = strlen(suffix);
    return n > k && memcmp(name + n - k, suffix, k) == 0;
}

int savename(const char *hostname, char *final) {
    size_t n = strlen(hostname);
    if (hostname[0] == '.' && n > 1 + strlen(REPLACING_SUFFIX) &&
        endswith(hostname, n, REPLACING_SUFFIX))
        return SAVENAME_REPLACING;
    if (!endswith(hostname, n, UNCLOSED_SUFFIX)) return SAVENAME_PLAIN;
    n -= strlen(UNCLOSED_SUFFIX);
    memcpy(final, hostname, n);
    final[n] = 0;
    return SAVENAME_UNCLOSED;
}

// 1, with 60 WRITE FILE OPEN as the status, when the host file name in hostpath is one
// that a save on a channel other than except writes or is to become.
static int inuse(int except, const char *hostpath, const char *name) {
    for (int ch = 0; ch < CHANNELS; ch++) {
        const hostsave &save = stored[ch].save;
        if (ch == except || save.kind == SAVE_NONE) continue;
        if (strcmp(save.final, name) != 0 && strcmp(save.working, name) != 0) continue;
        if (!hostplaceis(save.place, hostpath)) continue;
        seterror(STATUS_WRITEFILEOPEN, 0);
        return 1;
    }
    return 0;
}

static const fileops hostops = {hostread, hostwrite, hostclose};
static const fileops saveops = {hostread, savewrite, saveclose};
static const fileops imageops = {imagefileread, imagefilewrite, imagefileclose};
static int pc64header(FILE *stream, uint8_t *head, uint32_t &got, uint8_t *name);

static const fileops &ops(int channel) {
    return stored[channel].ops ? *stored[channel].ops : hostops;
}

int pathimage(const char *hostpath, char *file, uint64_t &size) {
    size_t n = strlen(hostpath);
    if (n < 2 || n >= FULLPATH_BUFSIZE || hostpath[n - 1] != HOSTSEPARATOR) return IMAGE_NONE;
    size_t start = n - 1;
    while (start > 0 && hostpath[start - 1] != HOSTSEPARATOR) start--;
    memcpy(file, hostpath, n - 1);
    file[n - 1] = 0;
    int kind = imagekindofname(file + start);
    if (kind == IMAGE_NONE) return IMAGE_NONE;
    hoststatus status;
    if (hoststat(file, status) != 0 || status.kind != HOSTKIND_FILE) return IMAGE_NONE;
    size = status.size;
    return kind;
}

// The stream with the image attached to disk, or closed and null when it holds no image
// of that kind.
static FILE *attached(diskimage &disk, FILE *stream, int kind, uint64_t size) {
    if (imageattach(disk, stream, kind, size)) return stream;
    fclose(stream);
    return nullptr;
}

FILE *openimage(diskimage &disk, int kind, const char *file, uint64_t size, char *buffer,
                size_t buffersize) {
    FILE *stream = hostopenread(file, buffer, buffersize);
    if (!stream) {
        errtochannel15(1);
        return nullptr;
    }
    return attached(disk, stream, kind, size);
}

static char current[HOSTNAME_BUFSIZE + 1];

const char *currentimage() {
    return current;
}

void resetchannels() {
    storageend();
    for (int ch = 0; ch < CHANNELS; ch++) buffbytes[ch] = buffp[ch] = 0;
    current[0] = 0;
    seterror(STATUS_IDENTIFY, 0);
}

// Opens an image file to change it: an archive, or an image file the host lets nobody
// write, is write-protected (26), as is one the host refuses to open for writing.
static FILE *openforchange(diskimage &disk, int kind, const char *file, uint64_t size) {
    hoststatus status;
    if (kind == IMAGE_T64 || hoststat(file, status) != 0 || !(status.perms & HOSTPERM_WRITE)) {
        seterror(STATUS_WRITEPROTECT, 0);
        return nullptr;
    }
    FILE *stream = hostopenupdate(file);
    if (!stream) {
        if (errno == EACCES || errno == EPERM || errno == EROFS)
            seterror(STATUS_WRITEPROTECT, 0);
        else
            errtochannel15(1);
        return nullptr;
    }
    return attached(disk, stream, kind, size);
}

static uint8_t imagetype(const char *type) {
    if (strcmp(type, "SEQ") == 0) return 1;
    if (strcmp(type, "PRG") == 0) return 2;
    if (strcmp(type, "USR") == 0) return 3;
    return 0;
}

void drivechdir(const char *hostpath) {
    char file[FULLPATH_BUFSIZE];
    uint64_t size = 0;
    int kind = pathimage(hostpath, file, size);
    if (kind == IMAGE_NONE) {
        int result = hostchdir(hostpath[0] ? hostpath : ".");
        if (result == 0) current[0] = 0;
        errtochannel15(result);
        return;
    }
    // Only an image that can be read is entered.
    diskimage disk;
    FILE *stream = openimage(disk, kind, file, size);
    if (!stream) return;
    fclose(stream);
    size_t start = strlen(file);
    while (start > 0 && file[start - 1] != HOSTSEPARATOR) start--;
    char name[HOSTNAME_BUFSIZE];
    size_t namelen = strlen(file + start);
    if (namelen >= sizeof name) {
        errno = ENAMETOOLONG;
        errtochannel15(1);
        return;
    }
    memcpy(name, file + start, namelen + 1);
    file[start] = 0;
    int result = hostchdir(file[0] ? file : ".");
    if (result == 0) {
        memcpy(current, name, namelen);
        current[namelen] = HOSTSEPARATOR;
        current[namelen + 1] = 0;
    }
    errtochannel15(result);
}

void driveparent() {
    if (current[0]) {
        current[0] = 0;
        seterror(STATUS_OK, 0);
        return;
    }
    errtochannel15(hostchdir(".."));
}

const char *pc64type(const char *hostname) {
    size_t n = strlen(hostname);
    if (n < 5 || hostname[n - 4] != '.') return nullptr;
    const char *x = hostname + n - 3;
    if (x[1] < '0' || x[1] > '9' || x[2] < '0' || x[2] > '9') return nullptr;
    switch (x[0]) {
    case 'P':
    case 'p': return "PRG";
    case 'S':
    case 's': return "SEQ";
    case 'U':
    case 'u': return "USR";
    case 'R':
    case 'r': return "REL";
    case 'D':
    case 'd': return "DEL";
    default: return nullptr;
    }
}

// Reads the head of a host file's stream into head (PC64_HEADER bytes); the number read,
// and 1 when it is a PC64 header, whose name goes to name.
static int pc64header(FILE *stream, uint8_t *head, uint32_t &got, uint8_t *name) {
    long n = hostreadpast(stream, head, PC64_HEADER, nullptr, 0);
    got = n > 0 ? (uint32_t)n : 0;
    if (got != PC64_HEADER || memcmp(head, "C64File", 8) != 0) return 0;
    memcpy(name, head + 8, 16);
    return 1;
}

int pc64name(const char *path, uint8_t *name) {
    FILE *stream = hostopenread(path);
    if (!stream) return 0;
    uint8_t head[PC64_HEADER];
    uint32_t got;
    int valid = pc64header(stream, head, got, name);
    fclose(stream);
    return valid;
}

FILE *storageopenread(int channel, const char *hostpath, const char *hostfile,
                      const char *fullpath) {
    char file[FULLPATH_BUFSIZE];
    uint64_t size = 0;
    int kind = pathimage(hostpath, file, size);
    if (kind != IMAGE_NONE) {
        diskimage disk;
        FILE *stream =
            openimage(disk, kind, file, size, stored[channel].stream, IMAGESTREAM_BUFSIZE);
        if (!stream) return nullptr;
        if (!imageopenread(stored[channel].file, disk, hostfile, imagereplacing(file))) {
            fclose(stream);
            return nullptr;
        }
        stored[channel].ops = &imageops;
        return stream;
    }
    if (inuse(channel, hostpath, hostfile)) return nullptr;
    FILE *stream = hostopenread(fullpath);
    if (!stream) {
        errtochannel15(1);
        return nullptr;
    }
    // A PC64 file's data begin behind its header; what was read of a file without one is
    // its first data.
    stored[channel].aheadat = stored[channel].aheadend = 0;
    uint8_t name[16];
    uint32_t got;
    if (pc64type(hostfile) && !pc64header(stream, (uint8_t *)stored[channel].stream, got, name))
        stored[channel].aheadend = got;
    stored[channel].ops = &hostops;
    return stream;
}

uint64_t storagelength(int channel, uint64_t hostsize) {
    return stored[channel].ops == &imageops ? imagelength(stored[channel].file, hostsize)
                                            : hostsize;
}

// Starts a host save of hostfile in hostpath: a new file (written under its unclosed
// name), or with replace the found file that an @: replaces (written under its replacing
// name, with the PC64 header of the old file when it has one). The old file is opened as
// for writing first, so that whatever would have refused to truncate it refuses this.
static FILE *savecreate(int channel, const char *hostpath, const char *hostfile,
                        const char *fullpath, int replace) {
    hostsave &save = stored[channel].save;
    size_t n = strlen(hostfile);
    size_t room = HOSTNAME_BUFSIZE - 1;
    if (replace) {
        // A long host name is cut: the name stays within what a host directory takes.
        size_t keep = room - 1 - strlen(REPLACING_SUFFIX);
        snprintf(save.working, sizeof save.working, ".%.*s%s", (int)(n < keep ? n : keep), hostfile,
                 REPLACING_SUFFIX);
    } else if (n + strlen(UNCLOSED_SUFFIX) > room) {
        errno = ENAMETOOLONG;
        errtochannel15(1);
        return nullptr;
    } else if (savename(hostfile, save.working) != SAVENAME_PLAIN) {
        // A host name that says "not closed" or "replacement" (as --allprg keeps a C64
        // name's .UNCLOSED) would never list or load as the file saved.
        seterror(STATUS_SYNTAXCHAR, 0);
        return nullptr;
    } else {
        snprintf(save.working, sizeof save.working, "%s%s", hostfile, UNCLOSED_SUFFIX);
    }
    memcpy(save.final, hostfile, n + 1);
    if (inuse(channel, hostpath, save.final) || inuse(channel, hostpath, save.working))
        return nullptr;
    FILE *old = nullptr;
    uint8_t head[PC64_HEADER];
    int header = 0;
    if (replace) {
        old = hostopenupdate(fullpath);
        if (!old) {
            errtochannel15(1);
            return nullptr;
        }
        uint8_t name[16];
        uint32_t got;
        header = pc64type(hostfile) && pc64header(old, head, got, name);
    }
    if (hostplaceopen(save.place, hostpath) != 0) {
        int error = errno;
        if (old) fclose(old);
        errno = error;
        errtochannel15(1);
        return nullptr;
    }
    FILE *stream = hostplacecreate(save.place, save.working, replace);
    int made = stream != nullptr;
    if (made && old) hostcopymode(stream, old); // a mode the host does not take is no failure
    if (made && header) made = fwrite(head, 1, PC64_HEADER, stream) == PC64_HEADER;
    int error = errno;
    if (old) fclose(old);
    if (!made) {
        if (stream) {
            fclose(stream);
            hostplaceunlink(save.place, save.working);
        }
        hostplaceclose(save.place);
        errno = error;
        errtochannel15(1);
        return nullptr;
    }
    save.kind = replace ? SAVE_REPLACE : SAVE_NEW;
    save.acked = 0;
    save.failed = 0;
    return stream;
}

FILE *storagecreate(int channel, const char *hostpath, const char *hostfile, const char *fullpath,
                    int overwrite, int found, const char *c64name, const char *c64type) {
    char file[FULLPATH_BUFSIZE];
    uint64_t size = 0;
    int kind = pathimage(hostpath, file, size);
    if (kind != IMAGE_NONE) {
        diskimage disk;
        if (imagewriter >= 0 && imagewriter != channel) {
            seterror(STATUS_NOCHANNEL, 0);
            return nullptr;
        }
        FILE *stream = openforchange(disk, kind, file, size);
        if (!stream) return nullptr;
        // Files with side sectors (REL) and other kinds are not made in images.
        uint8_t type = imagetype(c64type);
        if (!type) seterror(STATUS_TYPEMISMATCH, 0);
        if (!type || !imagecreate(stored[channel].file, disk, (const uint8_t *)c64name,
                                  (int)strlen(c64name), type, found ? hostfile : nullptr)) {
            fclose(stream);
            return nullptr;
        }
        startimagewrite(channel, file);
        stored[channel].ops = &imageops;
        stored[channel].writing = 1;
        return stream;
    }
    stored[channel].aheadat = stored[channel].aheadend = 0;
    hoststatus status;
    if (hostislink(fullpath) || (!found && hoststat(fullpath, status) == 0)) {
        // A symbolic link is followed as everywhere: an @: writes into the file it leads
        // to, in place. A name taken by no regular file (a device, a pipe, a link to one)
        // is written into by an @: as it is, and is taken for a save without @:.
        errno = EEXIST;
        FILE *stream = overwrite ? hostcreate(fullpath, 1) : nullptr;
        if (!stream) {
            errtochannel15(1);
            return nullptr;
        }
        stored[channel].ops = &hostops;
        stored[channel].writing = 1;
        return stream;
    }
    FILE *stream = savecreate(channel, hostpath, hostfile, fullpath, found);
    if (stream) {
        stored[channel].ops = &saveops;
        stored[channel].writing = 1;
    }
    return stream;
}

uint32_t storageread(int channel, uint8_t *data, uint32_t want, uint8_t &end) {
    if (stored[channel].writing) {
        seterror(STATUS_FILENOTOPEN, 0);
        end = DATA_SHORT;
        return 0;
    }
    return ops(channel).read(channel, data, want, end);
}

int storagewrite(int channel, const uint8_t *data, uint32_t n) {
    if (!stored[channel].writing) {
        seterror(STATUS_FILENOTOPEN, 0);
        return 0;
    }
    return ops(channel).write(channel, data, n);
}

int storageclose(int channel) {
    int closed = ops(channel).close(channel);
    stored[channel].ops = nullptr;
    stored[channel].writing = 0;
    return closed;
}

int storagerelease(int channel) {
    int left = stored[channel].save.kind != SAVE_NONE || imagewriter == channel;
    if (!left) {
        storageclose(channel);
        return 0;
    }
    // Not the C64's close: the save is left as the end of the server leaves it. An image
    // keeps no trace of it (its chain and entry come only with a close).
    abandonsave(channel);
    if (files[channel]) fclose(files[channel]);
    files[channel] = nullptr;
    if (imagewriter == channel) endimagewrite();
    stored[channel].ops = nullptr;
    stored[channel].writing = 0;
    return 1;
}

// Opens the image hostpath names to change it, its host path in file (FULLPATH_BUFSIZE
// bytes); a hostpath that names no image is the host's notimage. The stream, or nullptr with
// the status set.
static FILE *openpathforchange(diskimage &disk, const char *hostpath, char *file, int notimage) {
    uint64_t size = 0;
    int kind = pathimage(hostpath, file, size);
    if (kind == IMAGE_NONE) {
        errno = notimage;
        errtochannel15(1);
        return nullptr;
    }
    return openforchange(disk, kind, file, size);
}

// Closes an image stream that changed it: 1, or 0 when the last of the changes did not
// reach the image file (the status then says so if the change had succeeded, done).
static int closechanged(FILE *stream, int done) {
    if (fclose(stream) == 0) return 1;
    if (done) errtochannel15(1);
    return 0;
}

int storagescratch(const char *hostpath, const scratchcalls &calls) {
    char file[FULLPATH_BUFSIZE];
    diskimage disk;
    FILE *stream = openpathforchange(disk, hostpath, file, ENOTDIR);
    if (!stream) return -1;
    int count = imagescratch(disk, calls, imagereplacing(file));
    return closechanged(stream, count >= 0) ? count : -1;
}

void storageunlink(const char *hostpath, const char *hostfile, const char *fullpath) {
    // Nothing a channel is writing goes: the C64 was told its bytes are written.
    if (inuse(-1, hostpath, hostfile)) return;
    errtochannel15(hostunlink(fullpath));
}

// 1 when the directory fullpath holds nothing but the hidden replacements that a server
// stopped outright in an @: left (none of them a save's now); with take, they go.
static int onlyleftovers(const char *fullpath, int take) {
    hostdir *dir = hostopendir(fullpath);
    if (!dir) return 0;
    int only = 1;
    char final[HOSTNAME_BUFSIZE], path[FULLPATH_BUFSIZE];
    while (const char *name = hostreaddir(dir)) {
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
        if (strlen(name) >= sizeof final || savename(name, final) != SAVENAME_REPLACING ||
            inuse(-1, fullpath, name)) {
            only = 0;
            break;
        }
        int n = snprintf(path, sizeof path, "%s%c%s", fullpath, HOSTSEPARATOR, name);
        if (take && (n < 0 || (size_t)n >= sizeof path || hostunlink(path) != 0)) {
            only = 0;
            break;
        }
    }
    hostclosedir(dir);
    return only;
}

void storagermdir(const char *fullpath) {
    if (hostrmdir(fullpath) == 0) {
        errtochannel15(0);
        return;
    }
    int error = errno;
    // A directory that lists empty is removed although such leftovers are in it.
    if ((error == ENOTEMPTY || error == EEXIST) && onlyleftovers(fullpath, 0) &&
        onlyleftovers(fullpath, 1)) {
        errtochannel15(hostrmdir(fullpath));
        return;
    }
    errno = error;
    errtochannel15(1);
}

void storagevalidate() {
    char file[FULLPATH_BUFSIZE];
    diskimage disk;
    FILE *stream = openpathforchange(disk, current, file, ENOENT);
    if (!stream) return;
    // A BAM that did not reach the image file is no 00 OK.
    closechanged(stream, imagevalidate(disk));
}

void storagemkdir(const char *hostpath, const char *fullpath) {
    char file[FULLPATH_BUFSIZE];
    uint64_t size = 0;
    // An image's directory has no subdirectories: MD is a command its drive does not know.
    if (pathimage(hostpath, file, size) != IMAGE_NONE) {
        seterror(STATUS_UNKNOWNCMD, 0);
        return;
    }
    errtochannel15(hostmkdir(fullpath));
}
