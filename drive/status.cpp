// The drive status message in channel 15's slot, and the one translation of errno.
#include "drive/status.h"
#include "drive/statuscodes.h"
#include "runtime/channeltable.h"
#include "runtime/version.h"
#include <cerrno>
#include <cstdio>

// Every status code with its text. Codes 23 and 72 have a second text, for a value other
// than 0; a code without a row is shown as "UNKNOWN ERROR".
static const struct {
    unsigned code;
    const char *text;
    const char *textwithvalue;
} statustexts[] = {
    {STATUS_OK, "OK", nullptr},
    {STATUS_SCRATCHED, "FILES SCRATCHED", nullptr},
    {STATUS_PARTITION, "PARTITION SELECTED", nullptr},
    {STATUS_READERROR, "READ ERROR", "CRC ERROR"},
    {STATUS_WRITEPROTECT, "WRITE PROTECT ON", nullptr},
    {STATUS_ACCESSDENIED, "ACCESS DENIED", nullptr},
    {STATUS_SYNTAX, "SYNTAX ERROR", nullptr},
    {STATUS_UNKNOWNCMD, "UNKNOWN COMMAND", nullptr},
    {STATUS_SYNTAXCHAR, "SYNTAX ERROR", nullptr},
    {STATUS_SYNTAXEMPTY, "SYNTAX ERROR", nullptr},
    {STATUS_PATHNOTFOUND, "PATH NOT FOUND", nullptr},
    {STATUS_TOOLARGE, "FILE TOO LARGE", nullptr},
    {STATUS_WRITEFILEOPEN, "WRITE FILE OPEN", nullptr},
    {STATUS_FILENOTOPEN, "FILE NOT OPEN", nullptr},
    {STATUS_NOTFOUND, "FILE NOT FOUND", nullptr},
    {STATUS_EXISTS, "FILE EXISTS", nullptr},
    {STATUS_TYPEMISMATCH, "FILE TYPE MISMATCH", nullptr},
    {STATUS_ILLEGALTS, "ILLEGAL TRACK OR SECTOR", nullptr},
    {STATUS_NOCHANNEL, "NO CHANNEL", nullptr},
    {STATUS_DIRERROR, "DIR ERROR", nullptr},
    {STATUS_FULL, "PARTITION FULL", "DISK FULL"},
    {STATUS_IDENTIFY, "TAMARIN " TAMARIND_VERSION " FERLIN", nullptr},
};

// The host errors the drive names; any other goes as code 80 with its number as value.
static const struct {
    int error;
    unsigned code;
} errorcodes[] = {
    {EPERM, STATUS_ACCESSDENIED},  {EACCES, STATUS_ACCESSDENIED}, {ENOENT, STATUS_NOTFOUND},
    {ENOTDIR, STATUS_NOTFOUND},    {EISDIR, STATUS_NOTFOUND},     {EIO, STATUS_READERROR},
    {EEXIST, STATUS_EXISTS},       {ENOSPC, STATUS_FULL},         {EROFS, STATUS_WRITEPROTECT},
    {ENOTEMPTY, STATUS_SCRATCHED},
};

static const char *statustext(unsigned code, int value) {
    for (const auto &row : statustexts)
        if (row.code == code) return value && row.textwithvalue ? row.textwithvalue : row.text;
    return "UNKNOWN ERROR";
}

static unsigned writes;
static unsigned lastcode;

static void setstatus(unsigned code, int value, int second) {
    writes++;
    lastcode = code;
    // The values of codes 23 and 72 only pick between their two texts.
    int shown = code == STATUS_READERROR || code == STATUS_FULL ? 0 : value;
    char *slot = (char *)buffer[CHANNEL_STATUS];
    int n = snprintf(slot, CHANNEL_BUFSIZE, "%02u, %s,%03d,%03d,000,000\r", code,
                     statustext(code, value), shown, second);
    if (n < 0) n = 0;
    buffbytes[CHANNEL_STATUS] = (uint16_t)n;
    buffp[CHANNEL_STATUS] = 0;
}

void seterror(unsigned code, int value) {
    setstatus(code, value, 0);
}

void seterrorat(unsigned code, int track, int sector) {
    setstatus(code, track, sector);
}

void errtochannel15(int result) {
    if (result == 0) {
        seterror(STATUS_OK, 0);
        return;
    }
    int e = errno;
    for (const auto &row : errorcodes)
        if (row.error == e) {
            seterror(row.code, 0);
            return;
        }
    seterror(STATUS_UNKNOWNERROR, e);
}

unsigned statuswrites() {
    return writes;
}

int statusfailed() {
    return lastcode >= 20 && lastcode != STATUS_IDENTIFY;
}

void statusmessage(char *out, int size) {
    int i = 0;
    for (; i < size - 1 && i < buffbytes[CHANNEL_STATUS] && buffer[CHANNEL_STATUS][i] != 0x0D; i++)
        out[i] = (char)buffer[CHANNEL_STATUS][i];
    out[i] = 0;
}
