// Option parsing: the common options and those of a link's profile, the help, usage and
// version texts.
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
#include <iterator>

#ifndef TAMARIND_BUGREPORT
// Turns the command line into the fields of arguments, accepting only the options the link's
// profile allows. resetarguments sets the defaults first; then testarg walks argv, looks each word
// up with findoption and sets a flag, takes the next word as a value, or ends the program with a
// text. The log file, serial port and user are heap copies made by copytext and released by
// freetexts, while the outcome of address lookups stays in two globals.
#define TAMARIND_BUGREPORT "tamarind-bugs@localhost"
#endif

// The options every program takes, beside its link's; their help lines follow the link's.
static constexpr linkoption commonoptions[] = {
    optionflag("-P", "--allprg", arguments.allprg,
               "  -P, --allprg\t     Almost everything to PRG\n"),
    optiontext("-l", nullptr, arguments.logfile, "tamarind.log",
               "  -l FILE\t\t     Logfile (tamarind.log)\n"),
    optionflag("-r", "--read-only", arguments.readonly,
               "  -r, --read-only\t     Refuse every change (off)\n"),
    optionflag("-c", "--confine", arguments.confine,
               "  -c, --confine\t     Serve the working directory alone (off)\n"),
    optiontext("-u", "--user", arguments.user, nullptr,
               "  -u, --user NAME\t     Serve as NAME when started as root (SUDO_UID)\n"),
    optionflag("-I", "--ignore-case", arguments.ignorecase,
               "  -I, --ignore-case\t     Match names in either case (off)\n"),
    optiontext(nullptr, "--swap", arguments.swaplist, nullptr,
               "      --swap LIST\t     Serve the disk images of LIST in turn\n"),
};

// The options that show a text and end the program; the first of the command line acts.
enum { SHOW_HELP, SHOW_USAGE, SHOW_VERSION };
struct textoption {
    const char *shortname;
    const char *longname;
    int text;
};
static const textoption textoptions[] = {
    {"-?", "--help", SHOW_HELP},
    {nullptr, "--usage", SHOW_USAGE},
    {"-V", "--version", SHOW_VERSION},
};

// The help text is the head, the link's lines, the common options' lines, the tail.
#define HELP_HEAD "Usage: tamarind [OPTION...]\nVELMAR 0.9x Ferlin fileserver\n\n"
#define HELP_TAIL                                                                                  \
    "  -?, --help\t     Give this help list\n"                                                     \
    "      --usage\t     Give a short usage message\n"                                             \
    "  -V, --version\t     Print program version\n"                                                \
    "\n"                                                                                           \
    "\n"                                                                                           \
    "Report bugs to <" TAMARIND_BUGREPORT ">.\n"

// snprintf cuts a text that outgrows these sizes, so longer help lines need a larger HELP_MAX or
// the end of the help is lost.
enum { HELP_MAX = 2048, VERSION_MAX = 64 };

// Appends text to the help text; what does not fit is cut (HELP_MAX holds every link's).
static void addhelp(char *text, size_t &used, const char *line) {
    int n = snprintf(text + used, HELP_MAX - used, "%s", line);
    if (n > 0) used = used + size_t(n) < HELP_MAX ? used + size_t(n) : HELP_MAX - 1;
}

// Each text is put together in a buffer of its own, which a later call for another
// profile rewrites.
static const char *helptext(const linkprofile &link) {
    static char text[HELP_MAX];
    size_t used = 0;
    addhelp(text, used, HELP_HEAD);
    for (const linkoption &o : link.options) addhelp(text, used, o.helpline);
    for (const linkoption &o : commonoptions) addhelp(text, used, o.helpline);
    addhelp(text, used, HELP_TAIL);
    return text;
}

const char *versiontext(const linkprofile &link) {
    static char text[VERSION_MAX];
    snprintf(text, sizeof text, "tamarind %s%s", TAMARIND_VERSION, link.versionsuffix);
    return text;
}

static const char HINTTEXT[] =
    "Try `tamarind --help' or `tamarind --usage' for more information.\n";

// Acts on each of the common options and of link's alike.
static void eachoption(const linkprofile &link, void (*act)(const linkoption &)) {
    for (const linkoption &o : commonoptions) act(o);
    for (const linkoption &o : link.options) act(o);
}

// Frees the copied texts of the common options and of link's, leaving none.
static void freetexts(const linkprofile &link) {
    eachoption(link, [](const linkoption &o) {
        if (o.value != LINKVALUE_TEXT) return;
        free(*o.setting.text);
        *o.setting.text = nullptr;
    });
}

[[noreturn]] static void shown(const char *text, const char *caption) {
    hostmessage(text, caption, 0, 0);
    exit(1);
}

// The report of a wrong command line, then the hint.
[[noreturn]] static void refused(const linkprofile &link, const char *text, int erroricon) {
    hostmessage(text, nullptr, erroricon, 1);
    hostmessage(HINTTEXT, nullptr, 0, 1);
    freetexts(link);
    exit(1);
}

// A repeated option ends here with the earlier copy freed, so the last value wins. The value must
// not point into the old copy, which is gone before the value is read.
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
static void resolveaddress(uint32_t &address, const char *name) {
    addressgiven = 1;
    if (!hostipv4(name, address)) unresolvedaddress = name;
}

static bool named(const char *shortname, const char *longname, const char *arg) {
    return (shortname && !strcmp(arg, shortname)) || (longname && !strcmp(arg, longname));
}

static const linkoption *findoption(const linkprofile &link, const char *arg) {
    for (const linkoption &o : commonoptions)
        if (named(o.shortname, o.longname, arg)) return &o;
    for (const linkoption &o : link.options)
        if (named(o.shortname, o.longname, arg)) return &o;
    return nullptr;
}

// The i-th name the command line knows (nullptr for a missing one), i below namecount:
// the text options' names, the common options', the link's, two per option.
static size_t namecount(const linkprofile &link) {
    return 2 * (std::size(textoptions) + std::size(commonoptions) + link.options.size());
}
static const char *nameat(const linkprofile &link, size_t i) {
    size_t option = i / 2;
    bool longname = i % 2;
    if (option < std::size(textoptions)) {
        const textoption &t = textoptions[option];
        return longname ? t.longname : t.shortname;
    }
    option -= std::size(textoptions);
    const linkoption &o = option < std::size(commonoptions)
                              ? commonoptions[option]
                              : link.options[option - std::size(commonoptions)];
    return longname ? o.longname : o.shortname;
}

const char *sharedoptionname(const linkprofile &link) {
    for (size_t i = 0; i < namecount(link); i++) {
        const char *name = nameat(link, i);
        if (!name) continue;
        for (size_t j = i + 1; j < namecount(link); j++)
            if (nameat(link, j) && !strcmp(name, nameat(link, j))) return name;
    }
    return nullptr;
}

[[noreturn]] static void show(const linkprofile &link, int text) {
    switch (text) {
    case SHOW_HELP: shown(helptext(link), "Tamarind usage");
    case SHOW_USAGE: shown(link.usage, "Tamarind usage");
    default: shown(versiontext(link), "Tamarind version");
    }
}

// Fills the setting of o, which takes a value, from value.
static void fill(const linkoption &o, const char *value) {
    switch (o.value) {
    case LINKVALUE_BYTE: *o.setting.byte = uint8_t(strtol(value, nullptr, 0)); break;
    case LINKVALUE_WORD: *o.setting.word = uint16_t(strtol(value, nullptr, 0)); break;
    case LINKVALUE_TEXT: copytext(*o.setting.text, value); break;
    case LINKVALUE_ADDRESS: resolveaddress(*o.setting.address, value); break;
    }
}

int testarg(const linkprofile &link, int argc, char **argv) {
    for (int i = 1; i < argc; i++) {
        for (const textoption &t : textoptions)
            if (named(t.shortname, t.longname, argv[i])) show(link, t.text);
        const linkoption *o = findoption(link, argv[i]);
        if (!o) refused(link, "Usage: tamarind [OPTION...]\n", 0);
        if (o->value == LINKVALUE_FLAG) {
            *o->setting.flag = 1;
            continue;
        }
        if (++i >= argc) refused(link, "Tamarind: option requires an argument!", 1);
        fill(*o, argv[i]);
    }
    return argc;
}

void resetarguments(const linkprofile &link) {
    freetexts(link);
    eachoption(link, [](const linkoption &o) {
        switch (o.value) {
        case LINKVALUE_FLAG: *o.setting.flag = int(o.initial); break;
        case LINKVALUE_BYTE: *o.setting.byte = uint8_t(o.initial); break;
        case LINKVALUE_WORD: *o.setting.word = uint16_t(o.initial); break;
        case LINKVALUE_ADDRESS: *o.setting.address = o.initial; break;
        }
    });
    addressgiven = 0;
    unresolvedaddress = nullptr;
}

void givedefaulttexts(const linkprofile &link) {
    eachoption(link, [](const linkoption &o) {
        if (o.value == LINKVALUE_TEXT && o.initialtext && !*o.setting.text)
            *o.setting.text = const_cast<char *>(o.initialtext);
    });
}

bool takesaddress(const linkprofile &link) {
    for (const linkoption &o : link.options)
        if (o.value == LINKVALUE_ADDRESS) return true;
    return false;
}
