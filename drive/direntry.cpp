// The directory entry record: a host entry's name, size, kind, permissions and time.
#include "drive/direntry.h"
#include "drive/names.h"
#include "drive/petscii.h"
#include "runtime/settings.h"
#include <cstring>

static uint8_t namebyte(char c) {
    // These characters separate or act as wildcards in the names and patterns the C64 sends, so a
    // host name holding one shows '_' instead.
    if (c == ':' || c == '=' || c == '*' || c == '?' || c == ',') c = '_';
    // Without the cast, a host byte above 0x7F could index the table negatively where char is
    // signed.
    return topetscii[(uint8_t)c];
}

static uint8_t typebyte(char c) {
    if (c == '<' || c == ' ') c = '_';
    return namebyte(c);
}

static uint8_t closedkind(int kind) {
    return (uint8_t)(ATTR_CLOSED | kind);
}

// Month and hour are split over two bytes each. Month 11, day 5, 14:30:45 in 2024 packs as AD DE
// 6C C5: month bits 10 and 11 top bytes 0 and 1, hour bits 01 and 110 top bytes 2 and 3.
static void packstamp(int64_t mtime, uint8_t *stamp) {
    hostcalendar t;
    if (!hostlocaltime(mtime, t)) {
        memset(stamp, 0, 4);
        return;
    }
    unsigned month = (unsigned)t.month;
    unsigned hour = (unsigned)t.hour;
    // A signed remainder: years before 1980 keep the low bits of a negative number.
    int year = (t.year - 1980) % 100;
    stamp[0] = (uint8_t)(((month >> 2) & 3) << 6 | (t.second % 60));
    stamp[1] = (uint8_t)((month & 3) << 6 | t.minute);
    stamp[2] = (uint8_t)(((hour >> 3) & 3) << 6 | (year & 0x3F));
    stamp[3] = (uint8_t)((hour & 7) << 5 | (t.day & 0x1F));
}

// The entry-name rule, keeping in the record the bytes behind the split point as well. A
// file compressed on its own goes by the name without ".gz" (game.d64.gz is GAME, a D64).
static void entryname(const char *host, bool isdir, direntry &record) {
    if (host[0] == '.') record.flags = FLAG_HIDDEN;
    size_t end = strlen(host);
    if (!isdir && end > 3 && host[end - 3] == '.' && (host[end - 2] | 0x20) == 'g' &&
        (host[end - 1] | 0x20) == 'z')
        end -= 3;
    size_t split = 0;
    size_t len = 0;
    for (; len < end; len++) {
        char c = host[len];
        if (c == ',' || (c == '.' && !isdir && !relaxfiletypes)) {
            memset(record.type, 0, sizeof record.type);
            split = len;
        }
        if (len < NAME_MAX16) record.name[len] = namebyte(c);
    }
    if (split == 0) return; // a leading "." or "," cuts nothing
    if (split < NAME_MAX16) record.name[split] = 0;
    for (size_t i = 0; i < TYPE_MAX3 && split + 1 + i < end; i++)
        record.type[i] = typebyte(host[split + 1 + i]);
}

void nameddirentry(const char *hostname, int hostkind, direntry &record) {
    memset(record.stamp, 0, sizeof record.stamp);
    memset(record.name, 0, sizeof record.name);
    record.flags = 0;
    memset(record.reserved, 0, sizeof record.reserved);
    if (relaxfiletypes)
        memcpy(record.type, "PRG", 3);
    else
        memset(record.type, 0, sizeof record.type);
    record.attr = ATTR_DELETABLE;
    memset(record.size, 0, sizeof record.size);

    bool isdir = hostkind == HOSTKIND_DIR;
    // Kept from entryname, which would mark ".." hidden too.
    if (strcmp(hostname, ".") == 0 || strcmp(hostname, "..") == 0) {
        memcpy(record.name, hostname, strlen(hostname));
        if (hostname[1] == 0) record.flags = FLAG_HIDDEN;
    } else {
        entryname(hostname, isdir, record);
    }

    if (isdir) {
        // Set after entryname, so a type cut from a directory's name at a comma is overwritten.
        memcpy(record.type, "DIR", 3);
        record.attr |= closedkind(KIND_DIR);
    } else if (hostkind == HOSTKIND_FILE) {
        record.attr |= closedkind(KIND_FILE);
    } else if (hostkind == HOSTKIND_LINK) {
        memcpy(record.type, "LNK", 3);
        record.attr |= closedkind(KIND_LNK);
    } else {
        memcpy(record.type, "DEL", 3);
        // Assigned, not or-ed: this drops ATTR_DELETABLE, by which createdirentry and scratch pass
        // over the entry.
        record.attr = closedkind(KIND_DEL);
    }
}

void createdirentry(const char *hostname, const hoststatus &status, direntry &record, int stamp) {
    nameddirentry(hostname, status.kind, record);
    if (stamp) packstamp(status.mtime, record.stamp);
    // A DEL entry keeps neither permissions nor size; a directory keeps no size.
    if (!(record.attr & ATTR_DELETABLE)) return;
    if (status.perms & HOSTPERM_READ) record.attr |= ATTR_READ;
    if (status.perms & HOSTPERM_WRITE) record.attr |= ATTR_WRITE;
    if (status.perms & HOSTPERM_EXEC) record.attr |= ATTR_EXEC;
    if (entrykind(record) != KIND_DIR) {
        // Sizes of 4 GiB and more wrap: 4 GiB + 5 is stored as 5.
        uint32_t size = (uint32_t)status.size;
        for (int i = 0; i < 4; i++) record.size[i] = (uint8_t)(size >> (8 * i));
    }
}

int entrykind(const direntry &record) {
    // -1 rather than 0, because 0 is KIND_DEL.
    return (record.attr & ATTR_CLOSED) ? record.attr & ATTR_KIND : -1;
}

int entryunclosed(const direntry &record) {
    return !(record.attr & ATTR_CLOSED) && (record.attr & ATTR_KIND) == KIND_FILE;
}
