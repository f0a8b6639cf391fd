// The directory entry record: a host entry's name, size, kind, permissions and time.
#include "channels/direntry.h"
#include "drive/names.h"
#include "frame/settings.h"
#include <cstring>
#include <ctime>

// Builds one fixed-size directory record from a host name and its stat result. createdirentry
// first fills in the defaults and permission bits, then lets entryname split the name into name
// and type, and the file kind comes last because it may overwrite the type, size or attributes set
// before it. Name bytes with a meaning in C64 file names become underscores before conversion to
// PETSCII.
static uint8_t namebyte(char c) {
    if (c == ':' || c == '=' || c == '*' || c == '?' || c == ',') c = '_';
    return topetscii[(uint8_t)c];
}

static uint8_t typebyte(char c) {
    if (c == '<' || c == ' ') c = '_';
    return namebyte(c);
}

static uint8_t closedkind(int kind) {
    return (uint8_t)(ATTR_CLOSED | kind);
}

static void packstamp(time_t mtime, uint8_t *stamp) {
    struct tm t;
    if (!localtime_r(&mtime, &t)) {
        memset(stamp, 0, 4);
        return;
    }
    unsigned month = (unsigned)t.tm_mon + 1;
    unsigned hour = (unsigned)t.tm_hour;
    // A signed remainder: years before 1980 keep the low bits of a negative number.
    int year = (t.tm_year + 1900 - 1980) % 100;
    // Month and hour are split across two bytes each: hour 23 (binary 10111) on day 5 puts 10 on
    // top of stamp[2] and makes stamp[3] 0xE5. The remainder turns a leap second, 60, into 0.
    stamp[0] = (uint8_t)(((month >> 2) & 3) << 6 | (t.tm_sec % 60));
    stamp[1] = (uint8_t)((month & 3) << 6 | t.tm_min);
    stamp[2] = (uint8_t)(((hour >> 3) & 3) << 6 | (year & 0x3F));
    stamp[3] = (uint8_t)((hour & 7) << 5 | (t.tm_mday & 0x1F));
}

// The entry-name rule, keeping in the record the bytes behind the split point as well.
static void entryname(const char *host, bool isdir, direntry &record) {
    if (host[0] == '.') record.flags = FLAG_HIDDEN;
    size_t split = 0;
    size_t len = 0;
    for (; host[len]; len++) {
        char c = host[len];
        if (c == ',' || (c == '.' && !isdir && !relaxfiletypes)) {
            // Runs at each separator, so the last one wins and a preset "PRG" is dropped: "a.b,s"
            // gives name "a.b" and type "s".
            memset(record.type, 0, sizeof record.type);
            split = len;
        }
        if (len < NAME_MAX16) record.name[len] = namebyte(c);
    }
    if (split == 0) return; // a leading "." or "," cuts nothing
    if (split < NAME_MAX16) record.name[split] = 0;
    for (size_t i = 0; i < TYPE_MAX3 && host[split + 1 + i]; i++)
        record.type[i] = typebyte(host[split + 1 + i]);
}

void createdirentry(const char *hostname, const struct stat &status, direntry &record) {
    packstamp(status.st_mtime, record.stamp);
    memset(record.name, 0, sizeof record.name);
    record.flags = 0;
    memset(record.reserved, 0, sizeof record.reserved);
    // With relaxed types a dot does not split, so "a.txt" keeps its whole name and stays PRG.
    if (relaxfiletypes)
        memcpy(record.type, "PRG", 3);
    else
        memset(record.type, 0, sizeof record.type);

    record.attr = ATTR_DELETABLE;
    if (status.st_mode & S_IRUSR) record.attr |= ATTR_READ;
    if (status.st_mode & S_IWUSR) record.attr |= ATTR_WRITE;
    if (status.st_mode & S_IXUSR) record.attr |= ATTR_EXEC;

    uint32_t size = (uint32_t)(uint64_t)status.st_size;
    for (int i = 0; i < 4; i++) record.size[i] = (uint8_t)(size >> (8 * i));

    bool isdir = S_ISDIR(status.st_mode);
    // entryname would hide both, as both begin with a dot; here ".." stays visible.
    if (strcmp(hostname, ".") == 0 || strcmp(hostname, "..") == 0) {
        memcpy(record.name, hostname, strlen(hostname));
        if (hostname[1] == 0) record.flags = FLAG_HIDDEN;
    } else {
        entryname(hostname, isdir, record);
    }

    if (isdir) {
        memcpy(record.type, "DIR", 3);
        record.attr |= closedkind(KIND_DIR);
        memset(record.size, 0, sizeof record.size);
    } else if (S_ISREG(status.st_mode)) {
        record.attr |= closedkind(KIND_FILE);
    } else if (S_ISLNK(status.st_mode)) {
        memcpy(record.type, "LNK", 3);
        record.attr |= closedkind(KIND_LNK);
    } else {
        memcpy(record.type, "DEL", 3);
        // Assigned, not or-ed: this clears the deletable and permission bits set above.
        record.attr = closedkind(KIND_DEL);
        memset(record.size, 0, sizeof record.size);
    }
}
