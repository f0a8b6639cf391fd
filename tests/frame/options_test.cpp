// The four links' option sets: values, overrides, unknown options, and the exact texts.
#include "frame/options.h"
#include "link/link.h"
#include "link/parallel/parallel.h"
#include "link/serial/serial.h"
#include "link/udp/udp.h"
#include "link/usb/usb.h"
#include "runtime/settings.h"
#include "tests/support/texts.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Runs the option parser against the links' profiles and checks what it prints, how it exits and
// what it stores in the global arguments. Inputs that make the parser exit go through runchild,
// which forks, collects both output streams through pipes and returns the exit status. Inputs that
// are consumed to the end go through parsehere, in the test process itself, so the tests can read
// arguments afterwards. Both helpers call resetarguments before testarg, so no case sees the
// options of the one before.
struct parsed {
    int status; // exit status, or -1 when the parser returned
    std::string out, err;
};

std::vector<char *> argvof(std::vector<std::string> &args) {
    // The pointers lead into the strings of args, so args must outlive the result and stay
    // unchanged while it is used. The closing null is not counted: callers pass args.size() as the
    // argument count.
    std::vector<char *> v;
    for (auto &a : args) v.push_back(a.data());
    v.push_back(nullptr);
    return v;
}

std::string drain(int fd) {
    std::string s;
    char b[4096];
    // Reads until end of file, which comes only when no process holds the pipe's write end any
    // more.
    ssize_t n;
    while ((n = read(fd, b, sizeof b)) > 0) s.append(b, n);
    close(fd);
    return s;
}

// Runs the parser in a child so that its texts and exit status can be seen.
parsed runchild(const linkprofile &link, std::vector<std::string> args) {
    // The parser gets a program name in front, as main's argv has one.
    args.insert(args.begin(), "tamarind");
    int out[2], err[2];
    if (pipe(out) || pipe(err)) ADD_FAILURE() << "pipe";
    // Text still buffered here would be copied into the child and flushed into the pipe when the
    // parser exits, in front of the expected output.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        // The fork copies arguments as earlier tests left them, so the child starts with a reset;
        // what it parses never reaches the parent.
        resetarguments(link);
        auto v = argvof(args);
        testarg(link, int(args.size()), v.data());
        // Reached only when testarg returns. The value 100 tells the parent so, and _exit leaves
        // without running the test program's exit handlers in the child.
        _exit(100);
    }
    // The parent's own copies of the write ends must go first, or drain would wait forever for the
    // end of file.
    close(out[1]);
    close(err[1]);
    parsed p;
    p.out = drain(out[0]);
    p.err = drain(err[0]);
    int st = 0;
    // Waits only after draining: a child blocked on a full pipe would never exit.
    waitpid(pid, &st, 0);
    // Three outcomes stay apart: a real exit status, -1 for a parser that returned, and -2 for a
    // child ended by a signal.
    p.status = WIFEXITED(st) ? WEXITSTATUS(st) : -2;
    if (p.status == 100) p.status = -1;
    return p;
}

void parsehere(const linkprofile &link, std::vector<std::string> args) {
    args.insert(args.begin(), "tamarind");
    // Every call starts from the initial values, so an option given in one call is gone in the
    // next unless it is given again.
    resetarguments(link);
    auto v = argvof(args);
    // Returns only once every argument is consumed (it exits otherwise).
    testarg(link, int(args.size()), v.data());
}

using namespace testtexts;

struct textcase {
    const linkprofile *link;
    std::vector<std::string> args;
    std::string out, err;
};

TEST(options, textsandexitstatus) {
    // a text on a terminal ends with a line end, the version's too
    const std::string NL = "\n", VERSIONLINE = VERSION + NL;
    // Besides the texts, the table fixes what is refused: options of another link (-p on serial,
    // -N on parallel), short options run together (-hP), a value joined with an equals sign
    // (--network=3), shortened names (--lpt) and plain file names. An option that needs a value
    // and stands last gives MISSING instead of UNKNOWN.
    const textcase cases[] = {
        {&parallelprofile, {"--help"}, HELP_PORT, ""},
        {&parallelprofile, {"-?"}, HELP_PORT, ""},
        {&usbprofile, {"--help"}, HELP_PORT, ""},
        {&serialprofile, {"-?"}, HELP_SERIAL, ""},
        {&networkprofile, {"--help"}, HELP_NETWORK, ""},
        {&parallelprofile, {"--usage"}, USAGE_PORT, ""},
        {&usbprofile, {"--usage"}, USAGE_PORT, ""},
        {&serialprofile, {"--usage"}, USAGE_SERIAL, ""},
        {&networkprofile, {"--usage"}, USAGE_NETWORK, ""},
        {&parallelprofile, {"-V"}, VERSIONLINE, ""},
        {&serialprofile, {"--version"}, VERSIONLINE, ""},
        {&networkprofile, {"-V"}, VERSIONLINE, ""},
        {&usbprofile, {"--version"}, VERSION_USB + NL, ""},
        // the first of several texts wins, later arguments are never looked at
        {&parallelprofile, {"-P", "--usage", "--help", "-x"}, USAGE_PORT, ""},
        {&serialprofile, {"--hog"}, "", UNKNOWN},
        {&serialprofile, {"-h"}, "", UNKNOWN},
        {&serialprofile, {"-p", "0x278"}, "", UNKNOWN},
        {&parallelprofile, {"-d", "COM2"}, "", UNKNOWN},
        {&usbprofile, {"-d", "COM2"}, "", UNKNOWN},
        {&networkprofile, {"-d", "COM2"}, "", UNKNOWN},
        {&parallelprofile, {"-N", "3"}, "", UNKNOWN},
        {&parallelprofile, {"--ipaddress", "127.0.0.1"}, "", UNKNOWN},
        {&networkprofile, {"-hP"}, "", UNKNOWN},
        {&networkprofile, {"--network=3"}, "", UNKNOWN},
        {&parallelprofile, {"--lpt"}, "", UNKNOWN},
        {&parallelprofile, {"file.prg"}, "", UNKNOWN},
        {&parallelprofile, {"-l", "a.log", "-p"}, "", MISSING},
        {&serialprofile, {"-d"}, "", MISSING},
        {&serialprofile, {"--readonly"}, "", UNKNOWN},
        {&networkprofile, {"-N"}, "", MISSING},
        {&usbprofile, {"-l"}, "", MISSING},
    };
    for (const textcase &c : cases) {
        // The case's index is its distance from the start of the array, which is why the loop
        // takes a reference and not a copy.
        std::string what = "case " + std::to_string(&c - cases) + " " + c.args[0];
        parsed p = runchild(*c.link, c.args);
        // Help, usage and version end with status 1 too, not only the errors.
        EXPECT_EQ(p.status, 1) << what;
        EXPECT_EQ(p.out, c.out) << what;
        EXPECT_EQ(p.err, c.err) << what;
    }
}

// The parser takes the first option of a name: a link's option named like another would
// never be reached. Every link's, and the test link's, names are their own.
TEST(options, everynameisonlyone) {
    for (const linkprofile *link :
         {&parallelprofile, &serialprofile, &usbprofile, &networkprofile, &thislink})
        EXPECT_EQ(sharedoptionname(*link), nullptr) << sharedoptionname(*link);

    // The options need a variable to point at; nothing is parsed here, so one serves for all.
    int flag = 0;
    const struct {
        // The names clash in two ways: with a name from outside the link's table (-l, --confine,
        // -V, --usage) or between the two entries themselves (--extra). A null long name is no
        // name, so two options without one do not clash.
        linkoption options[2];
        const char *shared;
    } cases[] = {
        {{optionflag("-x", "--extra", flag, ""), optionflag("-y", nullptr, flag, "")}, nullptr},
        {{optionflag("-x", nullptr, flag, ""), optionflag("-l", nullptr, flag, "")}, "-l"},
        {{optionflag("-x", "--confine", flag, ""), optionflag("-y", nullptr, flag, "")},
         "--confine"},
        {{optionflag("-V", nullptr, flag, ""), optionflag("-y", nullptr, flag, "")}, "-V"},
        {{optionflag("-x", nullptr, flag, ""), optionflag("-y", "--usage", flag, "")}, "--usage"},
        {{optionflag("-x", "--extra", flag, ""), optionflag("-y", "--extra", flag, "")}, "--extra"},
    };
    for (const auto &c : cases) {
        // A copy, so that parallelprofile keeps its own options for the other tests; replacing the
        // table also keeps those options out of the comparison.
        linkprofile link = parallelprofile;
        link.options = c.options;
        const char *shared = sharedoptionname(link);
        if (!c.shared)
            EXPECT_EQ(shared, nullptr) << shared;
        else
            EXPECT_STREQ(shared, c.shared);
    }
}

struct portcase {
    const char *value;
    uint16_t port;
};

TEST(options, portnumbersreadlikestrtolandcutto16bits) {
    // The prefix chooses the base: 0x278 is hexadecimal, 01170 is octal, and both are 632. Only
    // the low 16 bits are kept, so 65537 gives 1, 0x12345 gives 0x2345 and -1 gives 0xFFFF.
    // Reading stops at the first character that is no digit: 12abc gives 12, xyz gives 0.
    const portcase cases[] = {
        {"0x278", 0x278},    {"632", 0x278}, {"01170", 0x278}, {"65536", 0},  {"65537", 1},
        {"0x12345", 0x2345}, {"xyz", 0},     {"", 0},          {"12abc", 12}, {"-1", 0xFFFF},
    };
    for (const portcase &c : cases) {
        // The serial link is left out because it refuses -p, which would end the test program.
        for (const linkprofile *link : {&parallelprofile, &usbprofile, &networkprofile}) {
            parsehere(*link, {"-p", c.value});
            EXPECT_EQ(arguments.lptport, c.port) << c.value;
        }
        parsehere(parallelprofile, {"--lptport", c.value});
        EXPECT_EQ(arguments.lptport, c.port) << c.value;
    }
}

TEST(options, valuesandoverrides) {
    parsehere(parallelprofile, {});
    // Parsing alone leaves the name null; the default text is filled in later by givedefaulttexts.
    EXPECT_EQ(arguments.logfile, nullptr);
    EXPECT_EQ(arguments.lptport, 0x378);
    EXPECT_EQ(arguments.allprg, 0);
    EXPECT_EQ(arguments.hogmode, 0);

    parsehere(networkprofile, {"-N", "300"});
    // Only the low 8 bits are kept: 300 - 256 = 44.
    EXPECT_EQ(arguments.networknumber, 44);
    parsehere(networkprofile, {"--network", "0x10", "-N", "7"});
    EXPECT_EQ(arguments.networknumber, 7);

    // The argument strings are gone once parsehere returns, so the comparison below also needs the
    // parser to have kept its own copy of the name.
    parsehere(parallelprofile, {"-l", "first.log", "-l", "second.log"});
    ASSERT_NE(arguments.logfile, nullptr);
    EXPECT_STREQ(arguments.logfile, "second.log");

    parsehere(serialprofile, {"-d", "COM3", "-P"});
    ASSERT_NE(arguments.serialport, nullptr);
    EXPECT_STREQ(arguments.serialport, "COM3");
    EXPECT_EQ(arguments.allprg, 1);

    parsehere(parallelprofile, {"--hog", "--allprg"});
    EXPECT_EQ(arguments.hogmode, 1);
    EXPECT_EQ(arguments.allprg, 1);
    parsehere(usbprofile, {"-h"});
    EXPECT_EQ(arguments.hogmode, 1);

    // the first address is stored; a name that does not resolve leaves it as it was
    parsehere(networkprofile, {"-i", "127.0.0.1"});
    // The address is held in network byte order, hence htonl around the readable number.
    EXPECT_EQ(arguments.c64address, htonl(0x7F000001));
    parsehere(networkprofile, {"--ipaddress", "192.168.1.64", "-i", ""});
    EXPECT_EQ(arguments.c64address, htonl(0xC0A80140));

    // the safe-serving options, in every build
    for (const linkprofile *link :
         {&parallelprofile, &serialprofile, &usbprofile, &networkprofile}) {
        // Shows that the flag starts at 0 for this link, so the 1 seen next comes from the option.
        parsehere(*link, {});
        EXPECT_EQ(arguments.readonly, 0);
        parsehere(*link, {"-r"});
        EXPECT_EQ(arguments.readonly, 1);
        parsehere(*link, {"--read-only"});
        EXPECT_EQ(arguments.readonly, 1);
        // Read-only must not switch on confine: the two are independent.
        EXPECT_EQ(arguments.confine, 0);
        parsehere(*link, {"-c"});
        EXPECT_EQ(arguments.confine, 1);
        parsehere(*link, {"--confine", "-P"});
        EXPECT_EQ(arguments.confine, 1);
    }
    // Leaves the shared arguments at their initial values for whichever test runs next.
    resetarguments(serialprofile);
}

// The texts not given take their defaults after parsing, a text given stays; a reset
// gives every number its initial value again.
TEST(options, defaultsfillwhatwasnotgiven) {
    parsehere(serialprofile, {});
    givedefaulttexts(serialprofile);
    EXPECT_STREQ(arguments.serialport, "COM1");
    EXPECT_STREQ(arguments.logfile, "tamarind.log");
    // The user and the swap list have no default text: null stays and means not given.
    EXPECT_EQ(arguments.user, nullptr);
    EXPECT_EQ(arguments.swaplist, nullptr);
    // Has to happen before the next parsehere, which begins with a reset.
    arguments.serialport = nullptr; // constants: not the reset's to free
    arguments.logfile = nullptr;

    parsehere(serialprofile, {"-d", "COM2", "-l", "-"});
    givedefaulttexts(serialprofile);
    EXPECT_STREQ(arguments.serialport, "COM2");
    EXPECT_STREQ(arguments.logfile, "-");

    // Sets each number away from its initial value, so that the empty parse after it proves the
    // reset and not just an untouched start.
    parsehere(networkprofile, {"-N", "9", "-p", "0x278", "-h", "-i", "127.0.0.1"});
    parsehere(networkprofile, {});
    EXPECT_EQ(arguments.networknumber, 0);
    EXPECT_EQ(arguments.lptport, 0x378);
    EXPECT_EQ(arguments.hogmode, 0);
    EXPECT_EQ(arguments.c64address, 0u);
    resetarguments(serialprofile);
}

} // namespace
