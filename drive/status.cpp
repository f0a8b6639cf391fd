// The drive status message in channel 15's slot, and the one translation of errno.
#include "drive/status.h"
#include "drive/statuscodes.h"
#include "runtime/channels.h"
#include "runtime/version.h"
#include <cerrno>
#include <cstdio>

static const char *statustext(unsigned code, int value) {
    switch (code) {
    case STATUS_OK: return "OK";
    case STATUS_SCRATCHED: return "FILES SCRATCHED";
    case STATUS_PARTITION: return "PARTITION SELECTED";
    case STATUS_READERROR: return value ? "CRC ERROR" : "READ ERROR";
    case STATUS_WRITEPROTECT: return "WRITE PROTECT ON";
    case STATUS_ACCESSDENIED: return "ACCESS DENIED";
    case STATUS_SYNTAX:
    case STATUS_SYNTAXCHAR:
    case STATUS_SYNTAXEMPTY: return "SYNTAX ERROR";
    case STATUS_UNKNOWNCMD: return "UNKNOWN COMMAND";
    case STATUS_PATHNOTFOUND: return "PATH NOT FOUND";
    case STATUS_NOTFOUND: return "FILE NOT FOUND";
    case STATUS_EXISTS: return "FILE EXISTS";
    case STATUS_FULL: return "PARTITION FULL";
    case STATUS_IDENTIFY: return "TAMARIN " TAMARIND_VERSION " FERLIN";
    default: return "UNKNOWN ERROR";
    }
}

void seterror(unsigned code, int value) {
    // Code 23's value only picks between its two texts.
    int shown = code == STATUS_READERROR ? 0 : value;
    char *slot = (char *)buffer[CHANNEL_STATUS];
    int n = snprintf(slot, CHANNEL_BUFSIZE, "%02u, %s,%03d,000,000,000\r", code,
                     statustext(code, value), shown);
    if (n < 0) n = 0;
    buffbytes[CHANNEL_STATUS] = (uint16_t)n;
    buffp[CHANNEL_STATUS] = 0;
}

void errtochannel15(int result) {
    if (result == 0) {
        seterror(STATUS_OK, 0);
        return;
    }
    int e = errno;
    switch (e) {
    case EPERM:
    case EACCES: seterror(STATUS_ACCESSDENIED, 0); break;
    case ENOENT:
    case ENOTDIR:
    case EISDIR: seterror(STATUS_NOTFOUND, 0); break;
    case EIO: seterror(STATUS_READERROR, 0); break;
    case EEXIST: seterror(STATUS_EXISTS, 0); break;
    case ENOSPC: seterror(STATUS_FULL, 0); break;
    case EROFS: seterror(STATUS_WRITEPROTECT, 0); break;
    case ENOTEMPTY: seterror(STATUS_SCRATCHED, 0); break;
    default: seterror(STATUS_UNKNOWNERROR, e); break;
    }
}
