// Reading a host directory the way the drive sees it: entry by entry as direntry records.
#pragma once
#include "channels/direntry.h"
#include <dirent.h>

enum { HOSTNAME_BUFSIZE = 256 };

// Opens the host directory hostpath ("." when it is empty). On failure reports the host
// error as drive status, logs "Couldn't open the directory ..." and returns nullptr.
DIR *opendrivedir(const char *hostpath);
// The same report for a directory that does not open, the reason being in errno.
void dirnotopened(const char *hostpath);

// Reads on to the next entry of dir (opened on hostpath) whose status the host reports,
// fills record and copies its host name into host (HOSTNAME_BUFSIZE bytes). Entries whose
// status fails are skipped. Returns 0 at the end of the directory.
int nextdirentry(DIR *dir, const char *hostpath, direntry &record, char *host);

// matchname on the record's name cut to 16 bytes, and on its type text cut to 3 bytes.
int matchentryname(const direntry &record, const char *pattern);
int matchentrytype(const direntry &record, const char *pattern);
