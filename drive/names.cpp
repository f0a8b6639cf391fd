// File-name argument parsing, wildcard matching and the host-name rule.
#include "drive/names.h"
#include "drive/petscii.h"
#include "runtime/settings.h"
#include <cstring>

enum { PARSE_NAME = 0, PARSE_TYPE = 1, PARSE_EXTRA = 2, PARSE_DONE = 3 };

static void expandtype(char *type) {
    if (!type[0] || type[1]) return;
    const char *full = nullptr;
    switch (type[0]) {
    case 'B': full = "DIR"; break;
    case 'J': full = "LNK"; break;
    case 'P': full = "PRG"; break;
    case 'S': full = "SEQ"; break;
    case 'U': full = "USR"; break;
    default: return;
    }
    memcpy(type, full, 4);
}

void convertfilename(const char *text, char separator, uint8_t *state, char *name, char *type,
                     char *extra) {
    uint8_t st = PARSE_NAME;
    size_t namelen = 0, typelen = 0;
    *extra = 0;
    // name may alias text: namelen never exceeds the index of the byte being read.
    for (size_t i = 0; text[i] && text[i] != '/'; i++) {
        char c = text[i];
        if (c == ':') { // only what follows the last ":" counts, so drive prefixes drop out
            st = PARSE_NAME;
            namelen = typelen = 0;
            *extra = 0;
            continue;
        }
        switch (st) {
        case PARSE_NAME:
            if (c == separator)
                st = PARSE_TYPE;
            else if (namelen < NAME_MAX16)
                name[namelen++] = c;
            break;
        case PARSE_TYPE:
            if (c == ',')
                st = PARSE_EXTRA;
            else if (typelen < TYPE_MAX3)
                type[typelen++] = c;
            break;
        case PARSE_EXTRA:
            *extra = c;
            st = PARSE_DONE;
            break;
        default: break;
        }
    }
    name[namelen] = 0;
    type[typelen] = 0;
    expandtype(type);
    *state = st;
}

int disknamelength(const uint8_t *name) {
    int n = 0;
    while (n < NAME_MAX16 && name[n]) n++;
    while (n > 0 && name[n - 1] == PETSCII_SHIFTEDSPACE) n--;
    return n;
}

void expandfilter(char *type) {
    if (type[0] == 'R' && !type[1]) memcpy(type, "REL", 4);
    if (type[0] == 'D' && !type[1]) memcpy(type, "DEL", 4);
}

int matchname(const char *name, const char *pattern) {
    // Left to right with one cursor in each string. A "*" facing a "*" in the name is taken
    // as that byte; any other "*" is a wildcard, and its rest of the pattern is tried from
    // the current name byte on, one byte later after every mismatch. Only the last wildcard
    // is ever taken up again: every way an earlier one could go on reaches the later one at
    // a later name byte, from which its own tries are a part of those already made. So each
    // name byte starts at most one try of each rest: time in name length times pattern length.
    const char *retry = nullptr; // the pattern after the last wildcard
    const char *from = nullptr;  // the name byte its rest was last tried from
    for (;;) {
        if (*name == *pattern || (*pattern == '?' && *name)) {
            if (!*name) return 1;
            name++;
            pattern++;
            continue;
        }
        if (*pattern == '*') {
            pattern++;
            if (!*pattern) return 1;
            // The empty rest of the name is never tried: "A**" does not match "A".
            if (!*name) return 0;
            retry = pattern;
            from = name;
            continue;
        }
        if (!retry || !*++from) return 0;
        name = from;
        pattern = retry;
    }
}

int hostname(const char *c64name, const char *type, char *out, size_t outsize) {
    size_t n = 0;
    bool suffix = type && !(relaxfiletypes && strncmp(type, "PRG", 3) == 0);
    size_t need = strlen(c64name) + (suffix ? 1 + strlen(type) : 0) + 1;
    if (need > outsize) {
        if (outsize) out[0] = 0;
        return 0;
    }
    for (const char *p = c64name; *p; p++) out[n++] = (char)c64toascii[(uint8_t)*p];
    if (suffix) {
        out[n++] = ',';
        for (const char *p = type; *p; p++) out[n++] = (char)c64toascii[(uint8_t)*p];
    }
    out[n] = 0;
    return 1;
}
