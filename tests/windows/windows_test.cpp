// The Windows programs as Windows runs them, under Wine on a virtual display: their
// message boxes read back through the tests' helper inside Wine, the status window and its
// Close button, and whole sessions served to the C64 stand-in on this side.
#include "peer/parallelport.h"
#include "peer/serialport.h"
#include "peer/stream.h"
#include "peer/tasks.h"
#include "tests/support/diskimages.h"
#include "tests/support/pseudoterminal.h"
#include "tests/support/support.h"
#include "tests/support/usersession.h"
#include "tests/support/xdisplay.h"
#include "tests/support/udpharness.h"
#include "tests/support/texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::readfile;
using testsupport::writefile;

namespace {

// The set whose programs run: the 64-bit one, or the 32-bit one where the variable
// TAMARIND_WINDOWS_SET says win32 (the tests CTest names win32.*).
bool set32() {
    const char *set = getenv("TAMARIND_WINDOWS_SET");
    return set && std::string(set) == "win32";
}
const fs::path WINBIN = set32() ? TEST_WINDOWS_BIN32 : TEST_WINDOWS_BIN;
const char *const CAPTION = testtexts::CAPTION;
enum { DIALOG_CLOSE = 1000 };

// Runs a command line and gives its standard output; empty when it failed.
std::string output(const std::string &command) {
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    return pclose(p) == 0 ? out : std::string();
}

// Wine, its prefix and a virtual display, made once for the test program; why not, when
// they cannot be had.
struct wineplace {
    std::string missing;
    std::string prefix;
    std::string display;
    testsupport::xserver xserver;
    bool checked32 = false;
    std::string why32;

    wineplace() {
        if (output("command -v wine").empty()) {
            missing = "Wine is not installed (Debian: wine64)";
            return;
        }
        if (!fs::exists(WINBIN / "tamarind-wintest.exe")) {
            missing = "no Windows build in " + WINBIN.parent_path().string() +
                      " (./dev build-windows makes it)";
            return;
        }
        if (output("command -v Xvfb").empty()) {
            missing = "Xvfb is not installed";
            return;
        }
        prefix = output(std::string(TEST_WINEPREFIX_SCRIPT) + " '" + WINBIN.parent_path().string() +
                        "' 2>&1");
        while (!prefix.empty() && prefix.back() == '\n') prefix.pop_back();
        if (prefix.empty() || !fs::is_directory(prefix)) {
            missing = "the Wine prefix could not be made: " + prefix;
            return;
        }
        // One Wine server for the whole test program, kept a while after its last client,
        // so that no program starts while an idle server is on its way out.
        output("WINEPREFIX='" + prefix + "' wineserver -p30 </dev/null >/dev/null 2>&1");
        if (!xserver.start()) {
            missing = "Xvfb did not start";
            return;
        }
        display = xserver.display;
        if (set32() && !missing32().empty()) missing = missing32();
    }

    // Why this Wine cannot run the 32-bit set; empty when it can. A 64-bit Wine alone
    // cannot, nor a prefix it made: the set's tamarind-peer.exe says.
    const std::string &missing32() {
        if (!checked32) {
            checked32 = true;
            const fs::path peer = fs::path(TEST_WINDOWS_BIN32) / "tamarind-peer.exe";
            if (!fs::exists(peer))
                why32 = "no 32-bit Windows build in " + peer.parent_path().parent_path().string() +
                        " (./dev build-windows makes it)";
            // On the display: the first program of a Wine server makes its desktop.
            else if (output("WINEPREFIX='" + prefix + "' DISPLAY='" + display +
                            "' WINEDEBUG=-all wine '" + peer.string() +
                            "' -V 2>/dev/null </dev/null")
                         .empty())
                why32 = "this Wine runs no 32-bit programs (Debian: wine32:i386, which "
                        "./dev build-windows installs)";
        }
        return why32;
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> env() const {
        return {{"WINEPREFIX", prefix},
                {"DISPLAY", display},
                {"WINEDEBUG", "-all"},
                {"WINEDLLOVERRIDES", "winemenubuilder.exe=d;mscoree=d;mshtml=d"}};
    }
};

wineplace &wine() {
    static wineplace place;
    return place;
}

#define REQUIRE_WINE()                                                                             \
    do {                                                                                           \
        if (!wine().missing.empty()) GTEST_SKIP() << wine().missing;                               \
    } while (0)

// A text file a Windows program wrote, with its line ends as "\n".
std::string readtext(const fs::path &file) {
    std::string text = readfile(file), out;
    for (size_t i = 0; i < text.size(); i++)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
    return out;
}

// A Windows program of the build, run by Wine in a working directory of its own.
class winprogram {
  public:
    // name is a program of the build, or the path of a copy of one.
    explicit winprogram(const std::string &name, std::vector<std::string> args,
                        const fs::path &dir = {},
                        std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
        testsupport::childsetup setup;
        setup.program = "wine";
        setup.args = {name.find('/') == std::string::npos ? (WINBIN / (name + ".exe")).string()
                                                          : name};
        setup.args.insert(setup.args.end(), args.begin(), args.end());
        setup.dir = dir;
        setup.env = wine().env();
        setup.env.insert(setup.env.end(), env.begin(), env.end());
        setup.outfile = out.path / "stdout";
        setup.errfile = out.path / "stderr";
        proc.start(setup);
    }
    int wait() { return proc.wait(); }
    bool running() { return proc.running(); }
    // What it wrote to standard error, line ends as "\n".
    std::string err() const { return readtext(out.path / "stderr"); }
    // What it wrote to standard output, line ends as "\n".
    std::string outtext() const { return readtext(out.path / "stdout"); }

  private:
    testsupport::tempdir out{"tamarind-wine"};
    testsupport::child proc;
};

// The tests' helper inside Wine: its exit status, and what it printed into text.
int wintest(std::vector<std::string> args, std::string &text) {
    testsupport::tempdir out{"tamarind-wintest"};
    testsupport::childsetup setup;
    setup.program = "wine";
    setup.args = {(WINBIN / "tamarind-wintest.exe").string()};
    setup.args.insert(setup.args.end(), args.begin(), args.end());
    setup.env = wine().env();
    setup.outfile = out.path / "stdout";
    setup.errfile = "/dev/null";
    testsupport::child helper(setup);
    int status = helper.wait();
    text = readfile(out.path / "stdout");
    return status;
}

struct box {
    const char *caption;
    std::string text;
};

struct boxcase {
    const char *what;
    const char *program;
    std::vector<std::string> args;
    std::vector<box> boxes;
};

void PrintTo(const boxcase &c, std::ostream *os) {
    *os << c.what;
}

using testtexts::HELP_NETWORK;
using testtexts::HELP_SERIAL;
using testtexts::HINT;

class startupboxes : public ::testing::TestWithParam<boxcase> {};

// Each text of the command line is a message box with its caption; once every box has
// been answered the program ends with status 1 and has made no log.
TEST_P(startupboxes, showeachboxthenexit1) {
    REQUIRE_WINE();
    const boxcase &c = GetParam();
    testsupport::tempdir work{"tamarind-winwork"};
    winprogram p(c.program, c.args, work.path);
    for (const box &b : c.boxes) {
        std::string text;
        ASSERT_EQ(wintest({"box", b.caption}, text), 0) << "no box \"" << b.caption << "\"";
        EXPECT_EQ(text, b.text) << b.caption;
    }
    EXPECT_EQ(p.wait(), 1);
    EXPECT_FALSE(fs::exists(work.path / "tamarind.log"));
}

INSTANTIATE_TEST_SUITE_P(
    programs, startupboxes,
    ::testing::Values(
        boxcase{"help", "tamarind-serial", {"--help"}, {{"Tamarind usage", HELP_SERIAL}}},
        boxcase{"version", "tamarind-serial", {"-V"}, {{"Tamarind version", testtexts::VERSION}}},
        boxcase{"network help", "tamarind-udp", {"-?"}, {{"Tamarind usage", HELP_NETWORK}}},
        boxcase{"usb version",
                "tamarind-usb",
                {"--version"},
                {{"Tamarind version", testtexts::VERSION_USB}}},
        boxcase{"parallel unknown option",
                "tamarind-nibble",
                {"-d", "COM1"},
                {{"Error", "Usage: tamarind [OPTION...]\n"}, {"Error", HINT}}},
        boxcase{
            "usage", "tamarind-serial", {"--usage"}, {{"Tamarind usage", testtexts::USAGE_SERIAL}}},
        boxcase{"unknown option",
                "tamarind-serial",
                {"--hog"},
                {{"Error", "Usage: tamarind [OPTION...]\n"}, {"Error", HINT}}},
        boxcase{"missing value",
                "tamarind-serial",
                {"-d"},
                {{"Error", "Tamarind: option requires an argument!"}, {"Error", HINT}}},
        boxcase{"no such port",
                "tamarind-serial",
                {"-d", "COM250"},
                {{"Error", "Unable to configure the serial port"}}}),
    [](const auto &info) {
        std::string n = info.param.what;
        for (char &ch : n)
            if (!isalnum((unsigned char)ch)) ch = '_';
        return n;
    });

// A serial port for a Windows program: COMn of the prefix made the slave side of a new
// pseudo-terminal, whose master side the test keeps.
class comport : public testsupport::ptypair {
  public:
    comport() {
        if (!opened()) return;
        number = 100 + getpid() % 150;
        link = fs::path(wine().prefix) / "dosdevices" / ("com" + std::to_string(number));
        std::error_code ec;
        fs::remove(link, ec);
        fs::create_symlink(slavepath, link, ec);
        if (ec) number = 0;
    }
    ~comport() {
        std::error_code ec;
        if (!link.empty()) fs::remove(link, ec);
    }
    std::string name() const { return "COM" + std::to_string(number); }
    // True once the program has set the line up.
    bool waitconfigured(winprogram &p) {
        return ptypair::waitconfigured([&p] { return p.running(); }, 20s);
    }

    int number = 0;
    fs::path link;
};

// The status window shows its texts and button; Close ends the server with status 0 and
// "Terminated." last in the log.
TEST(statuswindow, showsitsitemsandcloseendstheserver) {
    REQUIRE_WINE();
    testsupport::tempdir work{"tamarind-winwork"};
    comport port;
    ASSERT_NE(port.number, 0);
    winprogram p("tamarind-serial", {"-d", port.name()}, work.path);
    std::string items;
    ASSERT_EQ(wintest({"texts", CAPTION}, items), 0) << p.err();
    EXPECT_NE(items.find("102 Static VELMAR 0.90 Ferlin fileserver\n"), std::string::npos) << items;
    EXPECT_NE(items.find("1000 Button &Close tamarin\n"), std::string::npos) << items;
    std::string none;
    ASSERT_EQ(wintest({"press", CAPTION, std::to_string(DIALOG_CLOSE)}, none), 0);
    EXPECT_EQ(p.wait(), 0);
    std::string log = readtext(work.path / "tamarind.log");
    EXPECT_TRUE(log.starts_with("tamarind " TAMARIND_VERSION "\n")) << log;
    EXPECT_TRUE(log.ends_with("Terminated.\n")) << log;
}

// The lines of a text file.
std::vector<std::string> lines(const fs::path &file) {
    std::vector<std::string> out;
    std::istringstream in(readfile(file));
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

// A program copied into a bare folder with the libraries it ships with (libarchive's, which
// every program needs) and the given libraries beside it.
fs::path barecopy(const fs::path &folder, const std::string &program,
                  std::vector<fs::path> libraries = {}) {
    fs::path exe = folder / (program + ".exe");
    fs::copy_file(WINBIN / (program + ".exe"), exe);
    for (const std::string &f : lines(WINBIN / "libraries.txt"))
        fs::copy_file(WINBIN / f, folder / f);
    for (const fs::path &l : libraries) fs::copy_file(l, folder / l.filename());
    return exe;
}

// tamarind-usb.exe loads FTDI's ftd2xx.dll: without it, or without an adapter, it says so
// and ends with status 1 before any log exists.
TEST(usbprogram, refusestostartwithoutdriveroradapter) {
    REQUIRE_WINE();
    struct {
        const char *what;
        bool dll;
        bool device;
        std::string err;
    } cases[] = {
        {"no ftd2xx.dll", false, true,
         "Cannot load ftd2xx.dll: FTDI's D2XX driver (ftd2xx.dll) is not installed as "
         "tamarind-usb needs it\n"},
        {"no adapter", true, false, "FT_Open failed\n"},
    };
    for (auto &c : cases) {
        testsupport::tempdir folder{"tamarind-winusb"};
        std::vector<fs::path> libs;
        if (c.dll) libs.push_back(WINBIN / "sim" / "ftd2xx.dll");
        fs::path exe = barecopy(folder.path, "tamarind-usb", libs);
        std::vector<std::pair<std::string, std::optional<std::string>>> env;
        if (!c.device) env.push_back({"TAMARIND_FTD2XX_NODEVICE", "1"});
        winprogram p(exe.string(), {}, folder.path, env);
        EXPECT_EQ(p.wait(), 1) << c.what;
        EXPECT_EQ(p.err(), c.err) << c.what;
        EXPECT_FALSE(fs::exists(folder.path / "tamarind.log")) << c.what;
    }
}

// The USB program's window ends the server by its close box too; the others' do not.
TEST(statuswindow, onlytheusbprogramendsbyitsclosebox) {
    REQUIRE_WINE();
    testsupport::tempdir folder{"tamarind-winusb"};
    fs::path exe = barecopy(folder.path, "tamarind-usb", {WINBIN / "sim" / "ftd2xx.dll"});
    winprogram usb(exe.string(), {}, folder.path);
    std::string none;
    ASSERT_EQ(wintest({"closebox", CAPTION}, none), 0) << usb.err();
    EXPECT_EQ(usb.wait(), 0);
    std::string log = readtext(folder.path / "tamarind.log");
    EXPECT_TRUE(log.starts_with("tamarind " TAMARIND_VERSION "u\n")) << log;
    EXPECT_TRUE(log.ends_with("Terminated.\n")) << log;

    testsupport::tempdir work{"tamarind-winwork"};
    comport port;
    ASSERT_NE(port.number, 0);
    winprogram serial("tamarind-serial", {"-d", port.name()}, work.path);
    ASSERT_EQ(wintest({"closebox", CAPTION}, none), 0) << serial.err();
    // The window stays, and so does the server, until its Close button is pressed.
    std::string items;
    EXPECT_EQ(wintest({"texts", CAPTION}, items), 0);
    EXPECT_TRUE(serial.running());
    ASSERT_EQ(wintest({"press", CAPTION, std::to_string(DIALOG_CLOSE)}, none), 0);
    EXPECT_EQ(serial.wait(), 0);
}

// Ends a program that served a session with its Close button: status 0, no "Timeout." in
// the log and "Terminated." last.
void closeandcheck(winprogram &p, const fs::path &work) {
    std::string none;
    ASSERT_EQ(wintest({"press", CAPTION, std::to_string(DIALOG_CLOSE)}, none), 0);
    EXPECT_EQ(p.wait(), 0);
    std::string log = readtext(work / "tamarind.log");
    EXPECT_EQ(testsupport::occurrences(log, "Timeout."), 0) << log;
    EXPECT_TRUE(log.ends_with("Terminated.\n")) << log;
}

// The names in a list the build gives, separated by blanks.
std::vector<std::string> names(const char *list) {
    std::vector<std::string> all;
    std::stringstream words(list);
    for (std::string word; words >> word;) all.push_back(word);
    return all;
}

// The cables of the library-form programs, as the stand-in names them: the build's
// library-form parallel programs, each named tamarind-CABLE.
struct cable {
    std::string name;
    std::string program;
};
void PrintTo(const cable &c, std::ostream *os) {
    *os << c.name;
}
const std::vector<cable> cables = [] {
    std::vector<cable> all;
    for (const std::string &program : names(TEST_CABLEPROGRAMS))
        all.push_back({program.substr(std::string("tamarind-").size()), program});
    return all;
}();

// The library-form programs load inpout32.dll at start-up; without it, or without one of
// its entry points, they say so on standard error and end with status 1 before any log.
TEST(parallelprograms, refusetostartwithoutthelibrary) {
    REQUIRE_WINE();
    for (const cable &c : cables) {
        testsupport::tempdir folder{"tamarind-winpar"};
        winprogram p(barecopy(folder.path, c.program).string(), {}, folder.path);
        EXPECT_EQ(p.wait(), 1) << c.program;
        EXPECT_EQ(p.err(), "LoadLibrary Failed.\n") << c.program;
        EXPECT_FALSE(fs::exists(folder.path / "tamarind.log")) << c.program;
    }
    // A library without the entry points: the tests' ftd2xx.dll under the port library's name.
    testsupport::tempdir folder{"tamarind-winpar"};
    fs::path exe = barecopy(folder.path, "tamarind-status-ack");
    fs::copy_file(WINBIN / "sim" / "ftd2xx.dll", folder.path / "inpout32.dll");
    winprogram p(exe.string(), {}, folder.path);
    EXPECT_EQ(p.wait(), 1);
    EXPECT_EQ(p.err(), "GetProcAddress for Inp32 Failed.\n");
}

// Started as Explorer starts it, with no standard handles at all, a program that cannot
// reach its port or library shows the text it writes to standard error in the box "Error"
// too, and ends with status 1 once the box is answered. (Started with standard error
// redirected, as in the tests above, it shows no box: it would never end.)
TEST(startupfailures, withoutstandarderrorthetextisabox) {
    REQUIRE_WINE();
    const fs::path sim = WINBIN / "sim";
    int network = udptest::networkfree(150 + (getpid() + 50) % 100);
    ASSERT_NE(network, 0) << "no free network number";
    int held = udptest::holdport(network);
    ASSERT_GE(held, 0);
    struct {
        const char *what;
        const char *program;
        std::vector<fs::path> libraries;
        std::vector<std::string> args;
        std::vector<std::pair<std::string, std::optional<std::string>>> env;
        std::string text;
    } cases[] = {
        {"no port library", "tamarind-nibble", {}, {}, {}, "LoadLibrary Failed.\n"},
        {"no entry point", "tamarind-status-ack", {}, {}, {}, "GetProcAddress for Inp32 Failed.\n"},
        {"no ftd2xx.dll",
         "tamarind-usb",
         {},
         {},
         {},
         "Cannot load ftd2xx.dll: FTDI's D2XX driver (ftd2xx.dll) is not installed as "
         "tamarind-usb needs it\n"},
        {"no adapter",
         "tamarind-usb",
         {sim / "ftd2xx.dll"},
         {},
         {{"TAMARIND_FTD2XX_NODEVICE", "1"}},
         "FT_Open failed\n"},
        {"port taken",
         "tamarind-udp",
         {},
         {"-N", std::to_string(network)},
         {},
         "Cannot bind\ntamarind: UDP port " + std::to_string(64000 + network) +
             ": REASON; is another server using it? -N N listens on port 64000 + N instead\n"},
        {"no log",
         "tamarind-status-busy",
         {sim / "inpout32.dll"},
         {"-l", "nofolder\\tamarind.log"},
         {},
         "Cannot open logfile 'nofolder\\tamarind.log'\ntamarind: REASON; -l FILE writes the "
         "log elsewhere, -l - to standard output\n"},
    };
    for (auto &c : cases) {
        testsupport::tempdir folder{"tamarind-windetached"};
        fs::path exe = barecopy(folder.path, c.program, c.libraries);
        // The tests' ftd2xx.dll under the port library's name has neither of its entry points.
        if (c.text.starts_with("GetProcAddress"))
            fs::copy_file(sim / "ftd2xx.dll", folder.path / "inpout32.dll");
        std::vector<std::string> args = {"detached", exe.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        winprogram starter((WINBIN / "tamarind-wintest.exe").string(), args, folder.path, c.env);
        std::string text;
        ASSERT_EQ(wintest({"box", "Error"}, text), 0) << c.what << starter.err();
        // A text that ends in its way out follows a line with the system's reason.
        if (c.text.ends_with(" instead\n") || c.text.ends_with(" to standard output\n")) {
            size_t first = c.text.find('\n') + 1, reason = text.find("; ");
            EXPECT_TRUE(text.starts_with(c.text.substr(0, first)) && reason != std::string::npos &&
                        text.ends_with(c.text.substr(c.text.find("; ") + 2)))
                << c.what << ": " << text;
        } else {
            EXPECT_EQ(text, c.text) << c.what;
        }
        EXPECT_EQ(starter.wait(), 1) << c.what;
        EXPECT_FALSE(fs::exists(folder.path / "tamarind.log")) << c.what;
    }
    close(held);
}

// Windows lets no program execute port instructions: the direct-form programs start, and
// at the first access of the port say so in a box, in the log and on standard error, and
// end with status 1 instead of crashing.
TEST(parallelprograms, directformsaysportaccessisforbidden) {
    REQUIRE_WINE();
    const std::string refused =
        "Windows does not allow port instructions in a program: the printer port cannot be "
        "reached this way. Use the program of this cable that loads the port library "
        "(inpout32.dll) instead.\n";
    for (const cable &c : cables) {
        testsupport::tempdir work{"tamarind-winwork"};
        winprogram p(std::string(c.program) + "-direct", {}, work.path);
        std::string text;
        ASSERT_EQ(wintest({"box", "Error"}, text), 0) << c.program << p.err();
        EXPECT_EQ(text, refused) << c.program;
        EXPECT_EQ(p.wait(), 1) << c.program;
        // the start-up line (the folder as Windows names it), then the refusal
        std::string err = p.err();
        EXPECT_TRUE(err.starts_with("tamarind: serving ") &&
                    err.ends_with(" over the parallel port at 0x378\n" + refused))
            << c.program << ": " << err;
        EXPECT_EQ(readtext(work.path / "tamarind.log"),
                  "tamarind " TAMARIND_VERSION "\nready.\n" + refused)
            << c.program;
    }
}

class cablesession : public ::testing::TestWithParam<cable> {};

// Each library-form program, with the tests' inpout32.dll beside it, serves a C64 user's
// whole session over the simulated port, whose registers it shares with the stand-in on the
// Linux side through the port file.
TEST_P(cablesession, servesthestandinoverthesimulatedport) {
    REQUIRE_WINE();
    const cable &c = GetParam();
    testsupport::tempdir folder{"tamarind-winpar"}, work{"tamarind-winwork"};
    fs::path exe = barecopy(folder.path, c.program, {WINBIN / "sim" / "inpout32.dll"});
    std::vector<uint8_t> game;
    for (int i = 0; i < 700; i++) game.push_back((uint8_t)(i * 13 + i / 256));
    for (int v = 0; v < 256; v++) game.push_back((uint8_t)v);
    writefile(work.path / "game.prg", game);
    fs::path portfile = folder.path / "port";
    std::string error;
    auto link = peer::parallelpeer::open(c.name, portfile.string(), 0x378, true, error);
    ASSERT_TRUE(link) << error;
    // Wine names the host's files through the drive Z:, the host's root.
    winprogram p(exe.string(), {}, work.path, {{"TAMARIND_SIMPORT", "Z:" + portfile.string()}});
    peer::streamrequester r(*link, false, 5000);
    testsupport::usersession(r, work.path, game);
    closeandcheck(p, work.path);
}

INSTANTIATE_TEST_SUITE_P(cables, cablesession, ::testing::ValuesIn(cables), [](const auto &info) {
    std::string n = info.param.name;
    for (char &ch : n)
        if (!isalnum((unsigned char)ch)) ch = '_';
    return n;
});

// Runs the Linux tamarind-peer with args against the server of network number network;
// its exit status, and its standard output into out.
int peertool(int network, std::vector<std::string> args, const fs::path &dir, std::string &out) {
    testsupport::tempdir o{"tamarind-peerout"};
    testsupport::childsetup setup;
    setup.program = TEST_PEER;
    setup.args = {"-N", std::to_string(network)};
    setup.args.insert(setup.args.end(), args.begin(), args.end());
    setup.dir = dir;
    setup.outfile = o.path / "out";
    setup.errfile = o.path / "out";
    testsupport::child tool(setup);
    int status = tool.wait();
    out = readfile(o.path / "out");
    return status;
}

// Asks for the status (through ask) until the server answers, as it does once Wine has
// started it: at most WAITLIMIT, and no longer than the server runs. Whether it answered;
// the last answer in out.
bool answers(winprogram &server,
             const std::function<int(std::vector<std::string>, std::string &)> &ask,
             std::string &out) {
    for (auto until = std::chrono::steady_clock::now() + testsupport::WAITLIMIT;
         server.running() && std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(250ms))
        if (ask({"status"}, out) == 0) return true;
    return false;
}

// answers() through the Linux tamarind-peer, run in dir.
bool answers(winprogram &server, int network, const fs::path &dir, std::string &out) {
    return answers(
        server,
        [&](std::vector<std::string> args, std::string &o) {
            return peertool(network, std::move(args), dir, o);
        },
        out);
}

// tamarind-udp.exe serves archives as folders through the libarchive beside it: CD:NAME
// enters a zip (deflate, through zlib) and a 7z (LZMA2, through liblzma), each lists its
// entries as host files list, loads one byte for byte and refuses a save with 26; CD_
// leaves it, and the archive stays as it was.
TEST(udpprogram, servesarchivesasfolders) {
    REQUIRE_WINE();
    testsupport::tempdir work{"tamarind-winwork"}, mine{"tamarind-peerfiles"};
    std::string game, notes;
    for (int i = 0; i < 20000; i++) game += (char)(i * 7 + i / 300);
    for (int i = 0; i < 300; i++) notes += "NOTE " + std::to_string(i) + "\r";
    fs::create_directory(mine.path / "release");
    writefile(mine.path / "release/game.prg", game);
    writefile(mine.path / "release/notes.seq", notes);
    const struct {
        const char *name, *file, *make;
    } cases[] = {
        {"zipped", "zipped.zip", "zip -q"},
        {"seven", "seven.7z", "7z a -bd -bso0"},
    };
    for (const auto &c : cases)
        ASSERT_FALSE(output("cd '" + (mine.path / "release").string() + "' && " + c.make + " '" +
                            (work.path / c.file).string() + "' game.prg notes.seq && echo ok")
                         .empty())
            << c.make;
    int network = udptest::networkfree(150 + (getpid() + 40) % 100);
    ASSERT_NE(network, 0) << "no free network number";
    winprogram p("tamarind-udp", {"-i", "127.0.0.1", "-N", std::to_string(network)}, work.path);
    std::string out;
    ASSERT_TRUE(answers(p, network, mine.path, out)) << out << p.err();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string archive = readfile(work.path / c.file);
        ASSERT_EQ(peertool(network, {"cmd", std::string("cd:") + c.name}, mine.path, out), 0);
        EXPECT_EQ(out, "00, OK,000,000,000,000\n");
        ASSERT_EQ(peertool(network, {"dir"}, mine.path, out), 0) << out;
        EXPECT_NE(out.find("\"GAME\"             PRG"), std::string::npos) << out;
        EXPECT_NE(out.find("\"NOTES\"            SEQ"), std::string::npos) << out;
        fs::remove(mine.path / "back.bin");
        ASSERT_EQ(peertool(network, {"load", "game", "back.bin"}, mine.path, out), 0) << out;
        EXPECT_TRUE(readfile(mine.path / "back.bin") == game);
        EXPECT_EQ(peertool(network, {"save", "release/game.prg", "new"}, mine.path, out), 1);
        EXPECT_NE(out.find("drive status 26, WRITE PROTECT ON,"), std::string::npos) << out;
        ASSERT_EQ(peertool(network, {"cmd", "cd_"}, mine.path, out), 0) << out;
        EXPECT_EQ(out, "00, OK,000,000,000,000\n");
        EXPECT_TRUE(readfile(work.path / c.file) == archive);
    }
    closeandcheck(p, work.path);
}

// tamarind-udp.exe serves the Linux tamarind-peer on loopback: the status, a save, a
// listing, a load, a directory made and entered, and a scratch.
TEST(udpprogram, servesthelinuxpeer) {
    REQUIRE_WINE();
    testsupport::tempdir work{"tamarind-winwork"}, mine{"tamarind-peerfiles"};
    int network = udptest::networkfree(150 + getpid() % 100);
    ASSERT_NE(network, 0) << "no free network number";
    winprogram p("tamarind-udp", {"-i", "127.0.0.1", "-N", std::to_string(network)}, work.path);
    std::string out;
    ASSERT_TRUE(answers(p, network, mine.path, out)) << out << p.err();
    EXPECT_EQ(out, "73, TAMARIN " TAMARIND_VERSION " FERLIN,000,000,000,000\n");
    std::string bytes;
    for (int i = 0; i < 3000; i++) bytes += (char)(i * 11 + i / 256);
    writefile(mine.path / "hello.bin", bytes);
    ASSERT_EQ(peertool(network, {"save", "hello.bin", "hello"}, mine.path, out), 0) << out;
    EXPECT_TRUE(readfile(work.path / "hello,prg") == bytes);
    ASSERT_EQ(peertool(network, {"dir"}, mine.path, out), 0) << out;
    EXPECT_NE(out.find("\"HELLO\"            PRG"), std::string::npos) << out;
    ASSERT_EQ(peertool(network, {"load", "hello", "back.bin"}, mine.path, out), 0) << out;
    EXPECT_TRUE(readfile(mine.path / "back.bin") == bytes);
    ASSERT_EQ(peertool(network, {"cmd", "md:games"}, mine.path, out), 0) << out;
    EXPECT_TRUE(fs::is_directory(work.path / "games"));
    ASSERT_EQ(peertool(network, {"cmd", "cd:games"}, mine.path, out), 0) << out;
    ASSERT_EQ(peertool(network, {"cmd", "cd_"}, mine.path, out), 0) << out;
    ASSERT_EQ(peertool(network, {"cmd", "s:hello"}, mine.path, out), 0) << out;
    EXPECT_EQ(out, "00, OK,000,000,000,000\n");
    EXPECT_FALSE(fs::exists(work.path / "hello,prg"));
    closeandcheck(p, work.path);
    std::string log = readtext(work.path / "tamarind.log");
    // The host paths of the log are Windows paths.
    EXPECT_NE(log.find("Chdir to \"games\\\"."), std::string::npos) << log;
}

// tamarind-udp.exe -c: the working directory is the whole drive, "//" is its top and ".."
// stops there, by the final paths Windows gives.
TEST(udpprogram, confinedservesthetopalone) {
    REQUIRE_WINE();
    testsupport::tempdir base{"tamarind-winconfine"}, mine{"tamarind-peerfiles"};
    fs::path served = base.path / "served";
    fs::create_directories(served / "sub");
    writefile(served / "game.prg", std::string("inside"));
    writefile(base.path / "secret.prg", std::string("outside"));
    int network = udptest::networkfree(150 + (getpid() + 50) % 100);
    ASSERT_NE(network, 0) << "no free network number";
    winprogram p("tamarind-udp", {"-c", "-i", "127.0.0.1", "-N", std::to_string(network)}, served);
    std::string out;
    ASSERT_TRUE(answers(p, network, mine.path, out)) << out << p.err();
    EXPECT_NE(peertool(network, {"load", "../secret", "got.bin"}, mine.path, out), 0);
    EXPECT_NE(out.find("62, FILE NOT FOUND"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(mine.path / "got.bin"));
    ASSERT_EQ(peertool(network, {"cmd", "cd//"}, mine.path, out), 0) << out;
    ASSERT_EQ(peertool(network, {"load", "game", "got.bin"}, mine.path, out), 0) << out;
    EXPECT_EQ(readfile(mine.path / "got.bin"), "inside");
    ASSERT_EQ(peertool(network, {"cmd", "cd:sub"}, mine.path, out), 0) << out;
    for (int i = 0; i < 3; i++) ASSERT_EQ(peertool(network, {"cmd", "cd_"}, mine.path, out), 0);
    ASSERT_EQ(peertool(network, {"load", "game", "again.bin"}, mine.path, out), 0) << out;
    EXPECT_EQ(readfile(mine.path / "again.bin"), "inside");
    writefile(mine.path / "up.bin", std::string("climbed"));
    ASSERT_EQ(peertool(network, {"save", "up.bin", "../climbed"}, mine.path, out), 0) << out;
    EXPECT_TRUE(fs::exists(served / "climbed,prg"));
    EXPECT_FALSE(fs::exists(base.path / "climbed,prg"));
    EXPECT_EQ(readfile(base.path / "secret.prg"), "outside");
    closeandcheck(p, served);
}

// The packages ./dev package-windows made, one zip and one installer per set.
const fs::path PACKAGES = TEST_WINDOWS_PACKAGES;

// A set of the Windows programs: its build, the Program Files its installer puts it in
// (the 32-bit Program Files for the 32-bit set) and the registry view its installer
// writes (a 32-bit program's is the 32-bit one).
struct winset {
    const char *name;
    fs::path bin;
    const char *programfiles;
    const char *view;
    std::string package() const { return std::string("tamarind-" TAMARIND_VERSION "-") + name; }
    // The libraries' DLLs and licence texts beside the programs, as the build lists them.
    std::vector<std::string> libraries() const { return lines(bin / "libraries.txt"); }
};
void PrintTo(const winset &s, std::ostream *os) {
    *os << s.name;
}
const winset sets[] = {
    {"win64", TEST_WINDOWS_BIN, "Program Files", "/reg:64"},
    {"win32", TEST_WINDOWS_BIN32, "Program Files (x86)", "/reg:32"},
};
std::string setname(const ::testing::TestParamInfo<winset> &info) {
    return info.param.name;
}

// What a set's zip and installer hold: the build's server programs and tamarind-peer.
const std::vector<std::string> PACKAGED = [] {
    std::vector<std::string> all = names(TEST_PROGRAMS);
    all.push_back("tamarind-peer");
    return all;
}();
// The installer's Start menu shortcuts: one per program that the build gives one, then
// the README's and the uninstaller's.
const std::vector<std::string> SHORTCUTS = [] {
    std::vector<std::string> all;
    std::stringstream titles(TEST_SHORTCUTS);
    for (std::string title; std::getline(titles, title, '|');) all.push_back(title);
    all.push_back("README");
    all.push_back("Uninstall tamarind");
    return all;
}();

#define REQUIRE_PACKAGES(set)                                                                      \
    do {                                                                                           \
        REQUIRE_WINE();                                                                            \
        if (std::string((set).name) == "win32" && !wine().missing32().empty())                     \
            GTEST_SKIP() << wine().missing32();                                                    \
        if (!fs::exists(PACKAGES / ((set).package() + ".zip")))                                    \
            GTEST_SKIP() << "no Windows packages in " << PACKAGES                                  \
                         << " (./dev package-windows makes them)";                                 \
    } while (0)

// The Windows name of a path on this side, through Wine's drive Z:.
std::string winpath(const fs::path &p) {
    std::string w = "Z:" + p.string();
    for (char &c : w)
        if (c == '/') c = '\\';
    return w;
}

// Text as a shortcut file keeps its strings: UTF-16, little-endian.
std::string utf16(const std::string &s) {
    std::string out;
    for (char c : s) out += {c, '\0'};
    return out;
}

// The server at work in dir serves the peer a status, a save and a load; peer is the
// Linux tamarind-peer, or a Windows one run by Wine when winpeer names it.
void servesapeer(winprogram &server, int network, const fs::path &dir,
                 const std::string &winpeer = {}) {
    testsupport::tempdir mine{"tamarind-peerfiles"};
    auto run = [&](std::vector<std::string> args, std::string &out) {
        if (winpeer.empty()) return peertool(network, args, mine.path, out);
        args.insert(args.begin(), {"-N", std::to_string(network)});
        winprogram p(winpeer, args, mine.path);
        int status = p.wait();
        out = p.outtext() + p.err();
        return status;
    };
    std::string out;
    ASSERT_TRUE(answers(server, run, out)) << out << server.err();
    std::string bytes;
    for (int i = 0; i < 2000; i++) bytes += (char)(i * 7 + i / 256);
    writefile(mine.path / "hello.bin", bytes);
    ASSERT_EQ(run({"save", "hello.bin", "hello"}, out), 0) << out;
    EXPECT_TRUE(readfile(dir / "hello,prg") == bytes);
    ASSERT_EQ(run({"load", "hello", "back.bin"}, out), 0) << out;
    EXPECT_TRUE(readfile(mine.path / "back.bin") == bytes);
}

// The dialog's items during a save and after it, as the helper inside Wine reads them.
std::string dialogitems(const std::vector<std::string> &pieces) {
    std::string items, missing;
    auto until = std::chrono::steady_clock::now() + 30s;
    do {
        if (wintest({"texts", CAPTION}, items) == 0 && udptest::inorder(items, pieces, missing))
            break;
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < until);
    return items;
}

// The dialog's live status beside its fixed items: what is served and over which link,
// then a large save as it goes (the request line names the file, the bytes so far grow)
// and the counts once it is done. The fixed items and Close stay as they were.
TEST(statuswindow, showsthesaveasitgoes) {
    REQUIRE_WINE();
    testsupport::tempdir work{"tamarind-winwork"};
    int network = udptest::networkfree(150 + getpid() % 100);
    ASSERT_NE(network, 0) << "no free network number";
    winprogram p("tamarind-udp", {"-i", "127.0.0.1", "-N", std::to_string(network)}, work.path);
    peer::datagramrequester r("127.0.0.1", (uint8_t)network, "127.0.0.1", 10000, 1);
    std::string items = dialogitems(
        {"110 Static Serving " + winpath(work.path),
         "111 Static UDP port " + std::to_string(64000 + network) + ", the C64 at 127.0.0.1\n",
         "112 Static No request yet\n"});
    EXPECT_NE(items.find("102 Static VELMAR 0.90 Ferlin fileserver\n"), std::string::npos) << items;
    EXPECT_NE(items.find("1000 Button &Close tamarin\n"), std::string::npos) << items;
    ASSERT_NE(items.find("112 Static No request yet\n"), std::string::npos) << items << p.err();
    // The server answers once Wine has started it.
    testsupport::tempdir mine{"tamarind-peerfiles"};
    std::string out;
    ASSERT_TRUE(answers(p, network, mine.path, out)) << out << p.err();

    uint8_t reply = 0;
    ASSERT_EQ(r.open(1, "BIG", reply), peer::outcome::ok);
    ASSERT_EQ(reply, 4);
    const std::vector<uint8_t> block = testsupport::pattern(255);
    for (const char *sofar : {"10,200 bytes", "20,400 bytes"}) {
        for (int i = 0; i < 40; i++) ASSERT_EQ(r.write(1, block), peer::outcome::ok);
        items = dialogitems({"112 Static Save \"BIG\"\n", "113 Static Drive status 00, OK",
                             std::string("115 Static ") + sofar});
        std::string missing;
        EXPECT_TRUE(udptest::inorder(items,
                                     {"112 Static Save \"BIG\"\n", "113 Static Drive status 00, OK",
                                      std::string("115 Static ") + sofar, "/s\n",
                                      "116 Static 0 files, 0 bytes moved since start\n"},
                                     missing))
            << missing << "\n"
            << items;
    }
    ASSERT_EQ(r.close(1), peer::outcome::ok);
    // the close counts once the next request is served
    ASSERT_EQ(r.open(15, "", reply), peer::outcome::ok);
    items = dialogitems({"116 Static 1 file, 20,400 bytes moved since start\n"});
    EXPECT_NE(items.find("20,400 bytes"), std::string::npos) << items;
    EXPECT_NE(items.find("done\n"), std::string::npos) << items;
    EXPECT_NE(items.find("116 Static 1 file, 20,400 bytes moved since start\n"), std::string::npos)
        << items;

    // A load that fails shows its own status and no transfer, even once the C64 has read
    // the status (which turns it to 00).
    std::vector<uint8_t> data;
    EXPECT_NE(peer::loadfile(r, "NOTHING", data), "");
    ASSERT_EQ(peer::readstatus(r, out), "");
    ASSERT_EQ(r.open(15, "", reply), peer::outcome::ok);
    const std::vector<std::string> failed = {"112 Static Load \"NOTHING\"\n",
                                             "113 Static Drive status 62, FILE NOT FOUND",
                                             "116 Static 1 file, 20,400 bytes"};
    items = dialogitems(failed);
    std::string missing;
    EXPECT_TRUE(udptest::inorder(items, failed, missing)) << missing << "\n" << items;
    // The helper lists no item without text: the progress line is empty.
    EXPECT_EQ(items.find("115 Static"), std::string::npos) << items;
    closeandcheck(p, work.path);
}

// The swap row below the dialog's items: the disk now in, and the buttons Previous disk
// and Next disk, which change it as SIGUSR1 and SIGUSR2 do elsewhere.
TEST(statuswindow, dialogswapbuttonschangethedisk) {
    REQUIRE_WINE();
    testsupport::tempdir work{"tamarind-winwork"};
    ASSERT_TRUE(testsupport::makeswapgame(work.path.string()));
    int network = udptest::networkfree(150 + (getpid() + 25) % 100);
    ASSERT_NE(network, 0) << "no free network number";
    winprogram p("tamarind-udp",
                 {"-i", "127.0.0.1", "-N", std::to_string(network), "--swap", "elite.lst"},
                 work.path);
    std::string items = dialogitems({"118 Static Disk 1 of 3: side1.d64\n"});
    EXPECT_NE(items.find("119 Button &Previous disk\n"), std::string::npos) << items;
    EXPECT_NE(items.find("120 Button &Next disk\n"), std::string::npos) << items;
    ASSERT_NE(items.find("118 Static Disk 1 of 3: side1.d64\n"), std::string::npos)
        << items << p.err();
    const struct {
        int button;
        const char *shown;
    } presses[] = {
        {120, "118 Static Disk 2 of 3: side2.d64\n"},
        {119, "118 Static Disk 1 of 3: side1.d64\n"},
        {119, "118 Static Disk 3 of 3: side3.d64\n"},
    };
    for (const auto &press : presses) {
        std::string none;
        ASSERT_EQ(wintest({"press", CAPTION, std::to_string(press.button)}, none), 0);
        items = dialogitems({press.shown});
        EXPECT_NE(items.find(press.shown), std::string::npos) << items;
    }
    closeandcheck(p, work.path);
    std::string missing;
    EXPECT_TRUE(
        udptest::inorder(readtext(work.path / "tamarind.log"),
                         {"Disk 1 of 3 in: \"side1.d64\".\n", "Disk 2 of 3 in: \"side2.d64\".\n",
                          "Disk 1 of 3 in: \"side1.d64\".\n", "Disk 3 of 3 in: \"side3.d64\".\n"},
                         missing))
        << missing;
}

// Each program of the zip runs from the folder it was unpacked into: the port-library
// and USB programs say what they miss, the others show their version, and the zip's
// tamarind-udp.exe serves its tamarind-peer.exe. Beside the programs are the libraries'
// DLLs and licence texts (libarchive's among them); README.txt, COPYRIGHT.txt and the
// licences have CR LF line ends; README.txt is README.md, the users' text, whole.
class windowszip : public ::testing::TestWithParam<winset> {};

TEST_P(windowszip, itsprogramsrunfromtheunpackedfolder) {
    const winset &set = GetParam();
    REQUIRE_PACKAGES(set);
    testsupport::tempdir unpacked{"tamarind-winzip"};
    ASSERT_FALSE(output("unzip -q '" + (PACKAGES / (set.package() + ".zip")).string() + "' -d '" +
                        unpacked.path.string() + "' && echo ok")
                     .empty());
    fs::path folder = unpacked.path / set.package();
    for (const char *f : {"README.txt", "COPYRIGHT.txt", "parallel-cables.svg"})
        EXPECT_TRUE(fs::exists(folder / f)) << f;
    const std::vector<std::string> libraries = set.libraries();
    EXPECT_NE(std::find(libraries.begin(), libraries.end(), "libarchive.dll"), libraries.end());
    std::vector<std::string> texts = {"README.txt", "COPYRIGHT.txt"};
    for (const std::string &f : libraries) {
        EXPECT_TRUE(fs::exists(folder / f)) << f;
        if (f.ends_with(".txt")) texts.push_back(f);
    }
    int files = 0;
    for (auto &e : fs::directory_iterator(folder)) files += e.is_regular_file();
    EXPECT_EQ(files, (int)(PACKAGED.size() + 3 + libraries.size()));
    for (const std::string &f : texts) {
        std::string text = readfile(folder / f);
        EXPECT_GT(testsupport::occurrences(text, "\n"), 0) << f;
        EXPECT_EQ(testsupport::occurrences(text, "\n"), testsupport::occurrences(text, "\r\n"))
            << f;
    }
    std::string readme;
    for (char c : readfile(TEST_README)) {
        if (c == '\n') readme += '\r';
        readme += c;
    }
    EXPECT_TRUE(readfile(folder / "README.txt") == readme) << "README.txt is not README.md";

    for (const std::string &p : PACKAGED) {
        fs::path exe = folder / (p + ".exe");
        ASSERT_TRUE(fs::exists(exe)) << p;
        if (p == "tamarind-udp" || p == "tamarind-peer") continue;
        testsupport::tempdir work{"tamarind-winwork"};
        if (p == "tamarind-usb" ||
            (p.find("-direct") == std::string::npos && p != "tamarind-serial")) {
            winprogram run(exe.string(), {}, work.path);
            EXPECT_EQ(run.wait(), 1) << p;
            EXPECT_TRUE(run.err().starts_with(p == "tamarind-usb" ? "Cannot load ftd2xx.dll"
                                                                  : "LoadLibrary Failed.\n"))
                << p << run.err();
        } else {
            // The version box, after which the program ends with status 1 as after every box.
            winprogram run(exe.string(), {"-V"}, work.path);
            std::string text;
            ASSERT_EQ(wintest({"box", "Tamarind version"}, text), 0) << p << run.err();
            EXPECT_EQ(text, testtexts::VERSION) << p;
            EXPECT_EQ(run.wait(), 1) << p;
        }
    }
    testsupport::tempdir work{"tamarind-winwork"};
    int network = udptest::networkfree(150 + (getpid() + 20) % 100);
    ASSERT_NE(network, 0) << "no free network number";
    winprogram server((folder / "tamarind-udp.exe").string(),
                      {"-i", "127.0.0.1", "-N", std::to_string(network)}, work.path);
    servesapeer(server, network, work.path, (folder / "tamarind-peer.exe").string());
    closeandcheck(server, work.path);
}

INSTANTIATE_TEST_SUITE_P(sets, windowszip, ::testing::ValuesIn(sets), setname);

// libarchive as the programs load it, from their folder: a folder that holds only the
// build's tamarind-archivelist.exe and the files the build lists in libraries.txt, as the
// packages ship them. Archives made by zip (deflate, through zlib) and by tar with xz
// (liblzma) list their entries with names and sizes and read to the end; a truncated zip
// is an error with libarchive's message, not a listing.
TEST(windowslibarchive, listsarchivesmadebythestandardtools) {
    REQUIRE_WINE();
    testsupport::tempdir folder{"tamarind-winlibs"};
    fs::copy_file(WINBIN / "tamarind-archivelist.exe", folder.path / "tamarind-archivelist.exe");
    for (const std::string &f : lines(WINBIN / "libraries.txt"))
        fs::copy_file(WINBIN / f, folder.path / f);
    testsupport::tempdir work{"tamarind-winarchives"};
    fs::create_directory(work.path / "files");
    fs::create_directory(work.path / "files/disks");
    std::string program, text;
    for (int i = 0; i < 3000; i++) program += (char)(i * 13 + i / 7);
    for (int i = 0; i < 400; i++) text += "10 PRINT \"LINE " + std::to_string(i) + "\"\n";
    writefile(work.path / "files/game.prg", program);
    writefile(work.path / "files/disks/notes.seq", text);
    const std::string listing = std::to_string(program.size()) + " game.prg\n0 disks/\n" +
                                std::to_string(text.size()) + " disks/notes.seq\n" +
                                std::to_string(program.size() + text.size()) + " bytes\n";
    const std::string in = "cd '" + (work.path / "files").string() + "' && ";
    struct {
        const char *name, *make;
    } cases[] = {
        {"release.zip", "zip -q -r ../release.zip game.prg disks"},
        {"release.tar.xz", "tar -cJf ../release.tar.xz game.prg disks"},
    };
    for (const auto &c : cases) {
        ASSERT_FALSE(output(in + c.make + " && echo ok").empty()) << c.make;
        winprogram list((folder.path / "tamarind-archivelist.exe").string(),
                        {winpath(work.path / c.name)}, work.path);
        EXPECT_EQ(list.wait(), 0) << c.name << list.err();
        EXPECT_EQ(list.outtext(), listing) << c.name;
    }
    std::string zip = readfile(work.path / "release.zip");
    writefile(work.path / "truncated.zip", zip.substr(0, zip.size() / 2));
    winprogram list((folder.path / "tamarind-archivelist.exe").string(),
                    {winpath(work.path / "truncated.zip")}, work.path);
    EXPECT_EQ(list.wait(), 1);
    EXPECT_EQ(list.outtext().find(" bytes\n"), std::string::npos) << list.outtext();
    EXPECT_FALSE(list.err().empty());
}

// What `reg query` shows of the key the installer of set writes for Windows' list of
// installed programs, in the registry view given (the set's own by default); empty when
// there is no such key. Line ends as "\n".
std::string uninstallkey(const winset &set, const char *view = nullptr) {
    std::string text =
        output("WINEPREFIX='" + wine().prefix +
               "' WINEDEBUG=-all wine reg query "
               "'HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\tamarind-" +
               set.name + "' " + (view ? view : set.view) + " 2>/dev/null </dev/null");
    std::string out;
    for (char c : text)
        if (c != '\r') out += c;
    return out;
}

// A value of a key as `reg query` shows it.
std::string regvalue(const std::string &name, const std::string &value) {
    return "    " + name + "    REG_SZ    " + value + "\n";
}

// The Windows name of a path in the prefix's drive C:, or through Z: elsewhere.
std::string windowsname(const fs::path &p) {
    const fs::path drive = fs::path(wine().prefix) / "drive_c";
    if (!p.string().starts_with(drive.string() + "/")) return winpath(p);
    std::string w = "C:\\" + fs::relative(p, drive).string();
    for (char &ch : w)
        if (ch == '/') ch = '\\';
    return w;
}

class windowsinstaller : public ::testing::TestWithParam<winset> {};

// The installer, silent: with its defaults (the set's Program Files, and the served folder
// C64 in Documents), and with a folder of each chosen: plain, with spaces as Windows
// quotes an argument for a program it starts ("/SERVED=C:\My C64 Disks"), and with spaces
// as a user types them (unquoted, /D= last). It installs the files, a Start menu shortcut
// per link that starts in the served folder, and the key of Windows' list of installed
// programs; the nibble cable's shortcut, opened as Explorer opens it, starts its server
// serving that folder; the installed tamarind-udp.exe serves the Linux peer; the
// uninstaller then leaves nothing of ours but the served folder with what the C64 saved
// there, and takes the key away too. The C64's address given (/C64=) goes to the UDP
// shortcut as -i; without it the shortcut has no arguments; an address that would be
// arguments of its own is refused with status 2 before anything is installed.
TEST_P(windowsinstaller, uninstallleavesjusttheservedfolder) {
    const winset &set = GetParam();
    REQUIRE_PACKAGES(set);
    const fs::path portlibrary = set.bin / "sim" / "inpout32.dll";
    if (!fs::exists(portlibrary))
        GTEST_SKIP() << "no " << portlibrary << " (./dev build-windows makes it)";
    const fs::path drive = fs::path(wine().prefix) / "drive_c";
    fs::path documents;
    for (auto &e : fs::directory_iterator(drive / "users"))
        if (e.path().filename() != "Public" && fs::is_directory(e.path() / "Documents"))
            documents = e.path() / "Documents";
    ASSERT_FALSE(documents.empty());
    const fs::path menu = drive / "ProgramData/Microsoft/Windows/Start Menu/Programs/tamarind";
    const std::string setup = (PACKAGES / (set.package() + "-setup.exe")).string();
    const std::string helper = (WINBIN / "tamarind-wintest.exe").string();
    testsupport::tempdir chosen{"tamarind-wininstall"};
    const fs::path spaced = chosen.path / "My C64 Disks", spacedto = chosen.path / "My Programs";
    const fs::path typed = chosen.path / "Typed C64 Disks",
                   typedto = chosen.path / "Typed Programs";
    {
        winprogram refused(helper,
                           {"run", "\"" + winpath(setup) + "\" /S /C64=127.0.0.9 -l x /D=" +
                                       winpath(chosen.path / "refused")},
                           chosen.path);
        EXPECT_EQ(refused.wait(), 2);
        EXPECT_FALSE(fs::exists(chosen.path / "refused"));
    }
    struct {
        const char *what;
        std::string program;
        std::vector<std::string> args;
        fs::path installed, served;
        std::string udpargs; // what the UDP shortcut passes, "" for nothing
    } cases[] = {
        {"defaults", setup, {"/S"}, drive / set.programfiles / "tamarind", documents / "C64", ""},
        {"chosen folders and the C64",
         setup,
         {"/S", "/SERVED=" + winpath(chosen.path / "c64games"), "/C64=127.0.0.5",
          "/D=" + winpath(chosen.path / "programs")},
         chosen.path / "programs",
         chosen.path / "c64games",
         "-i 127.0.0.5"},
        {"folders with spaces, quoted by Windows",
         setup,
         {"/S", "/SERVED=" + winpath(spaced), "/D=" + winpath(spacedto / "tamarind")},
         spacedto / "tamarind",
         spaced,
         ""},
        {"folders with spaces and the C64, typed",
         helper,
         {"run", "\"" + winpath(setup) + "\" /S /C64=127.0.0.6 /SERVED=" + winpath(typed) +
                     " /D=" + winpath(typedto / "tamarind")},
         typedto / "tamarind",
         typed,
         "-i 127.0.0.6"},
    };
    for (auto &c : cases) {
        std::error_code ec;
        fs::remove_all(c.served, ec);
        winprogram install(c.program, c.args, chosen.path);
        ASSERT_EQ(install.wait(), 0) << c.what;
        for (const std::string &program : PACKAGED)
            EXPECT_TRUE(fs::exists(c.installed / (program + ".exe"))) << c.what << " " << program;
        for (const char *f :
             {"README.txt", "COPYRIGHT.txt", "parallel-cables.svg", "uninstall.exe"})
            EXPECT_TRUE(fs::exists(c.installed / f)) << c.what << " " << f;
        for (const std::string &f : set.libraries())
            EXPECT_TRUE(fs::exists(c.installed / f)) << c.what << " " << f;
        ASSERT_TRUE(fs::is_directory(c.served)) << c.what;
        const std::string served = windowsname(c.served), installed = windowsname(c.installed);
        for (const std::string &s : SHORTCUTS) {
            fs::path lnk = menu / (s + ".lnk");
            ASSERT_TRUE(fs::exists(lnk)) << c.what << " " << s;
            if (s.starts_with("tamarind ")) {
                EXPECT_NE(readfile(lnk).find(utf16(served)), std::string::npos)
                    << c.what << " " << s << " does not start in " << served;
            }
            if (s == "tamarind UDP") {
                EXPECT_EQ(readfile(lnk).find(utf16("-i ")) != std::string::npos, !c.udpargs.empty())
                    << c.what;
                if (!c.udpargs.empty()) {
                    EXPECT_NE(readfile(lnk).find(utf16(c.udpargs)), std::string::npos) << c.what;
                }
            }
        }
        std::string key = uninstallkey(set);
        for (const std::string &value :
             {regvalue("DisplayName",
                       "tamarind " TAMARIND_VERSION " (" + std::string(set.name) + ")"),
              regvalue("DisplayVersion", TAMARIND_VERSION), regvalue("InstallLocation", installed),
              regvalue("UninstallString", "\"" + installed + "\\uninstall.exe\"")})
            EXPECT_NE(key.find(value), std::string::npos) << c.what << ": no " << value << key;
        EXPECT_EQ(uninstallkey(set, std::string(set.view) == "/reg:32" ? "/reg:64" : "/reg:32"), "")
            << c.what << ": the key is in the other registry view";

        // The shortcut starts its server in the served folder, where a port library put
        // there is found too.
        {
            testsupport::tempdir port{"tamarind-winport"};
            fs::copy_file(portlibrary, c.served / "inpout32.dll",
                          fs::copy_options::overwrite_existing);
            fs::remove(c.served / "tamarind.log", ec);
            std::string error;
            auto link = peer::parallelpeer::open("nibble", (port.path / "port").string(), 0x378,
                                                 true, error);
            ASSERT_TRUE(link) << error;
            winprogram opener(helper, {"shortcut", windowsname(menu / "tamarind nibble cable.lnk")},
                              chosen.path, {{"TAMARIND_SIMPORT", winpath(port.path / "port")}});
            ASSERT_EQ(opener.wait(), 0) << c.what;
            const std::string line = "110 Static " + testtexts::windowserving(served) + "\n";
            std::string items = dialogitems({line});
            EXPECT_NE(items.find(line), std::string::npos) << c.what << ": " << items;
            std::string none;
            ASSERT_EQ(wintest({"press", CAPTION, std::to_string(DIALOG_CLOSE)}, none), 0);
            std::string log;
            for (auto end = std::chrono::steady_clock::now() + 120s;
                 std::chrono::steady_clock::now() < end && !log.ends_with("Terminated.\n");
                 std::this_thread::sleep_for(100ms))
                log = readtext(c.served / "tamarind.log");
            EXPECT_TRUE(log.starts_with("tamarind " TAMARIND_VERSION "\n")) << c.what << log;
            EXPECT_TRUE(log.ends_with("Terminated.\n")) << c.what << log;
            fs::remove(c.served / "tamarind.log", ec);
        }

        int network = udptest::networkfree(150 + (getpid() + 70) % 100);
        ASSERT_NE(network, 0) << "no free network number";
        winprogram server((c.installed / "tamarind-udp.exe").string(),
                          {"-i", "127.0.0.1", "-N", std::to_string(network)}, c.served);
        servesapeer(server, network, c.served);
        closeandcheck(server, c.served);

        // The uninstaller runs a copy of itself and returns at once; the copy removes the
        // folder, the Start menu's and the key, in an order of its own.
        winprogram uninstall((c.installed / "uninstall.exe").string(), {"/S"}, chosen.path);
        EXPECT_EQ(uninstall.wait(), 0) << c.what;
        for (auto end = std::chrono::steady_clock::now() + 120s;
             std::chrono::steady_clock::now() < end &&
             (fs::exists(c.installed) || fs::exists(menu) || !uninstallkey(set).empty());
             std::this_thread::sleep_for(250ms)) {
        }
        EXPECT_FALSE(fs::exists(c.installed)) << c.what;
        EXPECT_FALSE(fs::exists(menu)) << c.what;
        EXPECT_EQ(uninstallkey(set), "") << c.what;
        EXPECT_TRUE(fs::exists(c.served / "hello,prg")) << c.what;
        fs::remove_all(c.served, ec);
    }
}

INSTANTIATE_TEST_SUITE_P(sets, windowsinstaller, ::testing::ValuesIn(sets), setname);

class serialsession : public ::testing::TestWithParam<bool> {};

// tamarind-serial.exe on a COM port of Wine's serves a C64 user's whole session to the
// stand-in on the Linux side of the line.
TEST_P(serialsession, servesthestandin) {
    REQUIRE_WINE();
    testsupport::tempdir work{"tamarind-winwork"};
    std::vector<uint8_t> game;
    for (int i = 0; i < 2000; i++) game.push_back((uint8_t)(i * 7 + i / 256));
    for (int v = 0; v < 256; v++) game.push_back((uint8_t)v);
    writefile(work.path / "game.prg", game);
    comport port;
    ASSERT_NE(port.number, 0);
    winprogram p("tamarind-serial", {"-d", port.name()}, work.path);
    ASSERT_TRUE(port.waitconfigured(p)) << p.err();
    auto link = port.peerlink();
    ASSERT_TRUE(link);
    peer::streamrequester r(*link, GetParam());
    r.setwriteahead(true);

    testsupport::usersession(r, work.path, game);
    closeandcheck(p, work.path);
}

INSTANTIATE_TEST_SUITE_P(modes, serialsession, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "crcmode" : "plain"; });

} // namespace
