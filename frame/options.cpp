// Option parsing: the four option sets, the help, usage and version texts.
//
// The texts are message boxes on Windows; elsewhere they go to standard output (help,
// usage, version) or to standard error (unknown option, missing value, hint) byte for byte.
#include "frame/options.h"
#include "link/link.h"
#include "runtime/settings.h"

#include "host/host.h"
#include "runtime/version.h"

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
    OPT_READONLY
};

// Which builds know an option: one bit per linkkinds value.
enum {
    KINDS_PARALLEL = 1 << LINK_PARALLEL,
    KINDS_SERIAL = 1 << LINK_SERIAL,
    KINDS_USB = 1 << LINK_USB,
    KINDS_NETWORK = 1 << LINK_NETWORK,
    KINDS_ALL = KINDS_PARALLEL | KINDS_SERIAL | KINDS_USB | KINDS_NETWORK,
    KINDS_PORT = KINDS_PARALLEL | KINDS_USB | KINDS_NETWORK
};

struct optionentry {
    const char *shortname;
    const char *longname;
    int option;
    int kinds;
};

// Tested in this order; the first match acts.
static const optionentry optiontable[] = {
    {"-?", "--help", OPT_HELP, KINDS_ALL},
    {nullptr, "--usage", OPT_USAGE, KINDS_ALL},
    {"-V", "--version", OPT_VERSION, KINDS_ALL},
    {"-P", "--allprg", OPT_ALLPRG, KINDS_ALL},
    {"-h", "--hog", OPT_HOG, KINDS_PORT},
    {"-p", "--lptport", OPT_LPTPORT, KINDS_PORT},
    {"-l", nullptr, OPT_LOGFILE, KINDS_ALL},
    {"-d", nullptr, OPT_SERIALPORT, KINDS_SERIAL},
    {"-i", "--ipaddress", OPT_IPADDRESS, KINDS_NETWORK},
    {"-N", "--network", OPT_NETWORK, KINDS_NETWORK},
    {"-r", "--read-only", OPT_READONLY, KINDS_ALL},
};

#define HELP_HEAD "Usage: tamarind [OPTION...]\nVELMAR 0.9x Ferlin fileserver\n\n"
#define HELP_HOG "  -h, --hog\t     CPU hog (off)\n"
#define HELP_LPTPORT "  -p, --lptport\t     Printer port address (0x378)\n"
#define HELP_SERIAL "  -d SERIALPORT\t     Serial port device (COM1)\n"
#define HELP_NETWORK                                                                               \
    "  -i, --ipaddress\t      IP address of C64 on network\n"                                      \
    "  -N, --network\t      Network number (0)\n"
#define HELP_TAIL                                                                                  \
    "  -P, --allprg\t     Almost everything to PRG\n"                                              \
    "  -l FILE\t\t     Logfile (tamarind.log)\n"                                                   \
    "  -r, --read-only\t     Refuse every change (off)\n"                                          \
    "  -?, --help\t     Give this help list\n"                                                     \
    "      --usage\t     Give a short usage message\n"                                             \
    "  -V, --version\t     Print program version\n"                                                \
    "\n"                                                                                           \
    "\n"                                                                                           \
    "Report bugs to <" TAMARIND_BUGREPORT ">.\n"

static const char *helptext(int kind) {
    switch (kind) {
    case LINK_SERIAL: return HELP_HEAD HELP_SERIAL HELP_TAIL;
    case LINK_NETWORK: return HELP_HEAD HELP_HOG HELP_NETWORK HELP_LPTPORT HELP_TAIL;
    default: return HELP_HEAD HELP_HOG HELP_LPTPORT HELP_TAIL;
    }
}

static const char *usagetext(int kind) {
    switch (kind) {
    case LINK_SERIAL:
        return "Usage: tamarind [-dhpP?V] [-d SERIALPORT] [-l FILE] [--allprg] [--hog] "
               "[--help]\n\t    [--usage] [--version]\n";
    case LINK_NETWORK:
        return "Usage: tamarind [-hpP?V] [-l FILE] [-i IP] [--allprg] [--hog] [--help] "
               "[--usage] [--version]\n";
    default:
        return "Usage: tamarind [-hpP?V] [-l FILE] [-p IOPORT] [--allprg] [--hog] [--help] "
               "[--usage] [--version]\n";
    }
}

const char *versiontext(int kind) {
    return kind == LINK_USB ? "tamarind " TAMARIND_VERSION "u" : "tamarind " TAMARIND_VERSION;
}

static const char HINTTEXT[] =
    "Try `tamarind --help' or `tamarind --usage' for more information.\n";

static void freetexts() {
    free(arguments.logfile);
    arguments.logfile = nullptr;
    free(arguments.serialport);
    arguments.serialport = nullptr;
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

// A failing lookup leaves the address as it was.
static void resolveaddress(const char *name) {
    hostipv4(name, arguments.c64address);
}

static const optionentry *findoption(int kind, const char *arg) {
    for (const optionentry &o : optiontable) {
        if (!(o.kinds & (1 << kind))) continue;
        if ((o.shortname && !strcmp(arg, o.shortname)) || (o.longname && !strcmp(arg, o.longname)))
            return &o;
    }
    return nullptr;
}

int testargkind(int kind, int argc, char **argv) {
    for (int i = 1; i < argc; i++) {
        const optionentry *o = findoption(kind, argv[i]);
        if (!o) refused("Usage: tamarind [OPTION...]\n", 0);
        switch (o->option) {
        case OPT_HELP: shown(helptext(kind), "Tamarind usage");
        case OPT_USAGE: shown(usagetext(kind), "Tamarind usage");
        case OPT_VERSION: shown(versiontext(kind), "Tamarind version");
        case OPT_ALLPRG: arguments.allprg = 1; continue;
        case OPT_HOG: arguments.hogmode = 1; continue;
        case OPT_READONLY: arguments.readonly = 1; continue;
        }
        if (++i >= argc) refused("Tamarind: option requires an argument!", 1);
        const char *value = argv[i];
        switch (o->option) {
        case OPT_LPTPORT: arguments.lptport = uint16_t(strtol(value, nullptr, 0)); break;
        case OPT_LOGFILE: copytext(arguments.logfile, value); break;
        case OPT_SERIALPORT: copytext(arguments.serialport, value); break;
        case OPT_IPADDRESS: resolveaddress(value); break;
        case OPT_NETWORK: arguments.networknumber = uint8_t(strtol(value, nullptr, 0)); break;
        }
    }
    return argc;
}

int testarg(int argc, char **argv) {
    return testargkind(linkkind, argc, argv);
}

void resetarguments() {
    freetexts();
    arguments.allprg = 0;
    arguments.hogmode = 0;
    arguments.readonly = 0;
    arguments.lptport = 0x378;
    arguments.c64address = 0;
}
