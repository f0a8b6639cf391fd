// The storage behind the channels: each request made of the kind of storage its path
// names, each channel's file by the kind it was opened in.
#include "drive/storage.h"
#include "drive/status.h"
#include "drive/statuscodes.h"
#include "drive/storage/channelrecord.h"
#include "drive/storage/kinds.h"
#include "runtime/channeltable.h"

// The channel records, and the drive's place: the host file it stands in, if any, and its
// kind.
static channelstorage stored[CHANNELS];

channelstorage &storedchannel(int channel) {
    return stored[channel];
}

// The operations of the channel's file.
static const storagekind &kindof(int channel) {
    return stored[channel].kind ? *stored[channel].kind : hostdirkind;
}

void storageend() {
    for (int ch = 0; ch < CHANNELS; ch++) {
        kindof(ch).abandon(ch);
        static_cast<channelstate &>(stored[ch]) = channelstate{};
    }
    closeallchannels();
}

static char current[HOSTNAME_BUFSIZE + 1];
static const storagekind *currentkind = &hostdirkind;

const char *currentimage() {
    return current;
}

void resetchannels() {
    storageend();
    for (int ch = 0; ch < CHANNELS; ch++) buffbytes[ch] = buffp[ch] = 0;
    current[0] = 0;
    currentkind = &hostdirkind;
    seterror(STATUS_IDENTIFY, 0);
}

void drivechdir(const char *hostpath) {
    storagepath where;
    const storagekind &kind = storagekindof(hostpath, where);
    if (kind.enter(where, current)) currentkind = &kind;
}

void driveparent() {
    currentkind->leave(current);
    // Out of a folder or an image inside an archive the drive stands in the archive still.
    storagepath where;
    currentkind = current[0] ? &storagekindof(current, where) : &hostdirkind;
}

FILE *storageopenread(int channel, const char *hostpath, const char *hostfile,
                      const char *fullpath) {
    storagepath where;
    const storagekind &kind = storagekindof(hostpath, where);
    FILE *stream = kind.openread(channel, where, hostfile, fullpath);
    if (stream) stored[channel].kind = &kind;
    return stream;
}

uint64_t storagelength(int channel, uint64_t hostsize) {
    return kindof(channel).length(channel, hostsize);
}

FILE *storagecreate(int channel, const char *hostpath, const char *hostfile, const char *fullpath,
                    int overwrite, int found, const char *c64name, const char *c64type) {
    storagepath where;
    const storagekind &kind = storagekindof(hostpath, where);
    FILE *stream =
        kind.create(channel, where, hostfile, fullpath, overwrite, found, c64name, c64type);
    if (stream) {
        stored[channel].kind = &kind;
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
    return kindof(channel).read(channel, data, want, end);
}

int storagewrite(int channel, const uint8_t *data, uint32_t n) {
    if (!stored[channel].writing) {
        seterror(STATUS_FILENOTOPEN, 0);
        return 0;
    }
    return kindof(channel).write(channel, data, n);
}

int storageclose(int channel) {
    int closed = kindof(channel).close(channel);
    stored[channel].kind = nullptr;
    stored[channel].writing = 0;
    return closed;
}

int storagerelease(int channel) {
    if (!kindof(channel).abandon(channel)) {
        storageclose(channel);
        return 0;
    }
    // Not the C64's close: the save is left as the end of the server leaves it.
    if (files[channel]) fclose(files[channel]);
    files[channel] = nullptr;
    stored[channel].kind = nullptr;
    stored[channel].writing = 0;
    return 1;
}

void storagevalidate() {
    storagepath where;
    storagekindof(current, where).validate(where);
}
