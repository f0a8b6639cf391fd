// The DOS commands of channel 15: directories, scratch, partition, reset, initialize.
#include "drive/commands.h"
#include "drive/drivelog.h"
#include "drive/names.h"
#include "drive/path.h"
#include "drive/scan.h"
#include "drive/status.h"
#include "drive/statuscodes.h"
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

enum { PETSCII_LEFTARROW = 0x5F, PETSCII_SHIFTED_P = 0xD0 };
// An entry's host name, or the name that scratch sought with its ",type".
constexpr int SOUGHT_BUFSIZE = (int)HOSTNAME_BUFSIZE + (int)TYPE_MAX3 + 1;

static void do_chdir(char *argument) {
    char hostpath[HOSTPATH_BUFSIZE];
    if (resolv_path(argument, hostpath, 1)) {
        drivelog("Chdir to \"%s\".\n", hostpath);
        errtochannel15(chdir(hostpath));
    } else {
        seterror(STATUS_PATHNOTFOUND, 0);
        drivelog("No such directory called \"%s\".\n", hostpath);
    }
}

static bool haswildcards(const char *name) {
    return strpbrk(name, "*?:=") != nullptr;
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
        DIR *dir = opendrivedir(hostpath);
        if (!dir) return;
        direntry record;
        char host[HOSTNAME_BUFSIZE];
        int found = 0;
        while (!found && nextdirentry(dir, hostpath, record, host))
            found = (record.attr & ATTR_KIND) == KIND_DIR && matchentryname(record, text);
        closedir(dir);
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
                errtochannel15(mkdir(full, 0777));
        }
    }
    if (!text[0]) seterror(STATUS_SYNTAXEMPTY, 0);
    drivelog("Mkdir \"%s\".\n", shown);
}

static bool deletable(const direntry &record, int directory, const char *pattern,
                      const char *filter) {
    if (!(record.attr & ATTR_DELETABLE)) return false;
    if (directory) {
        if ((record.attr & 0x87) != 0x83) return false;
    } else {
        if ((record.attr & ATTR_KIND) == KIND_DIR || !matchentrytype(record, filter)) return false;
    }
    return matchentryname(record, pattern);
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
        DIR *dir = opendrivedir(hostpath);
        if (!dir) return;
        direntry record;
        // Only the first fitting entry goes, however many the pattern fits.
        while (!found && nextdirentry(dir, hostpath, record, host))
            found = deletable(record, directory, text, type);
        closedir(dir);
        if (!found) seterror(STATUS_SCRATCHED, 0);
    }
    const char *shown = hostpath;
    if (found) {
        if (!hostjoin(full, sizeof full, hostpath, host)) {
            errtochannel15(1);
        } else {
            shown = full;
            errtochannel15(directory ? rmdir(full) : unlink(full));
        }
    } else {
        // The log shows what was sought, named as a host file would be.
        hostname(text, directory ? nullptr : type, host, sizeof host);
        if (hostjoin(full, sizeof full, hostpath, host)) shown = full;
    }
    if (!text[0]) seterror(STATUS_SYNTAXEMPTY, 0);
    drivelog(directory ? "Rmdir \"%s\"\n" : "Rm \"%s\"\n", shown);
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
        errtochannel15(chdir(".."));
        drivelog("Chdir \"..\"\n");
    } else if (t[0] == 'C' && t[1] == PETSCII_SHIFTED_P) {
        // There is the one partition 1, whichever was asked for.
        seterror(STATUS_PARTITION, 1);
        drivelog("Change to partition %d\n", (int)(int8_t)t[2]);
    } else if (t[0] == 'U' && ((t[1] & 0x0F) == 9 || (t[1] & 0x0F) == 10)) {
        seterror(STATUS_IDENTIFY, 0);
        drivelog("Identify device\n");
    } else if (t[0] == 'I') {
        seterror(STATUS_OK, 0);
        drivelog("Initialize\n");
    } else if (t[0] == 'V') {
        seterror(STATUS_OK, 0);
        drivelog("Validate\n");
    } else if (t[0]) {
        seterror(STATUS_UNKNOWNCMD, 0); // no log line: an open's log text stays open
    } else {
        drivelog("\n");
    }
}
