// Reading a host directory the way the drive sees it: entry by entry as direntry records.
#pragma once
#include "drive/direntry.h"
#include "host/host.h"

enum { HOSTNAME_BUFSIZE = 256 };

// Opens the host directory hostpath ("." when it is empty). On failure reports the host
// error as drive status, logs "Couldn't open the directory ..." and returns nullptr.
hostdir *opendrivedir(const char *hostpath);
// The same report for a directory that does not open, the reason being in errno.
void dirnotopened(const char *hostpath);

// Reads on to the next entry of dir (opened on hostpath) whose status the host reports,
// fills record and copies its host name into host (HOSTNAME_BUFSIZE bytes). Entries whose
// status fails are skipped. Returns 0 at the end of the directory.
int nextdirentry(hostdir *dir, const char *hostpath, direntry &record, char *host);

// The lookup every request and command makes: opens hostpath and reads it in host order
// up to the first entry that accepted(record, context) takes, leaving it in record and its
// host name in host (HOSTNAME_BUFSIZE bytes). Returns 1 when found, 0 when no entry fits,
// -1 when the directory does not open (reported as opendrivedir does).
int findentry(const char *hostpath, int (*accepted)(const direntry &record, const void *context),
              const void *context, direntry &record, char *host);

// matchname on the record's name cut to 16 bytes, and on its type text cut to 3 bytes.
int matchentryname(const direntry &record, const char *pattern);
int matchentrytype(const direntry &record, const char *pattern);
