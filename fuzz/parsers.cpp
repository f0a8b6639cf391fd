// Fuzz target: the drive's parsers on the scratch tree. An input is a run of records, each
// ended by a 0x00 byte: the first byte picks the parser, the rest is its text.
//   n  convertfilename with the separator given by the text's first byte
//   m  matchname, name and pattern split at the first 0x01
//   h  the host-name rule into a buffer as long as the text's first byte says
//   p  resolv_path, for a file name or (text starting with '1') a whole directory path
//   c  a DOS command on the command channel
//   o  an open of the channel in the text's first byte, read to its end, closed
// The first byte of the input sets relaxfiletypes.
#include "channels/requests.h"
#include "drive/commands.h"
#include "drive/names.h"
#include "drive/path.h"
#include "fuzz/served.h"

#include <cstdlib>
#include <cstring>

enum { TEXT_MAX = 255, PASSES_MAX = 64 };

// Every buffer is exactly as large as the parsers are promised, so that the sanitizer
// sees any byte written past it.
static void nameparser(const char *text) {
    char name[NAME_MAX16 + 1], type[TYPE_MAX3 + 1], extra;
    uint8_t state;
    char separator = text[0] ? text[0] : ',';
    convertfilename(text, separator, &state, name, type, &extra);
    if (strlen(name) > NAME_MAX16 || strlen(type) > TYPE_MAX3)
        servedfinding("a name part too long");
    // In place, as the requests call it.
    char copy[TEXT_MAX + 1];
    strcpy(copy, text);
    convertfilename(copy, separator, &state, copy, type, &extra);
}

static void matcher(char *text) {
    char *split = strchr(text, 0x01);
    const char *pattern = "*";
    if (split) {
        *split = 0;
        pattern = split + 1;
    }
    matchname(text, pattern);
    // A name without wildcards matches itself, and "*" matches it unless it is empty.
    if (strpbrk(text, "*?")) return;
    if (!matchname(text, text)) servedfinding("a name that does not match itself");
    if (text[0] && !matchname(text, "*")) servedfinding("a name that \"*\" does not match");
}

static void hostrule(const char *text) {
    size_t size = text[0] ? (uint8_t)text[0] % 40 : 0;
    char *out = (char *)malloc(size ? size : 1);
    const char *type = strchr(text, ',');
    if (hostname(text, type ? type + 1 : nullptr, out, size) && strlen(out) + 1 > size)
        servedfinding("a host name longer than its buffer");
    free(out);
}

static void pathparser(const char *text) {
    char name[TEXT_MAX + 1];
    char hostpath[HOSTPATH_BUFSIZE];
    strcpy(name, text);
    int whole = text[0] == '1';
    if (resolv_path(name, hostpath, whole) && strlen(hostpath) > HOSTPATH_MAX)
        servedfinding("a host path longer than its limit");
}

static void command(const char *text) {
    char copy[TEXT_MAX + 1];
    strcpy(copy, text);
    commandchannel(copy);
}

static void openread(const char *text) {
    int channel = (uint8_t)text[0] & 0x0F;
    char name[TEXT_MAX + 1];
    strcpy(name, text[0] ? text + 1 : text);
    openchannel(channel, name);
    servedreadtoend(channel, PASSES_MAX);
    closechannel(channel);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    servedsetup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    servedreset(size > 0 && (data[0] & 1));
    size_t at = size > 0 ? 1 : 0;
    while (at < size) {
        char record[TEXT_MAX + 2];
        size_t n = 0;
        while (at < size && data[at] != 0) {
            if (n < TEXT_MAX + 1) record[n++] = (char)data[at];
            at++;
        }
        at++;
        if (n == 0) continue;
        record[n] = 0;
        char *text = record + 1;
        switch (record[0]) {
        case 'n': nameparser(text); break;
        case 'm': matcher(text); break;
        case 'h': hostrule(text); break;
        case 'p': pathparser(text); break;
        case 'c': command(text); break;
        case 'o': openread(text); break;
        default: break;
        }
        servedcheck();
    }
    servedleave();
    return 0;
}
