// What open, read, write and close do to the channel table, the host files and the status.
#include "channels/requests.h"
#include "channels/listing.h"
#include "drive/commands.h"
#include "drive/direntry.h"
#include "drive/names.h"
#include "drive/path.h"
#include "drive/scan.h"
#include "drive/status.h"
#include "drive/statuscodes.h"
#include "drive/storage.h"
#include "runtime/activity.h"
#include "runtime/channeltable.h"
#include "runtime/settings.h"
#include "runtime/log.h"

#include "host/host.h"

#include <cerrno>
#include <cstring>

enum { REPLY_READ = 0, REPLY_COMMAND = 2, REPLY_NODIR = 2, REPLY_WRITE = 4, REPLY_FAILED = 6 };

// What an open works out of its name, on the worker's stack while it runs.
struct openrequest {
    const char *name; // the C64 name (a pattern)
    char typepattern[TYPE_MAX3 + 1];
    char hostpath[HOSTPATH_BUFSIZE];
    char hostfile[HOSTNAME_BUFSIZE]; // the host name found, or made for a new file
    char fullpath[FULLPATH_BUFSIZE];
    uint32_t foundsize; // the host size of the file findfile found
};

// Looks up the first regular file in hostpath whose C64 name and type match; its host
// name goes to hostfile. Returns 1 when found, 0 when not, -1 when the directory failed
// (the status is set and the line logged then).
static int filenamed(const direntry &record, const void *request) {
    const openrequest &req = *(const openrequest *)request;
    return entrykind(record) == KIND_FILE && matchentryname(record, req.name) &&
           matchentrytype(record, req.typepattern);
}

static int findfile(openrequest &req) {
    direntry record;
    int found = findentry(req.hostpath, filenamed, &req, record, req.hostfile);
    req.foundsize = found > 0 ? (uint32_t)(record.size[0] | record.size[1] << 8 |
                                           record.size[2] << 16 | (uint32_t)record.size[3] << 24)
                              : 0;
    return found;
}

// A file of that name and type never closed (a splat entry in an image, or a host save
// not closed): a save neither makes a second entry of its name nor replaces it, and a
// load does not read it.
static int splatnamed(const direntry &record, const void *request) {
    const openrequest &req = *(const openrequest *)request;
    return (record.attr & (ATTR_CLOSED | ATTR_KIND)) == KIND_FILE &&
           matchentryname(record, req.name) && matchentrytype(record, req.typepattern);
}

// Binds an opened stream to the channel (status OK, the given reply); a stream that did
// not open has left its reason as the status (reply 6, the channel stays free).
static uint8_t bindfile(int channel, FILE *stream, uint8_t reply) {
    if (!stream) return REPLY_FAILED;
    files[channel] = stream;
    channelmode[channel] = CHANNEL_FILE;
    seterror(STATUS_OK, 0);
    return reply;
}

// Creates (exclusively, or truncating with the overwrite flag) the file at fullpath.
static uint8_t openforwriting(int channel, const openrequest &req, int found, int overwrite) {
    if (readonlydrive) {
        seterror(STATUS_WRITEPROTECT, 0);
        return REPLY_FAILED;
    }
    if (strpbrk(req.hostfile, "*?:=")) {
        seterror(STATUS_SYNTAXCHAR, 0);
        return REPLY_FAILED;
    }
    if (found && !overwrite) {
        seterror(STATUS_EXISTS, 0);
        return REPLY_FAILED;
    }
    if (!found) {
        direntry record;
        char splat[HOSTNAME_BUFSIZE];
        int held = findentry(req.hostpath, splatnamed, &req, record, splat);
        if (held < 0) return REPLY_FAILED;
        if (held) {
            seterror(STATUS_EXISTS, 0);
            return REPLY_FAILED;
        }
    }
    // An overwrite rewrites a file in place, header and all.
    scanforget();
    uint8_t reply = bindfile(channel,
                             storagecreate(channel, req.hostpath, req.hostfile, req.fullpath,
                                           overwrite, found, req.name, req.typepattern),
                             REPLY_WRITE);
    if (reply == REPLY_WRITE) activitybegin(channel, 0, 0);
    return reply;
}

static int anyfilenamed(const direntry &record, const void *request) {
    return entrykind(record) == KIND_FILE &&
           matchentryname(record, ((const openrequest *)request)->name);
}

static uint8_t openforreading(int channel, const openrequest &req, int found) {
    if (!found) {
        // A file of that name and type never closed (or being saved now) is not read.
        direntry record;
        char other[HOSTNAME_BUFSIZE];
        int held = findentry(req.hostpath, splatnamed, &req, record, other);
        if (held) {
            if (held > 0) seterror(STATUS_WRITEFILEOPEN, 0);
            return REPLY_FAILED;
        }
        // A file of that name is there with another type: the drive says which of the two
        // did not fit (LOAD"NOTE,P" of a SEQ file).
        int named = strcmp(req.typepattern, "*") == 0
                        ? 0
                        : findentry(req.hostpath, anyfilenamed, &req, record, other);
        if (named >= 0) seterror(named ? STATUS_TYPEMISMATCH : STATUS_NOTFOUND, 0);
        return REPLY_FAILED;
    }
    uint8_t reply = bindfile(
        channel, storageopenread(channel, req.hostpath, req.hostfile, req.fullpath), REPLY_READ);
    // An image's entry counts blocks: the storage knows the file's real length.
    if (reply == REPLY_READ) activitybegin(channel, 1, storagelength(channel, req.foundsize));
    return reply;
}

uint8_t openchannel(int channel, char *name) {
    channel &= 0x0F;
    if (channel == CHANNEL_STATUS) {
        channelmode[CHANNEL_STATUS] = CHANNEL_COMMAND;
        logprintf("Open [%d]: \"%s\": ", channel, logtext(name).shown);
        if (name[0]) activityrequest(ACTIVITY_COMMAND, name);
        commandchannel(name);
        return REPLY_COMMAND;
    }
    // Freed before the name is looked at, so a failed open leaves the channel free. A save
    // still open on it was never closed by the C64: it is not taken for a whole file.
    if (channelmode[channel] == CHANNEL_FILE && storagerelease(channel)) {
        logprintf("Channel %d was not closed: its save is left unclosed.\n", channel);
        activityfailed(channel, FAILURE_CLOSE);
    }
    activityclosed(channel);
    channelmode[channel] = CHANNEL_FREE;
    if (name[0] == '$') {
        activityrequest(ACTIVITY_LIST, name);
        return openlisting(channel, name);
    }
    // The window shows the name as the C64 sent it, before the path is taken off it.
    activityrequest(channel == 1 ? ACTIVITY_SAVE : ACTIVITY_LOAD, name);

    const char *colon = strchr(name, ':');
    int overwrite = colon && name[0] == '@';
    // A path whose host form would not fit is a directory that does not open; the host
    // path then names a directory on the way, which must not be worked in.
    openrequest req;
    req.name = name;
    errno = 0;
    if (!resolv_path(name, req.hostpath, 0) && errno == ENAMETOOLONG) {
        dirnotopened(req.hostpath);
        return REPLY_NODIR;
    }
    uint8_t state;
    char mode;
    convertfilename(name, ',', &state, name, req.typepattern, &mode);
    if (!req.typepattern[0]) strcpy(req.typepattern, channel == 1 ? "PRG" : "*");

    int found = findfile(req);
    if (found < 0) return REPLY_NODIR;
    if (!found) hostname(name, req.typepattern, req.hostfile, sizeof req.hostfile);
    if (channel == 0) mode = 'R';
    if (channel == 1) mode = 'W';
    if (mode == 'W') activitykind(ACTIVITY_SAVE);

    int joined = hostjoin(req.fullpath, sizeof req.fullpath, req.hostpath, req.hostfile);
    int joinerror = errno;
    logprintf("Open [%d]: \"%s%s\": ", channel, logtext(req.hostpath).shown,
              logtext(req.hostfile).shown);
    if (!name[0]) {
        seterror(STATUS_SYNTAXEMPTY, 0);
        return REPLY_FAILED;
    }
    if (!joined) {
        // The path would not fit its buffer: refused like a host path that is too long.
        errno = joinerror;
        errtochannel15(1);
        return REPLY_FAILED;
    }
    if (mode == 'W') return openforwriting(channel, req, found, overwrite);
    return openforreading(channel, req, found);
}

void readchannel(int channel, uint32_t n, readblock &block) {
    channel &= 0x0F;
    block = readblock{};
    uint32_t want = n > CHANNEL_BUFSIZE ? (uint32_t)CHANNEL_BUFSIZE : n;
    switch (channelmode[channel]) {
    case CHANNEL_FILE: {
        if (want == 0) want = CHANNEL_BUFSIZE; // a file channel takes 0 as 65536
        unsigned writes = statuswrites();
        block.count = storageread(channel, buffer[channel], want, block.status);
        // The storage sets the status only when the file could not be read on.
        if (statuswrites() != writes) activityfailed(channel, FAILURE_READ);
        break;
    }
    case CHANNEL_BUFFER:
    case CHANNEL_COMMAND: {
        // A buffer channel compares a length of 0 as 0: no data, buffp stays, and the
        // end status tells whether anything is left (0x00) or not (0x40).
        uint32_t rest = (uint32_t)(buffbytes[channel] - buffp[channel]);
        block.start = buffp[channel];
        if (want < rest) {
            block.count = want;
            block.status = DATA_MORE;
        } else if (want == rest) {
            block.count = want;
            block.status = DATA_END;
        } else {
            block.count = rest;
            block.status = DATA_SHORT;
        }
        buffp[channel] = (uint16_t)(buffp[channel] + block.count);
        break;
    }
    default: block.closed = 1; break;
    }
}

void readfinished(int channel, const readblock &block) {
    channel &= 0x0F;
    if (channelmode[channel] == CHANNEL_FILE)
        activitymoved(channel, block.count, block.status != DATA_MORE);
    if (channel == CHANNEL_STATUS && buffp[CHANNEL_STATUS] == buffbytes[CHANNEL_STATUS])
        seterror(STATUS_OK, 0);
}

int writetarget(int channel) {
    switch (channelmode[channel & 0x0F]) {
    case CHANNEL_COMMAND: return WRITE_COMMAND;
    case CHANNEL_FILE: return WRITE_FILE;
    default:
        // A listing or a channel not open takes no data, and the status says so.
        logprintf("Not writeable.\n");
        seterror(STATUS_FILENOTOPEN, 0);
        return WRITE_REFUSED;
    }
}

int writefiledata(int channel, const uint8_t *data, uint32_t n) {
    int written = storagewrite(channel & 0x0F, data, n);
    if (written)
        activitymoved(channel & 0x0F, n, 0);
    else
        activityfailed(channel & 0x0F, FAILURE_WRITE);
    return written;
}

void writecommand(char *text, uint32_t stored) {
    text[stored] = 0;
    if (stored > 0 && text[stored - 1] == 0x0D) text[stored - 1] = 0;
    if (text[0]) activityrequest(ACTIVITY_COMMAND, text);
    commandchannel(text);
}

void closechannel(int channel) {
    channel &= 0x0F;
    logprintf("Close [%d]\n", channel);
    if (channelmode[channel] == CHANNEL_FILE && !storageclose(channel))
        activityfailed(channel, FAILURE_CLOSE);
    activityclosed(channel);
    channelmode[channel] = CHANNEL_FREE;
}
