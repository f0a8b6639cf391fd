// The host directory as a kind of storage: host files read through the channel's buffer,
// saves written under a name of their own until their close, and the directory read entry
// by entry.
#include "drive/path.h"
#include "drive/scan.h"
#include "drive/status.h"
#include "drive/statuscodes.h"
#include "drive/storage.h"
#include "drive/storage/archive.h"
#include "drive/storage/channelrecord.h"
#include "drive/storage/kinds.h"
#include "drive/storage/pc64.h"
#include "runtime/channeltable.h"

#include <cerrno>
#include <cstring>

// Takes up to want bytes of what the channel has read ahead into data.
static uint32_t takeahead(channelstorage &stored, uint8_t *data, uint32_t want) {
    uint32_t n = stored.aheadend - stored.aheadat;
    if (n > want) n = want;
    memcpy(data, stored.stream + stored.aheadat, n);
    stored.aheadat += n;
    return n;
}

// Reads into the channel's buffer ahead what is still to be read: 1 when bytes came, 0 at
// the end of the file, -1 on a host error.
static int readahead(channelstorage &stored, FILE *stream, uint32_t size) {
    stored.aheadat = stored.aheadend = 0;
    long got = hostreadpast(stream, stored.stream, size, nullptr, 0);
    if (got <= 0) return got < 0 ? -1 : 0;
    stored.aheadend = (uint32_t)got;
    return 1;
}

static uint32_t hostread(int channel, uint8_t *data, uint32_t want, uint8_t &end) {
    channelstorage &stored = storedchannel(channel);
    FILE *stream = files[channel];
    uint32_t count = takeahead(stored, data, want);
    int state = 1; // 1 while the file goes on, 0 at its end, -1 after a host error
    while (count < want && state > 0) {
        uint32_t rest = want - count;
        if (rest < STRAIGHT_READ) {
            state = readahead(stored, stream, STREAM_BUFSIZE);
            count += takeahead(stored, data + count, rest);
            continue;
        }
        stored.aheadat = stored.aheadend = 0;
        long got = hostreadpast(stream, data + count, rest, stored.stream, 1);
        if (got <= 0) {
            state = got < 0 ? -1 : 0;
        } else if ((uint32_t)got > rest) {
            count = want;
            stored.aheadend = 1;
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
    if (stored.aheadat < stored.aheadend) {
        end = DATA_MORE;
        return count;
    }
    end = readahead(stored, stream, want < STRAIGHT_READ ? STREAM_BUFSIZE : 1) == 0 ? DATA_END
                                                                                    : DATA_MORE;
    return count;
}

// A write into a host file in place (no save of its own name).
static int plainwrite(int channel, const uint8_t *data, uint32_t n) {
    // A stream created for writing has no buffer (hostcreate): the bytes are in the host
    // file now, or the host refused them and says why.
    if (fwrite(data, 1, n, files[channel]) == n) return 1;
    errtochannel15(1);
    return 0;
}

static int plainclose(int channel) {
    channelstorage &stored = storedchannel(channel);
    stored.aheadat = stored.aheadend = 0;
    if (fclose(files[channel]) == 0) return 1;
    errtochannel15(1);
    return 0;
}

// A write that failed ends the save: what was not acknowledged goes, and a file that would
// hold nothing the C64 was told is written goes whole, as does the replacement of an @:,
// whose old file stays.
static void savefailed(int channel, int error) {
    hostsave &save = storedchannel(channel).save;
    save.failed = error ? error : EIO;
    if (save.kind == SAVE_REPLACE || save.acked == 0)
        hostplaceunlink(save.place, save.working);
    else
        hosttruncate(files[channel], save.acked);
}

static int savewrite(int channel, const uint8_t *data, uint32_t n) {
    hostsave &save = storedchannel(channel).save;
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
    hostsave &save = storedchannel(channel).save;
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

static int hostwrite(int channel, const uint8_t *data, uint32_t n) {
    return storedchannel(channel).save.kind != SAVE_NONE ? savewrite(channel, data, n)
                                                         : plainwrite(channel, data, n);
}

static int hostclose(int channel) {
    return storedchannel(channel).save.kind != SAVE_NONE ? saveclose(channel) : plainclose(channel);
}

// A host save the C64 has not closed, left so: a new file stays not closed with every
// acknowledged byte, and the replacement an @: was writing goes, leaving the old file.
static int hostabandon(int channel) {
    hostsave &save = storedchannel(channel).save;
    if (save.kind == SAVE_NONE) return 0;
    // Closed before it is removed: an open file cannot be removed everywhere (Windows).
    if (files[channel]) fclose(files[channel]);
    files[channel] = nullptr;
    if (save.kind == SAVE_REPLACE || (save.failed && save.acked == 0))
        hostplaceunlink(save.place, save.working);
    hostplaceclose(save.place);
    save.kind = SAVE_NONE;
    return 1;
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
        const hostsave &save = storedchannel(ch).save;
        if (ch == except || save.kind == SAVE_NONE) continue;
        if (strcmp(save.final, name) != 0 && strcmp(save.working, name) != 0) continue;
        if (!hostplaceis(save.place, hostpath)) continue;
        seterror(STATUS_WRITEFILEOPEN, 0);
        return 1;
    }
    return 0;
}

static FILE *hostopenfile(int channel, const storagepath &where, const char *hostfile,
                          const char *fullpath) {
    channelstorage &stored = storedchannel(channel);
    if (inuse(channel, where.hostpath, hostfile)) return nullptr;
    // A file compressed on its own (game.prg.gz) is read as the file it holds.
    stored.unpackedsize = 0;
    stored.unpacked = (uint8_t)archivepackedname(hostfile);
    if (stored.unpacked) {
        FILE *stream = archiveunpackfile(fullpath, stored.unpackedsize);
        stored.aheadat = stored.aheadend = 0;
        return stream;
    }
    FILE *stream = hostopenread(fullpath);
    if (!stream) {
        errtochannel15(1);
        return nullptr;
    }
    // A PC64 file's data begin behind its header; what was read of a file without one is
    // its first data.
    stored.aheadat = stored.aheadend = 0;
    uint8_t name[16];
    uint32_t got;
    if (pc64type(hostfile) && !pc64header(stream, (uint8_t *)stored.stream, got, name))
        stored.aheadend = got;
    return stream;
}

static uint64_t hostlength(int channel, uint64_t hostsize) {
    const channelstorage &stored = storedchannel(channel);
    return stored.unpacked ? stored.unpackedsize : hostsize;
}

// Starts a host save of hostfile in hostpath: a new file (written under its unclosed
// name), or with replace the found file that an @: replaces (written under its replacing
// name, with the PC64 header of the old file when it has one). The old file is opened as
// for writing first, so that whatever would have refused to truncate it refuses this.
static FILE *savecreate(int channel, const char *hostpath, const char *hostfile,
                        const char *fullpath, int replace) {
    hostsave &save = storedchannel(channel).save;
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

static FILE *hostcreatefile(int channel, const storagepath &where, const char *hostfile,
                            const char *fullpath, int overwrite, int found, const char *,
                            const char *) {
    storedchannel(channel).aheadat = storedchannel(channel).aheadend = 0;
    // A compressed file is read as the file it holds: plain bytes written over it would not
    // read back.
    if (found && archivepackedname(hostfile)) {
        seterror(STATUS_WRITEPROTECT, 0);
        return nullptr;
    }
    hoststatus status;
    if (hostislink(fullpath) || (!found && hoststat(fullpath, status) == 0)) {
        // A symbolic link is followed as everywhere: an @: writes into the file it leads
        // to, in place. A name taken by no regular file (a device, a pipe, a link to one)
        // is written into by an @: as it is, and is taken for a save without @:.
        errno = EEXIST;
        FILE *stream = overwrite ? hostcreate(fullpath, 1) : nullptr;
        if (!stream) errtochannel15(1);
        return stream;
    }
    return savecreate(channel, where.hostpath, hostfile, fullpath, found);
}

static void hostunlinkfile(const storagepath &where, const char *hostfile, const char *fullpath) {
    // Nothing a channel is writing goes: the C64 was told its bytes are written.
    if (inuse(-1, where.hostpath, hostfile)) return;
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

static void hostremovedir(const storagepath &, const char *fullpath) {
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

static void hostmakedir(const storagepath &, const char *fullpath) {
    errtochannel15(hostmkdir(fullpath));
}

static int hostenter(const storagepath &where, char *current) {
    int result = hostchdir(where.hostpath[0] ? where.hostpath : ".");
    if (result == 0) current[0] = 0;
    errtochannel15(result);
    return result == 0;
}

static void hostleave(char *) {
    errtochannel15(hostchdir(".."));
}

// Reached only where the image the drive stood in is no longer one: nothing to validate.
static void hostvalidate(const storagepath &) {
    errno = ENOENT;
    errtochannel15(1);
}

static int hostdiropen(drivescan &scan, const storagepath &where) {
    scan.dir = hostopendir(where.hostpath[0] ? where.hostpath : ".");
    if (!scan.dir) errtochannel15(1);
    return scan.dir != nullptr;
}

static int statentry(drivescan &scan) {
    // Room for any host path and any host name: no entry is hidden by its length.
    char full[(int)HOSTPATH_BUFSIZE + (int)HOSTNAME_BUFSIZE];
    if (!hostjoin(full, sizeof full, scan.hostpath, scan.name)) return 0;
    if (hoststat(full, scan.status) != 0) return 0;
    scan.stated = 1;
    return 1;
}

static int hostdirnext(drivescan &scan, direntry &record) {
    int kind = HOSTKIND_UNKNOWN;
    while (const char *name = hostreaddir(scan.dir, &kind)) {
        if (strlen(name) >= HOSTNAME_BUFSIZE) continue;
        scan.name = name;
        scan.stated = 0;
        scan.headerread = 0;
        if (kind == HOSTKIND_UNKNOWN || kind == HOSTKIND_LINK) {
            if (!statentry(scan)) continue;
            kind = scan.status.kind;
        }
        scan.unclosed = 0;
        if (kind == HOSTKIND_FILE) {
            int saving = savename(name, scan.final);
            if (saving == SAVENAME_REPLACING) continue;
            scan.unclosed = saving == SAVENAME_UNCLOSED;
        }
        if (scan.unclosed) {
            nameddirentry(scan.final, kind, record);
            record.attr &= (uint8_t)~ATTR_CLOSED;
            scan.pc64 = SCANPC64_NONE;
            return 1;
        }
        nameddirentry(name, kind, record);
        scan.pc64 = kind == HOSTKIND_FILE && pc64type(name) ? SCANPC64_UNREAD : SCANPC64_NONE;
        return 1;
    }
    return 0;
}

static void hostentryname(drivescan &scan, direntry &record) {
    if (scan.pc64 != SCANPC64_UNREAD) return;
    scan.pc64 = pc64scanheader(scan, nullptr) ? SCANPC64_NAMED : SCANPC64_NONE;
    if (scan.pc64) pc64record(scan, record);
}

static int hostdircomplete(drivescan &scan, direntry &record, int stamp) {
    if (!scan.stated && !statentry(scan)) return 0;
    if (scan.unclosed) {
        // The entry may have become another kind since the directory was read.
        createdirentry(scan.final, scan.status, record, stamp);
        if (scan.status.kind == HOSTKIND_FILE) record.attr &= (uint8_t)~ATTR_CLOSED;
        return 1;
    }
    createdirentry(scan.name, scan.status, record, stamp);
    if (scan.pc64 != SCANPC64_NONE || (scan.status.kind == HOSTKIND_FILE && pc64type(scan.name)))
        scan.pc64 = pc64scanheader(scan, &scan.status) ? SCANPC64_NAMED : SCANPC64_NONE;
    if (scan.pc64) pc64record(scan, record);
    return 1;
}

static int hostdirclose(drivescan &scan) {
    int result = hostclosedir(scan.dir);
    scan.dir = nullptr;
    return result;
}

static int hostheader(drivescan &, diskheader &) {
    return 0;
}

static int hostdisknamed(const drivescan &scan) {
    return scan.pc64 == SCANPC64_NAMED;
}

const storagekind hostdirkind = {
    .ofname = nullptr, // every path no other kind takes
    .ofentry = nullptr,
    .openread = hostopenfile,
    .create = hostcreatefile,
    .length = hostlength,
    .read = hostread,
    .write = hostwrite,
    .close = hostclose,
    .abandon = hostabandon,
    .unlink = hostunlinkfile,
    .scratch = nullptr, // one entry at a time
    .mkdir = hostmakedir,
    .rmdir = hostremovedir,
    .enter = hostenter,
    .leave = hostleave,
    .validate = hostvalidate,
    .diropen = hostdiropen,
    .dirnext = hostdirnext,
    .entryname = hostentryname,
    .dircomplete = hostdircomplete,
    .dirclose = hostdirclose,
    .header = hostheader,
    .disknamed = hostdisknamed,
    .within = nullptr,
    .unpack = nullptr,
};
