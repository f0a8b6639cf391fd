// Reading a host directory as direntry records, in the order the host lists it.
#include "drive/scan.h"
#include "drive/names.h"
#include "drive/path.h"
#include "drive/petscii.h"
#include "drive/status.h"
#include "drive/storage/kinds.h"
#include "runtime/log.h"
#include "runtime/settings.h"
#include <cstring>

// Walks one directory for the drive's lookups and listings, whatever storage it lies in. openscan
// picks the table of operations for the path's kind and keeps it in the drivescan, and the calls
// on an open scan go through that table. findentry runs the whole cycle of open, read, name, test,
// complete and close. The matchers at the end compare a record's name or type with a pattern, and
// can serve inside the accepted callbacks.
hostdir *opendrivedir(const char *hostpath) {
    hostdir *dir = hostopendir(hostpath[0] ? hostpath : ".");
    if (!dir) dirnotopened(hostpath);
    return dir;
}

static void lognotopened(const char *hostpath) {
    logprintf("Couldn't open the directory \"%s\".\n", logtext(hostpath).shown);
}

// The status comes first because it is made from errno, which the logging may change.
void dirnotopened(const char *hostpath) {
    errtochannel15(1);
    lognotopened(hostpath);
}

// Each field describing the current entry is reset, so a drivescan can be used again. Only the
// pointer to hostpath is kept: the text must outlive the scan. After a 0 there is nothing for the
// caller to close.
int openscan(drivescan &scan, const char *hostpath) {
    scan.dir = nullptr;
    scan.hostpath = hostpath;
    scan.name = nullptr;
    scan.stated = 0;
    scan.pc64 = SCANPC64_NONE;
    scan.headerread = 0;
    scan.keyed = 0;
    scan.dirkey = 0;
    scan.unclosed = 0;
    scan.ownbuffer = 0;
    scan.imagefailed = 0;
    storagepath where;
    scan.kind = &storagekindof(hostpath, where);
    if (scan.kind->diropen(scan, where)) return 1;
    lognotopened(hostpath);
    return 0;
}

int nextentry(drivescan &scan, direntry &record) {
    return scan.kind->dirnext(scan, record);
}

void entryname(drivescan &scan, direntry &record) {
    scan.kind->entryname(scan, record);
}

int completeentry(drivescan &scan, direntry &record, int stamp) {
    return scan.kind->dircomplete(scan, record, stamp);
}

int closescan(drivescan &scan) {
    return scan.kind->dirclose(scan);
}

int scanheader(drivescan &scan, diskheader &header) {
    return scan.kind->header(scan, header);
}

int disknamed(const drivescan &scan) {
    return scan.kind->disknamed(scan);
}

int acceptentry(const drivescan &scan, const direntry &record,
                int (*accepted)(const direntry &record, const void *context), const void *context) {
    return disknamed(scan) ? acceptdiskname(record, accepted, context) : accepted(record, context);
}

int acceptdiskname(const direntry &record,
                   int (*accepted)(const direntry &record, const void *context),
                   const void *context) {
    if (accepted(record, context)) return 1;
    direntry cut = record;
    // Cuts go from the last shifted space to the first, so the longest part is tried first:
    // AB{$A0}CD{$A0}E is tried as AB{$A0}CD, then as AB. Stopping above index 0 means a name is
    // never cut to nothing.
    for (int i = NAME_MAX16 - 1; i > 0; i--) {
        if (record.name[i] != PETSCII_SHIFTEDSPACE) continue;
        memset(cut.name + i, 0, (size_t)(NAME_MAX16 - i));
        if (accepted(cut, context)) return 1;
    }
    return 0;
}

int findentry(const char *hostpath, int (*accepted)(const direntry &record, const void *context),
              const void *context, direntry &record, char *host) {
    drivescan scan;
    if (!openscan(scan, hostpath)) return -1;
    int found = 0;
    while (!found && nextentry(scan, record)) {
        entryname(scan, record);
        // The first test spares unwanted entries the status call; the second sees what completing
        // changed.
        found = acceptentry(scan, record, accepted, context) && completeentry(scan, record, 0) &&
                acceptentry(scan, record, accepted, context);
    }
    // Copied before closescan, since the name is reached through the scan.
    if (found) memcpy(host, scan.name, strlen(scan.name) + 1);
    if (closescan(scan) > 0 && !found) {
        // What was sought may lie beyond the break: not found is not known.
        lognotopened(hostpath);
        return -1;
    }
    return found;
}

// With --ignore-case a name and a pattern meet with every letter unshifted, so that the
// host's capitals (the C64's shifted letters) answer to the letters a C64 types.
enum { FOLDED_MAX = 64 };

// Folding overwrites text, so callers pass a copy of their own. A host "A" is $C1 in PETSCII and
// folds to $41, the same byte as an unshifted letter.
static int matchtext(char *text, const char *pattern) {
    if (!ignorecase) return matchname(text, pattern);
    char folded[FOLDED_MAX + 1];
    size_t n = strlen(pattern);
    if (n > FOLDED_MAX) return matchname(text, pattern); // longer than any name the C64 sends
    for (size_t i = 0; i <= n; i++) folded[i] = (char)petsciiunshifted((uint8_t)pattern[i]);
    for (char *p = text; *p; p++) *p = (char)petsciiunshifted((uint8_t)*p);
    return matchname(text, folded);
}

int matchentryname(const direntry &record, const char *pattern) {
    char name[NAME_MAX16 + 1];
    // A name of 16 bytes fills the field with no terminator, hence the extra byte.
    memcpy(name, record.name, NAME_MAX16);
    name[NAME_MAX16] = 0;
    return matchtext(name, pattern);
}

int matchentrytype(const direntry &record, const char *pattern) {
    char type[TYPE_MAX3 + 1];
    memcpy(type, record.type, TYPE_MAX3);
    type[TYPE_MAX3] = 0;
    return matchtext(type, pattern);
}
