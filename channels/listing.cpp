// The directory listings: the BASIC listing, the partition listing, the record listing.
#include "channels/listing.h"
#include "drive/direntry.h"
#include "drive/names.h"
#include "drive/path.h"
#include "drive/petscii.h"
#include "drive/scan.h"
#include "drive/status.h"
#include "drive/statuscodes.h"
#include "runtime/channeltable.h"
#include "runtime/log.h"

#include <cerrno>
#include <cstring>

enum { LIST_LINE = 32, LIST_MAXBLOCKS = 65535, LIST_RECORDMARK = 0x49 };
enum { REPLY_LISTED = 0, REPLY_NODIR = 2, REPLY_NOTHERE = 6 };
// buffbytes is 16 bits wide: a listing holds at most 65535 bytes.
enum { LIST_LIMIT = 65535 };

static const uint8_t basicheader[LIST_LINE] = {
    0x01, 0x04, 0x01, 0x01, 0x01, 0x00, 0x12, '"', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
    ' ',  ' ',  ' ',  ' ',  ' ',  ' ',  ' ',  ' ', '"', ' ', 'W', 'I', 'N', '3', '2', 0x00};
static const uint8_t partitionlisting[3 * LIST_LINE] = {
    0x01, 0x04, 0x01, 0x01, 0xFF, 0x00, 0x12, '"', ' ', ' ', ' ', ' ', ' ', ' ',  ' ',  ' ',
    ' ',  ' ',  ' ',  ' ',  ' ',  ' ',  ' ',  ' ', '"', ' ', 'L', 'I', 'N', 'U',  'X',  0x00,
    0x01, 0x01, 0x01, 0x00, ' ',  ' ',  ' ',  '"', 'P', 'A', 'R', 'T', 'I', 'T',  'I',  'O',
    'N',  ' ',  '1',  '"',  ' ',  ' ',  ' ',  ' ', ' ', ' ', 'N', 'E', 'T', ' ',  ' ',  0x00,
    0x01, 0x01, 0x01, 0x00, 'P',  'A',  'R',  'T', 'I', 'T', 'I', 'O', 'N', 'S',  '.',  ' ',
    ' ',  ' ',  ' ',  ' ',  ' ',  ' ',  ' ',  ' ', ' ', ' ', ' ', ' ', ' ', 0x00, 0x00, 0x00};

// What a listing takes: the name pattern and the type filter after the path.
struct listmatch {
    char pattern[NAME_MAX16 + 1];
    char filter[TYPE_MAX3 + 1];
};

static void append(int channel, const void *bytes, unsigned count) {
    memcpy(&buffer[channel][buffbytes[channel]], bytes, count);
    buffbytes[channel] = (uint16_t)(buffbytes[channel] + count);
}

static int fits(int channel, unsigned count) {
    return buffbytes[channel] + count <= LIST_LIMIT;
}

static unsigned blockcount(const direntry &record) {
    uint64_t size = record.size[0] | (uint32_t)record.size[1] << 8 |
                    (uint32_t)record.size[2] << 16 | (uint32_t)record.size[3] << 24;
    uint64_t blocks = (size + 255) / 256;
    return blocks > LIST_MAXBLOCKS ? (unsigned)LIST_MAXBLOCKS : (unsigned)blocks;
}

// A disk's own name (disknamed) is quoted up to its first shifted space, the rest shown
// behind the quote, as a drive lists "GAME",8,1.
static void entryline(const direntry &record, unsigned blocks, int diskname, uint8_t *line) {
    memset(line, ' ', LIST_LINE);
    line[0] = 0x01;
    line[1] = 0x01;
    line[2] = (uint8_t)(blocks & 0xFF);
    line[3] = (uint8_t)(blocks >> 8);
    line[31] = 0x00;
    int c = 7 - (blocks >= 10) - (blocks >= 100) - (blocks >= 1000);
    int n = 0;
    line[c] = '"';
    int quote = -1;
    while (n < NAME_MAX16 && record.name[n]) {
        line[c + 1 + n] = record.name[n];
        if (diskname && quote < 0 && record.name[n] == PETSCII_SHIFTEDSPACE) quote = n;
        n++;
    }
    line[c + 1 + (quote < 0 ? n : quote)] = '"';
    if (!(record.attr & ATTR_CLOSED)) line[c + 18] = '*';
    for (int t = 0; t < TYPE_MAX3 && record.type[t]; t++) line[c + 19 + t] = record.type[t];
    if (!(record.attr & ATTR_DELETABLE) || !(record.attr & ATTR_WRITE)) line[c + 22] = '<';
}

static int listed(const direntry &record, const void *match) {
    const listmatch &m = *(const listmatch *)match;
    return matchentryname(record, m.pattern) && matchentrytype(record, m.filter);
}

static int matches(const drivescan &scan, const direntry &record, const listmatch &match) {
    return acceptentry(scan, record, listed, &match);
}

// The match before the entry's status call: where the pattern and the filter take every
// name and type, an entry's header need not be read to know it matches.
static int matchesunread(drivescan &scan, direntry &record, const listmatch &match) {
    if (strcmp(match.pattern, "*") == 0 && strcmp(match.filter, "*") == 0) return 1;
    entryname(scan, record);
    return matches(scan, record, match);
}

static void finish(drivescan &scan, int leftout) {
    // A listing that does not fit the buffer stays a whole listing of what fitted.
    if (leftout) logprintf("Listing full, %d entries left out.\n", leftout);
    int closed = closescan(scan);
    if (closed > 0) return; // a directory that broke off has said so
    errtochannel15(closed != 0);
}

// Once the listing is full, an entry is only counted: an entry of a kind the directory
// tells needs no status call for that, since the status calls of the lines kept have shown
// that this directory's entries give their status; entries of an unknown kind and symbolic
// links were asked already (nextentry), so one whose status fails is not counted.
static uint8_t recordlisting(int channel, drivescan &scan) {
    uint8_t marker = LIST_RECORDMARK;
    append(channel, &marker, 1);
    direntry header;
    memset(&header, 0, sizeof header);
    memset(header.name, ' ', sizeof header.name);
    header.attr = KIND_DIR;
    memcpy(header.type, "DIR", TYPE_MAX3);
    append(channel, &header, sizeof header);
    int leftout = 0;
    direntry record;
    while (nextentry(scan, record)) {
        if (!fits(channel, sizeof record)) {
            leftout++;
            continue;
        }
        if (completeentry(scan, record, 1)) append(channel, &record, sizeof record);
    }
    finish(scan, leftout);
    return REPLY_LISTED;
}

// The line that a listing which does not fit the buffer ends with, before its blocks
// line: the number of entries left out as its line number, and how to see them.
static const char leftouttext[] = "ENTRIES LEFT OUT. USE $:A*";
static_assert(sizeof leftouttext - 1 <= LIST_LINE - 5, "the note fits one line's text");

static void footerline(uint8_t *line, unsigned number, const char *text, size_t length) {
    memset(line, ' ', LIST_LINE);
    line[0] = 0x01;
    line[1] = 0x01;
    line[2] = (uint8_t)(number & 0xFF);
    line[3] = (uint8_t)(number >> 8);
    memcpy(&line[4], text, length);
    line[31] = 0x00;
}

// Hidden entries and entries that do not match are passed by name and kind alone; only the
// lines kept cost a status call (for their size and permissions; the BASIC listing shows
// no time).
static uint8_t basiclisting(int channel, drivescan &scan, const listmatch &match) {
    // A disk image shows its own header line (drive 0, its name and id) and, at the end,
    // the blocks free of its BAM.
    diskheader disk;
    int own = scanheader(scan, disk);
    uint8_t line[LIST_LINE];
    memcpy(line, basicheader, LIST_LINE);
    if (own) {
        line[4] = 0;
        memcpy(&line[8], disk.name, sizeof disk.name);
        memcpy(&line[26], disk.id, sizeof disk.id);
    }
    append(channel, line, LIST_LINE);
    // Capped once at the end: the same as capping after each entry, since none subtracts.
    uint64_t total = 0;
    unsigned lastblocks = 0;
    int leftout = 0;
    direntry record;
    while (nextentry(scan, record)) {
        if ((record.flags & FLAG_HIDDEN) || !matchesunread(scan, record, match)) continue;
        // Room is kept for the footer line, so the program always ends properly.
        if (!fits(channel, 2 * LIST_LINE)) {
            leftout++;
            continue;
        }
        if (!completeentry(scan, record, 0) || !matches(scan, record, match)) continue;
        unsigned blocks = blockcount(record);
        entryline(record, blocks, disknamed(scan), line);
        append(channel, line, LIST_LINE);
        total += blocks;
        lastblocks = blocks;
    }
    if (leftout) {
        // The note takes the place of the last line when the footer alone would fit.
        if (!fits(channel, 2 * LIST_LINE)) {
            buffbytes[channel] = (uint16_t)(buffbytes[channel] - LIST_LINE);
            total -= lastblocks;
            leftout++;
        }
        footerline(line, leftout > LIST_MAXBLOCKS ? (unsigned)LIST_MAXBLOCKS : (unsigned)leftout,
                   leftouttext, sizeof leftouttext - 1);
        append(channel, line, LIST_LINE);
    }
    if (total > LIST_MAXBLOCKS) total = LIST_MAXBLOCKS;
    footerline(line, own ? disk.blocksfree : (unsigned)total, own ? "BLOCKS FREE." : "BLOCKS USED.",
               12);
    line[29] = line[30] = 0x00;
    append(channel, line, LIST_LINE);
    finish(scan, leftout);
    return REPLY_LISTED;
}

uint8_t openlisting(int channel, char *name) {
    channelmode[channel] = CHANNEL_BUFFER;
    buffp[channel] = 0;
    buffbytes[channel] = 0;
    // Decided on the argument as received: $=PRG asks for the partitions too.
    int partitions = name[1] == '=' && name[2] == 'P';
    char *text = name + 1;
    char hostpath[HOSTPATH_BUFSIZE];
    errno = 0;
    int toolong = !resolv_path(text, hostpath, 0) && errno == ENAMETOOLONG;
    logprintf("Open [%d]: \"$%s%s\": ", channel, logtext(hostpath).shown, logtext(text).shown);
    uint8_t state;
    char extra;
    listmatch match;
    convertfilename(text, '=', &state, match.pattern, match.filter, &extra);
    expandfilter(match.filter);
    if (!match.pattern[0]) strcpy(match.pattern, "*");
    if (!match.filter[0]) strcpy(match.filter, "*");
    // Channel 1 saves: "$" names no file that can be written.
    if (channel == 1) {
        seterror(STATUS_SYNTAXCHAR, 0);
        return REPLY_NOTHERE;
    }
    if (channel == 0 && partitions) {
        append(channel, partitionlisting, sizeof partitionlisting);
        seterror(STATUS_OK, 0);
        return REPLY_LISTED;
    }
    // A path too long for its host form stopped in a directory on the way: not listed.
    if (toolong) {
        errno = ENAMETOOLONG;
        dirnotopened(hostpath);
        return REPLY_NODIR;
    }
    drivescan scan;
    if (!openscan(scan, hostpath)) return REPLY_NODIR;
    return channel == 0 ? basiclisting(channel, scan, match) : recordlisting(channel, scan);
}
