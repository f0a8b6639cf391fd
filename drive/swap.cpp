// Disk swap lists: reading a list, entering its images in turn.
#include "drive/swap.h"
#include "drive/image.h"
#include "drive/names.h"
#include "drive/path.h"
#include "drive/petscii.h"
#include "drive/scan.h"
#include "drive/status.h"
#include "drive/statuscodes.h"
#include "drive/storage.h"
#include "drive/storage/kinds.h"
#include "host/host.h"
#include "runtime/activity.h"
#include "runtime/log.h"
#include "runtime/settings.h"

#include <cstdio>
#include <cstring>

enum { SWAPLINE_MAX = 512 };
static_assert(SWAP_MAX == 32, "the line of an image past the list's end names the count");

// After the first image is in, the host's working directory is the list's folder, so each
// image is entered by its name alone.
static char images[SWAP_MAX][HOSTNAME_BUFSIZE];
static int imagecount;
static int imageat;
static int holds;
static char listname[HOSTNAME_BUFSIZE];

static int lettersare(const uint8_t *text, const char *upper) {
    for (int i = 0; upper[i]; i++)
        if (petsciiunshifted(text[i]) != (uint8_t)upper[i]) return 0;
    return 1;
}

int swaplistentry(const direntry &record) {
    if (entrykind(record) != KIND_FILE) return 0;
    if (lettersare(record.type, "LST")) return 1;
    if (!lettersare(record.type, "PRG")) return 0;
    size_t n = 0;
    while (n < NAME_MAX16 && record.name[n]) n++;
    return n >= 5 && record.name[n - 4] == '.' && lettersare(record.name + n - 3, "LST");
}

// The window's line follows whether a list holds and which disk is in.
static void ends() {
    holds = 0;
    activitydisk("");
}

void swapreset() {
    imagecount = imageat = 0;
    listname[0] = 0;
    ends();
}

void swapleave() {
    if (holds) ends();
}

int swapholds() {
    return holds;
}

// A line as the list holds it: without its line end and the blanks around it.
static char *trimmed(char *line) {
    size_t n = strlen(line);
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r' || line[n - 1] == ' ' ||
                     line[n - 1] == '\t'))
        line[--n] = 0;
    while (*line == ' ' || *line == '\t') line++;
    return line;
}

// 1 when name is an image file in folder.
static int imagethere(const char *folder, const char *name) {
    char path[FULLPATH_BUFSIZE];
    hoststatus status;
    if (strchr(name, HOSTSEPARATOR) || strchr(name, '/')) return 0;
    if (!storagekindofname(name)) return 0;
    if (!hostjoin(path, sizeof path, folder, name)) return 0;
    return hoststat(path, status) == 0 && status.kind == HOSTKIND_FILE;
}

static void skipped(FILE *also, const char *name, const char *why) {
    logprintf("Swap list \"%s\": \"%s\" %s, skipped.\n", logtext(listname).shown,
              logtext(name).shown, why);
    if (also)
        fprintf(also, "tamarind: swap list \"%s\": \"%s\" %s, skipped\n", logtext(listname).shown,
                logtext(name).shown, why);
}

static void nowin() {
    holds = 1;
    logprintf("Disk %d of %d in: \"%s\".\n", imageat + 1, imagecount,
              logtext(images[imageat]).shown);
    char shown[HOSTNAME_BUFSIZE + 32];
    swapshown(shown, sizeof shown);
    activitydisk(shown);
}

// Reads the list into images; the count.
static int readlist(FILE *list, const char *folder, FILE *also) {
    char line[SWAPLINE_MAX];
    int count = 0;
    while (fgets(line, sizeof line, list)) {
        size_t n = strlen(line);
        int whole = n > 0 && line[n - 1] == '\n';
        if (!whole && !feof(list)) {
            // longer than any host name: skip the rest of it
            int c;
            while ((c = fgetc(list)) != EOF && c != '\n') {
            }
            skipped(also, trimmed(line), "is too long");
            continue;
        }
        char *name = trimmed(line);
        if (!name[0] || name[0] == '#') continue;
        if (!imagethere(folder, name) || strlen(name) >= HOSTNAME_BUFSIZE - 1) {
            skipped(also, name, "is no disk image in the list's folder");
            continue;
        }
        if (count == SWAP_MAX) {
            skipped(also, name, "is past the 32 images a list holds");
            continue;
        }
        memcpy(images[count++], name, strlen(name) + 1);
    }
    return count;
}

// Enters images[imageat] by a path from the host's working directory: folder, the name,
// the separator. 1 when it is in.
static int enter(const char *folder) {
    char path[HOSTPATH_BUFSIZE];
    size_t f = strlen(folder), n = strlen(images[imageat]);
    if (f + n + 2 > sizeof path) return 0;
    memcpy(path, folder, f);
    memcpy(path + f, images[imageat], n);
    path[f + n] = HOSTSEPARATOR;
    path[f + n + 1] = 0;
    drivechdir(path);
    return strcmp(currentimage(), path + f) == 0;
}

int swapenterlist(const char *folder, const char *listfile, FILE *also) {
    char path[FULLPATH_BUFSIZE];
    swapleave();
    snprintf(listname, sizeof listname, "%s", listfile);
    FILE *list = hostjoin(path, sizeof path, folder, listfile) ? hostopenread(path) : nullptr;
    if (!list) {
        logprintf("Swap list \"%s\" cannot be read.\n", logtext(listfile).shown);
        seterror(STATUS_PATHNOTFOUND, 0);
        return 0;
    }
    imagecount = readlist(list, folder, also);
    fclose(list);
    imageat = 0;
    if (imagecount == 0) {
        logprintf("Swap list \"%s\" names no disk image.\n", logtext(listfile).shown);
        seterror(STATUS_PATHNOTFOUND, 0);
        return 0;
    }
    if (!enter(folder)) return 0;
    nowin();
    return 1;
}

int swapenter(const char *folder, const char *listfile) {
    return swapenterlist(folder, listfile, nullptr);
}

int swapstep(int step) {
    if (!holds) return 0;
    // An image gone since the list was read is skipped the same way.
    for (int tries = 0; tries < imagecount; tries++) {
        imageat = ((imageat + step) % imagecount + imagecount) % imagecount;
        if (enter("")) {
            nowin();
            return 1;
        }
        logprintf("Disk %d of %d: \"%s\" cannot be entered, skipped.\n", imageat + 1, imagecount,
                  logtext(images[imageat]).shown);
    }
    ends();
    return 0;
}

void swapshown(char *out, size_t size) {
    if (!holds)
        snprintf(out, size, "%s", "");
    else
        snprintf(out, size, "Disk %d of %d: %s", imageat + 1, imagecount, images[imageat]);
}
