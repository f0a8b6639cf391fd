// Reading a host directory as direntry records, in the order the host lists it.
#include "drive/scan.h"
#include "drive/names.h"
#include "drive/path.h"
#include "drive/status.h"
#include "drive/storage.h"
#include "runtime/log.h"
#include <cstring>

// Turns a host directory, or the directory inside an image file, into a run of direntry records
// that callers read without knowing which of the two it is. A scan goes through openscan, then
// nextentry until it returns 0, with completeentry applied to the current entry where its size or
// permissions matter, and closescan last. The drivescan carries the state between these calls, and
// findentry runs the whole sequence for a lookup. Image scans also share one static buffer, which
// a scan claims on opening and gives back on closing.
hostdir *opendrivedir(const char *hostpath) {
    hostdir *dir = hostopendir(hostpath[0] ? hostpath : ".");
    if (!dir) dirnotopened(hostpath);
    return dir;
}

static void lognotopened(const char *hostpath) {
    logprintf("Couldn't open the directory \"%s\".\n", logtext(hostpath).shown);
}

void dirnotopened(const char *hostpath) {
    errtochannel15(1);
    lognotopened(hostpath);
}

// One scan of an image at a time reads through this buffer (none is nested); another
// would have a buffer of the host's.
static char imagebuffer[4096];
// Set by the scan that claims imagebuffer and cleared by that scan's closescan; without that call
// later image scans could not use the buffer.
static int imagebufferheld;

int openscan(drivescan &scan, const char *hostpath) {
    scan.dir = nullptr;
    // Only the pointer is kept, so the caller's string must stay unchanged until the scan is
    // closed.
    scan.hostpath = hostpath;
    scan.name = nullptr;
    scan.stated = 0;
    scan.pc64 = 0;
    scan.inimage = 0;
    scan.imagefailed = 0;
    char file[FULLPATH_BUFSIZE];
    uint64_t size = 0;
    int kind = pathimage(hostpath, file, size);
    if (kind == IMAGE_NONE) {
        scan.dir = opendrivedir(hostpath);
        return scan.dir != nullptr;
    }
    int own = !imagebufferheld;
    FILE *stream = openimage(scan.image.disk, kind, file, size, own ? imagebuffer : nullptr,
                             own ? sizeof imagebuffer : 0);
    if (stream && !imagediropen(scan.image)) {
        fclose(stream);
        stream = nullptr;
    }
    if (!stream) {
        // Only the log line is written: dirnotopened would replace the image's own status with one
        // made from errno.
        lognotopened(hostpath);
        return 0;
    }
    imagebufferheld |= own;
    // 2 marks the scan that holds imagebuffer, 1 one that reads through a buffer of the host's;
    // closescan tells them apart by this.
    scan.inimage = 1 + own;
    return 1;
}

static int statentry(drivescan &scan) {
    // Room for any host path and any host name: no entry is hidden by its length.
    char full[(int)HOSTPATH_BUFSIZE + (int)HOSTNAME_BUFSIZE];
    if (!hostjoin(full, sizeof full, scan.hostpath, scan.name)) return 0;
    if (hoststat(full, scan.status) != 0) return 0;
    scan.stated = 1;
    return 1;
}

// A PC64 file's record: the name of its header, the type its extension names, and the
// size of its data.
static void pc64record(drivescan &scan, direntry &record) {
    // Clearing first keeps the tail of a longer host name from showing behind a shorter header
    // name.
    memset(record.name, 0, sizeof record.name);
    for (int i = 0; i < 16 && scan.pc64name[i] && scan.pc64name[i] != 0xA0; i++)
        record.name[i] = scan.pc64name[i];
    memcpy(record.type, pc64type(scan.name), TYPE_MAX3);
    uint32_t size = 0;
    for (int i = 0; i < 4; i++) size |= (uint32_t)record.size[i] << (8 * i);
    // nextentry calls this while the size is still 0, where a plain subtraction would wrap round
    // to almost 4 GiB.
    size = size >= PC64_HEADER ? size - PC64_HEADER : 0;
    for (int i = 0; i < 4; i++) record.size[i] = (uint8_t)(size >> (8 * i));
}

int nextentry(drivescan &scan, direntry &record) {
    if (scan.inimage) {
        if (!imagedirnext(scan.image, record, scan.imagefailed)) return 0;
        scan.name = scan.image.name;
        scan.stated = 1;
        return 1;
    }
    int kind = HOSTKIND_UNKNOWN;
    while (const char *name = hostreaddir(scan.dir, &kind)) {
        // The longest name taken has 255 bytes, which with its terminator just fills the host
        // buffer of findentry.
        if (strlen(name) >= HOSTNAME_BUFSIZE) continue;
        scan.name = name;
        scan.stated = 0;
        if (kind == HOSTKIND_UNKNOWN || kind == HOSTKIND_LINK) {
            if (!statentry(scan)) continue;
            kind = scan.status.kind;
        }
        nameddirentry(name, kind, record);
        scan.pc64 = 0;
        if (kind == HOSTKIND_FILE && pc64type(name)) {
            char full[(int)HOSTPATH_BUFSIZE + (int)HOSTNAME_BUFSIZE];
            scan.pc64 =
                hostjoin(full, sizeof full, scan.hostpath, name) && pc64name(full, scan.pc64name);
            if (scan.pc64) pc64record(scan, record);
        }
        return 1;
    }
    return 0;
}

int completeentry(drivescan &scan, direntry &record, int stamp) {
    if (scan.inimage) return 1; // an image's record is whole from the start
    if (!scan.stated && !statentry(scan)) return 0;
    createdirentry(scan.name, scan.status, record, stamp);
    // Applied a second time because the real size, from which the header is taken off, is known
    // only now.
    if (scan.pc64) pc64record(scan, record);
    return 1;
}

int closescan(drivescan &scan) {
    if (scan.inimage) {
        fclose(scan.image.disk.stream);
        if (scan.inimage == 2) imagebufferheld = 0;
        scan.inimage = 0;
        return scan.imagefailed ? 1 : 0;
    }
    int result = hostclosedir(scan.dir);
    scan.dir = nullptr;
    return result;
}

int scanheader(drivescan &scan, diskheader &header) {
    return scan.inimage && imageheader(scan.image.disk, header);
}

int findentry(const char *hostpath, int (*accepted)(const direntry &record, const void *context),
              const void *context, direntry &record, char *host) {
    drivescan scan;
    if (!openscan(scan, hostpath)) return -1;
    int found = 0;
    // An entry that fails its status call or the second test leaves found at 0, so the search goes
    // on behind it.
    while (!found && nextentry(scan, record))
        found = accepted(record, context) && completeentry(scan, record, 0) &&
                accepted(record, context);
    // Copied before closescan, after which scan.name need not be valid.
    if (found) memcpy(host, scan.name, strlen(scan.name) + 1);
    // A result of -1 from closing a host directory does not change the answer; only a broken image
    // chain (1) does.
    if (closescan(scan) > 0 && !found) {
        // What was sought may lie beyond the break: not found is not known.
        lognotopened(hostpath);
        return -1;
    }
    return found;
}

int matchentryname(const direntry &record, const char *pattern) {
    // A name of 16 bytes fills the record's field with no room for a terminator, so matchname gets
    // a terminated copy.
    char name[NAME_MAX16 + 1];
    memcpy(name, record.name, NAME_MAX16);
    name[NAME_MAX16] = 0;
    return matchname(name, pattern);
}

int matchentrytype(const direntry &record, const char *pattern) {
    char type[TYPE_MAX3 + 1];
    memcpy(type, record.type, TYPE_MAX3);
    type[TYPE_MAX3] = 0;
    return matchname(type, pattern);
}
