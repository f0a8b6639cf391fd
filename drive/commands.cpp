// The DOS commands of channel 15: directories, scratch, partition, reset, initialize.
#include "drive/commands.h"
#include "drive/names.h"
#include "drive/path.h"
#include "drive/scan.h"
#include "drive/status.h"
#include "drive/statuscodes.h"
#include "host/host.h"
#include "runtime/log.h"
#include <cstring>

enum { PETSCII_LEFTARROW = 0x5F, PETSCII_SHIFTED_P = 0xD0 };
// An entry's host name, or the name that scratch sought with its ",type".
constexpr int SOUGHT_BUFSIZE = (int)HOSTNAME_BUFSIZE + (int)TYPE_MAX3 + 1;

static void do_chdir(char *argument) {
    char hostpath[HOSTPATH_BUFSIZE];
    if (resolv_path(argument, hostpath, 1)) {
        logprintf("Chdir to \"%s\".\n", hostpath);
        errtochannel15(hostchdir(hostpath));
    } else {
        seterror(STATUS_PATHNOTFOUND, 0);
        logprintf("No such directory called \"%s\".\n", hostpath);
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
                errtochannel15(hostmkdir(full));
        }
    }
    if (!text[0]) seterror(STATUS_SYNTAXEMPTY, 0);
    logprintf("Mkdir \"%s\".\n", shown);
}

struct scratchtarget {
    int directory;
    const char *pattern;
    const char *filter;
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

static void do_scratch(char *text, int directory) {
    char hostpath[HOSTPATH_BUFSIZE] = "";
    char full[FULLPATH_BUFSIZE];
    char type[TYPE_MAX3 + 1] = "";
    char host[SOUGHT_BUFSIZE];
    int found = 0;
    if (!strchr(text, ':')) {
        seterror(STATUS_SYNTAX, 0);
    } else if (!resolv_path(text, hostpath, 0)) {
        seterror(STATUS_PATHNOTFOUND, 0);
    } else {
        char extra;
        uint8_t state;
        convertfilename(text, '=', &state, text, type, &extra);
        if (!type[0]) strcpy(type, "*");
        direntry record;
        // Only the first fitting entry goes, however many the pattern fits.
        scratchtarget target{directory, text, type};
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
            errtochannel15(directory ? hostrmdir(full) : hostunlink(full));
        }
    } else {
        // The log shows what was sought, named as a host file would be.
        hostname(text, directory ? nullptr : type, host, sizeof host);
        if (hostjoin(full, sizeof full, hostpath, host)) shown = full;
    }
    if (!text[0]) seterror(STATUS_SYNTAXEMPTY, 0);
    logprintf(directory ? "Rmdir \"%s\"\n" : "Rm \"%s\"\n", shown);
}

void commandchannel(char *text) {
    const uint8_t *t = (const uint8_t *)text;
    if (t[0] == 'C' && t[1] == 'D' && (t[2] == ':' || t[2] == '/')) {
        text[2] = ':';
        do_chdir(text + 2);
    } else if (t[0] == 'M' && t[1] == 'D') {
        do_mkdir(text);
    } else if (t[0] == 'R' && t[1] == 'D') {
        do_scratch(text, 1);
    } else if (t[0] == 'S' && t[1] != '-') {
        do_scratch(text, 0);
    } else if (t[0] == 'C' && t[1] == 'D' && t[2] == PETSCII_LEFTARROW) {
        errtochannel15(hostchdir(".."));
        logprintf("Chdir \"..\"\n");
    } else if (t[0] == 'C' && t[1] == PETSCII_SHIFTED_P) {
        // There is the one partition 1, whichever was asked for.
        seterror(STATUS_PARTITION, 1);
        logprintf("Change to partition %d\n", (int)(int8_t)t[2]);
    } else if (t[0] == 'U' && ((t[1] & 0x0F) == 9 || (t[1] & 0x0F) == 10)) {
        seterror(STATUS_IDENTIFY, 0);
        logprintf("Identify device\n");
    } else if (t[0] == 'I') {
        seterror(STATUS_OK, 0);
        logprintf("Initialize\n");
    } else if (t[0] == 'V') {
        seterror(STATUS_OK, 0);
        logprintf("Validate\n");
    } else if (t[0]) {
        seterror(STATUS_UNKNOWNCMD, 0); // no log line: an open's log text stays open
    } else {
        logprintf("\n");
    }
}
