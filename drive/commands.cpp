// The DOS commands of channel 15: directories, scratch, partition, reset, initialize,
// validate.
#include "drive/commands.h"
#include "drive/names.h"
#include "drive/path.h"
#include "drive/petscii.h"
#include "drive/scan.h"
#include "drive/status.h"
#include "drive/statuscodes.h"
#include "drive/storage.h"
#include "drive/storage/kinds.h"
#include "drive/swap.h"
#include "host/host.h"
#include "runtime/log.h"
#include "runtime/settings.h"
#include <cstring>

// An entry's host name, or the name that scratch sought with its ",type".
constexpr int SOUGHT_BUFSIZE = (int)HOSTNAME_BUFSIZE + (int)TYPE_MAX3 + 1;
// A CD's path as the C64 sent it, longer than any command text.
enum { SWAPPATH_BUFSIZE = 512 };

static int swaplistnamed(const direntry &record, const void *pattern) {
    return swaplistentry(record) && matchentryname(record, (const char *)pattern);
}

// CD to a swap list (a host file, not in an image) enters its first image. 1 when path
// names one, whether or not an image could be entered (the status says).
static int do_chdirlist(const char *argument) {
    char path[SWAPPATH_BUFSIZE], folder[HOSTPATH_BUFSIZE];
    if (strlen(argument) >= sizeof path) return 0;
    strcpy(path, argument);
    if (!resolv_path(path, folder, 0) || !path[0]) return 0;
    storagepath where;
    if (&storagekindof(folder, where) != &hostdirkind) return 0;
    char pattern[NAME_MAX16 + 1], type[TYPE_MAX3 + 1], extra;
    uint8_t state;
    convertfilename(path, '/', &state, pattern, type, &extra);
    direntry record;
    char host[HOSTNAME_BUFSIZE];
    if (findentry(folder, swaplistnamed, pattern, record, host) <= 0) return 0;
    logprintf("Swap list \"%s%s\".\n", logtext(folder).shown, logtext(host).shown);
    swapenter(folder, host);
    return 1;
}

static void do_chdir(char *argument) {
    char hostpath[HOSTPATH_BUFSIZE];
    char asked[SWAPPATH_BUFSIZE];
    // resolv_path rewrites argument; a path too long for the copy names no list
    int copied = snprintf(asked, sizeof asked, "%s", argument) < (int)sizeof asked;
    if (resolv_path(argument, hostpath, 1)) {
        logprintf("Chdir to \"%s\".\n", logtext(hostpath).shown);
        swapleave();
        drivechdir(hostpath);
    } else if (copied && do_chdirlist(asked)) {
        return;
    } else {
        seterror(STATUS_PATHNOTFOUND, 0);
        logprintf("No such directory called \"%s\".\n", logtext(hostpath).shown);
    }
}

static bool haswildcards(const char *name) {
    return strpbrk(name, "*?:=") != nullptr;
}

static int samedirectory(const direntry &record, const void *name) {
    return entrykind(record) == KIND_DIR && matchentryname(record, (const char *)name);
}

static void do_mkdir(char *text) {
    char hostpath[HOSTPATH_BUFSIZE] = "";
    char full[FULLPATH_BUFSIZE];
    storagepath where;
    const char *shown = hostpath;
    if (!strchr(text, ':')) {
        seterror(STATUS_SYNTAX, 0);
    } else if (!resolv_path(text, hostpath, 0)) {
        seterror(STATUS_PATHNOTFOUND, 0);
    } else {
        char type[TYPE_MAX3 + 1], extra;
        uint8_t state;
        convertfilename(text, ',', &state, text, type, &extra);
        direntry record;
        char host[HOSTNAME_BUFSIZE];
        int found = findentry(hostpath, samedirectory, text, record, host);
        if (found < 0) return;
        if (!found) hostname(text, nullptr, host, sizeof host);
        if (!hostjoin(full, sizeof full, hostpath, host)) {
            errtochannel15(1);
        } else {
            shown = full;
            if (found)
                seterror(STATUS_EXISTS, 0);
            else if (haswildcards(host))
                seterror(STATUS_SYNTAXCHAR, 0);
            else
                storagekindof(hostpath, where).mkdir(where, full);
        }
    }
    if (!text[0]) seterror(STATUS_SYNTAXEMPTY, 0);
    logprintf("Mkdir \"%s\".\n", logtext(shown).shown);
}

struct scratchtarget {
    int directory;
    const char *pattern;
    const char *filter;
    const char *hostpath; // where an image's entries are scratched
};

static int deletable(const direntry &record, const void *context) {
    const scratchtarget &t = *(const scratchtarget *)context;
    if (!(record.attr & ATTR_DELETABLE)) return 0;
    if (t.directory) {
        if (entrykind(record) != KIND_DIR) return 0;
    } else {
        if (entrykind(record) == KIND_DIR || !matchentrytype(record, t.filter)) return 0;
    }
    return matchentryname(record, t.pattern);
}

static int scratchable(const direntry &record, const void *context) {
    return acceptdiskname(record, deletable, context);
}

static void logscratch(const char *hostpath, const char *host) {
    char full[FULLPATH_BUFSIZE];
    logprintf("Rm \"%s\"\n",
              logtext(hostjoin(full, sizeof full, hostpath, host) ? full : hostpath).shown);
}

static void scratched(const char *name, const void *context) {
    logscratch(((const scratchtarget *)context)->hostpath, name);
}

// Scratch as a drive does: every entry that fits, for each name of a list (S:A*,B=S), all
// of them counted in the status. The names are those after the path.
static void scratchall(char *text, const storagepath &where) {
    const char *hostpath = where.hostpath;
    int total = 0, named = 0, failed = 0;
    for (char *name = text;;) {
        char *comma = strchr(name, ',');
        if (comma) *comma = 0;
        char type[TYPE_MAX3 + 1], extra;
        uint8_t state;
        convertfilename(name, '=', &state, name, type, &extra);
        expandfilter(type);
        if (!type[0]) strcpy(type, "*");
        int count = 0;
        if (name[0] && !failed) {
            named = 1;
            scratchtarget target{0, name, type, hostpath};
            count = where.kind->scratch(where, scratchcalls{scratchable, scratched, &target});
            if (count < 0)
                failed = 1;
            else
                total += count;
        }
        // A name that took nothing is logged as what was sought, named as a host file.
        if (count <= 0) {
            char host[SOUGHT_BUFSIZE];
            hostname(name, type, host, sizeof host);
            logscratch(hostpath, host);
        }
        if (!comma) break;
        name = comma + 1;
    }
    if (!failed) seterror(STATUS_SCRATCHED, total);
    if (!named) seterror(STATUS_SYNTAXEMPTY, 0);
}

static void do_scratch(char *text, int directory) {
    char hostpath[HOSTPATH_BUFSIZE] = "";
    char full[FULLPATH_BUFSIZE];
    char type[TYPE_MAX3 + 1] = "";
    char host[SOUGHT_BUFSIZE];
    storagepath where;
    int found = 0;
    if (!strchr(text, ':')) {
        seterror(STATUS_SYNTAX, 0);
    } else if (!resolv_path(text, hostpath, 0)) {
        seterror(STATUS_PATHNOTFOUND, 0);
    } else if (storagekindof(hostpath, where).scratch && !directory) {
        scratchall(text, where);
        return;
    } else {
        char extra;
        uint8_t state;
        convertfilename(text, '=', &state, text, type, &extra);
        expandfilter(type);
        if (!type[0]) strcpy(type, "*");
        direntry record;
        // Only the first fitting entry goes, however many the pattern fits.
        scratchtarget target{directory, text, type, hostpath};
        found = findentry(hostpath, deletable, &target, record, host);
        if (found < 0) return;
        if (!found) seterror(STATUS_SCRATCHED, 0);
    }
    const char *shown = hostpath;
    if (found) {
        if (!hostjoin(full, sizeof full, hostpath, host)) {
            errtochannel15(1);
        } else {
            shown = full;
            if (directory)
                where.kind->rmdir(where, full);
            else
                where.kind->unlink(where, host, full);
        }
    } else {
        // The log shows what was sought, named as a host file would be.
        hostname(text, directory ? nullptr : type, host, sizeof host);
        if (hostjoin(full, sizeof full, hostpath, host)) shown = full;
    }
    if (!text[0]) seterror(STATUS_SYNTAXEMPTY, 0);
    logprintf(directory ? "Rmdir \"%s\"\n" : "Rm \"%s\"\n", logtext(shown).shown);
}

static void do_chdirto(char *text) {
    text[2] = ':'; // "CD/" names the same path as "CD:"
    do_chdir(text + 2);
}

static void do_rmdir(char *text) {
    do_scratch(text, 1);
}

static void do_rm(char *text) {
    do_scratch(text, 0);
}

static void do_chdirup(char *) {
    swapleave();
    driveparent();
    logprintf("Chdir \"..\"\n");
}

static void do_partition(char *text) {
    // There is the one partition 1, whichever was asked for.
    seterror(STATUS_PARTITION, 1);
    logprintf("Change to partition %d\n", (int)(int8_t)text[2]);
}

static void do_identify(char *) {
    seterror(STATUS_IDENTIFY, 0);
    logprintf("Identify device\n");
}

static void do_initialize(char *) {
    seterror(STATUS_OK, 0);
    logprintf("Initialize\n");
}

static int writeprotected();

// Inside a disk image the BAM is made anew from the directory; elsewhere there is nothing
// to validate.
static void do_validate(char *) {
    if (!currentimage()[0]) {
        seterror(STATUS_OK, 0);
    } else {
        if (writeprotected()) return;
        storagevalidate();
    }
    logprintf("Validate\n");
}

// "S-" is not a scratch; "U" resets with any letter whose low four bits are 9 or 10.
static int notdash(uint8_t next) {
    return next != '-';
}

static int resetletter(uint8_t next) {
    return (next & 0x0F) == 9 || (next & 0x0F) == 10;
}

enum { LOOKS = 0, CHANGES = 1 };

// The commands by the bytes they begin with, tried in this order; the first whose prefix
// fits, and whose test of the byte after it (where there is one) passes, runs with the
// whole text. A read-only drive refuses those that change the tree before they look.
static const struct {
    char prefix[4];
    int (*next)(uint8_t byte);
    void (*run)(char *text);
    int changes;
} doscommands[] = {
    {"CD:", nullptr, do_chdirto, LOOKS},
    {"CD/", nullptr, do_chdirto, LOOKS},
    {"MD", nullptr, do_mkdir, CHANGES},
    {"RD", nullptr, do_rmdir, CHANGES},
    {"S", notdash, do_rm, CHANGES},
    {{'C', 'D', (char)PETSCII_LEFTARROW}, nullptr, do_chdirup, LOOKS},
    {{'C', (char)PETSCII_SHIFTED_P}, nullptr, do_partition, LOOKS},
    {"U", resetletter, do_identify, LOOKS},
    {"I", nullptr, do_initialize, LOOKS},
    {"V", nullptr, do_validate, LOOKS},
};

static int writeprotected() {
    if (!readonlydrive) return 0;
    seterror(STATUS_WRITEPROTECT, 0);
    logprintf("Write protect on.\n");
    return 1;
}

void commandchannel(char *text) {
    if (!text[0]) {
        logprintf("\n");
        return;
    }
    for (const auto &command : doscommands) {
        size_t n = strlen(command.prefix);
        if (strncmp(text, command.prefix, n) != 0) continue;
        if (command.next && !command.next((uint8_t)text[n])) continue;
        if (command.changes && writeprotected()) return;
        command.run(text);
        return;
    }
    seterror(STATUS_UNKNOWNCMD, 0); // no log line: an open's log text stays open
}
