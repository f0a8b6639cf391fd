// Option parsing: the options a link's profile names, the help, usage and version texts.
//
// The texts are message boxes on Windows; elsewhere they go to standard output (help,
// usage, version) or to standard error (unknown option, missing value, hint) byte for byte.
#include "frame/options.h"
#include "link/link.h"
#include "runtime/settings.h"

#include "host/host.h"
#include "runtime/version.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef TAMARIND_BUGREPORT
#define TAMARIND_BUGREPORT "tamarind-bugs@localhost"
#endif

enum {
    OPT_HELP,
    OPT_USAGE,
    OPT_VERSION,
    OPT_ALLPRG,
    OPT_HOG,
    OPT_LPTPORT,
    OPT_LOGFILE,
    OPT_SERIALPORT,
    OPT_IPADDRESS,
    OPT_NETWORK,
    OPT_READONLY,
    OPT_CONFINE,
    OPT_USER,
    OPT_IGNORECASE,
    OPT_SWAP
};

// Which links know an option: 0 for every link, otherwise the profile's LINKOPTION_ bit.
enum { EVERYLINK = 0 };

struct optionentry {
    const char *shortname;
    const char *longname;
    int option;
    int linkoption;
};

// Tested in this order; the first match acts.
static const optionentry optiontable[] = {
    {"-?", "--help", OPT_HELP, EVERYLINK},
    {nullptr, "--usage", OPT_USAGE, EVERYLINK},
    {"-V", "--version", OPT_VERSION, EVERYLINK},
    {"-P", "--allprg", OPT_ALLPRG, EVERYLINK},
    {"-h", "--hog", OPT_HOG, LINKOPTION_HOG},
    {"-p", "--lptport", OPT_LPTPORT, LINKOPTION_LPTPORT},
    {"-l", nullptr, OPT_LOGFILE, EVERYLINK},
    {"-d", nullptr, OPT_SERIALPORT, LINKOPTION_SERIALPORT},
    {"-i", "--ipaddress", OPT_IPADDRESS, LINKOPTION_NETWORK},
    {"-N", "--network", OPT_NETWORK, LINKOPTION_NETWORK},
    {"-r", "--read-only", OPT_READONLY, EVERYLINK},
    {"-c", "--confine", OPT_CONFINE, EVERYLINK},
    {"-u", "--user", OPT_USER, EVERYLINK},
    {"-I", "--ignore-case", OPT_IGNORECASE, EVERYLINK},
    {nullptr, "--swap", OPT_SWAP, EVERYLINK},
};

// The help text is the head, the profile's lines, the tail.
#define HELP_HEAD "Usage: tamarind [OPTION...]\nVELMAR 0.9x Ferlin fileserver\n\n"
#define HELP_TAIL                                                                                  \
    "  -P, --allprg\t     Almost everything to PRG\n"                                              \
    "  -l FILE\t\t     Logfile (tamarind.log)\n"                                                   \
    "  -r, --read-only\t     Refuse every change (off)\n"                                          \
    "  -c, --confine\t     Serve the working directory alone (off)\n"                              \
    "  -u, --user NAME\t     Serve as NAME when started as root (SUDO_UID)\n"                      \
    "  -I, --ignore-case\t     Match names in either case (off)\n"                                 \
    "      --swap LIST\t     Serve the disk images of LIST in turn\n"                              \
    "  -?, --help\t     Give this help list\n"                                                     \
    "      --usage\t     Give a short usage message\n"                                             \
    "  -V, --version\t     Print program version\n"                                                \
    "\n"                                                                                           \
    "\n"                                                                                           \
    "Report bugs to <" TAMARIND_BUGREPORT ">.\n"

enum { HELP_MAX = 2048, VERSION_MAX = 64 };

// Each text is put together in a buffer of its own, which a later call for another
// profile rewrites.
static const char *helptext(const linkprofile &link) {
    static char text[HELP_MAX];
    snprintf(text, sizeof text, "%s%s%s", HELP_HEAD, link.helplines, HELP_TAIL);
    return text;
}

const char *versiontext(const linkprofile &link) {
    static char text[VERSION_MAX];
    snprintf(text, sizeof text, "tamarind %s%s", TAMARIND_VERSION, link.versionsuffix);
    return text;
}

static const char HINTTEXT[] =
    "Try `tamarind --help' or `tamarind --usage' for more information.\n";

static void freetexts() {
    free(arguments.logfile);
    arguments.logfile = nullptr;
    free(arguments.serialport);
    arguments.serialport = nullptr;
    free(arguments.user);
    arguments.user = nullptr;
    free(arguments.swaplist);
    arguments.swaplist = nullptr;
}

[[noreturn]] static void shown(const char *text, const char *caption) {
    hostmessage(text, caption, 0, 0);
    exit(1);
}

// The report of a wrong command line, then the hint.
[[noreturn]] static void refused(const char *text, int erroricon) {
    hostmessage(text, nullptr, erroricon, 1);
    hostmessage(HINTTEXT, nullptr, 0, 1);
    freetexts();
    exit(1);
}

static void copytext(char *&field, const char *value) {
    free(field);
    size_t n = strlen(value) + 1;
    field = static_cast<char *>(malloc(n));
    if (!field) {
        fputs("tamarind: out of memory\n", stderr);
        exit(1);
    }
    memcpy(field, value, n);
}

int addressgiven = 0;
const char *unresolvedaddress = nullptr;

// A failing lookup leaves the address as it was; start-up warns of it.
static void resolveaddress(const char *name) {
    addressgiven = 1;
    if (!hostipv4(name, arguments.c64address)) unresolvedaddress = name;
}

static const optionentry *findoption(const linkprofile &link, const char *arg) {
    for (const optionentry &o : optiontable) {
        if (o.linkoption != EVERYLINK && !(o.linkoption & link.options)) continue;
        if ((o.shortname && !strcmp(arg, o.shortname)) || (o.longname && !strcmp(arg, o.longname)))
            return &o;
    }
    return nullptr;
}

int testarg(const linkprofile &link, int argc, char **argv) {
    for (int i = 1; i < argc; i++) {
        const optionentry *o = findoption(link, argv[i]);
        if (!o) refused("Usage: tamarind [OPTION...]\n", 0);
        switch (o->option) {
        case OPT_HELP: shown(helptext(link), "Tamarind usage");
        case OPT_USAGE: shown(link.usage, "Tamarind usage");
        case OPT_VERSION: shown(versiontext(link), "Tamarind version");
        case OPT_ALLPRG: arguments.allprg = 1; continue;
        case OPT_HOG: arguments.hogmode = 1; continue;
        case OPT_READONLY: arguments.readonly = 1; continue;
        case OPT_CONFINE: arguments.confine = 1; continue;
        case OPT_IGNORECASE: arguments.ignorecase = 1; continue;
        }
        if (++i >= argc) refused("Tamarind: option requires an argument!", 1);
        const char *value = argv[i];
        switch (o->option) {
        case OPT_LPTPORT: arguments.lptport = uint16_t(strtol(value, nullptr, 0)); break;
        case OPT_LOGFILE: copytext(arguments.logfile, value); break;
        case OPT_SERIALPORT: copytext(arguments.serialport, value); break;
        case OPT_IPADDRESS: resolveaddress(value); break;
        case OPT_NETWORK: arguments.networknumber = uint8_t(strtol(value, nullptr, 0)); break;
        case OPT_USER: copytext(arguments.user, value); break;
        case OPT_SWAP: copytext(arguments.swaplist, value); break;
        }
    }
    return argc;
}

void resetarguments() {
    freetexts();
    arguments.allprg = 0;
    arguments.hogmode = 0;
    arguments.readonly = 0;
    arguments.confine = 0;
    arguments.ignorecase = 0;
    arguments.lptport = 0x378;
    arguments.c64address = 0;
    addressgiven = 0;
    unresolvedaddress = nullptr;
}
