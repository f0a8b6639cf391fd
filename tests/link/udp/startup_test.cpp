// What tamarind-udp says on standard error as it starts: the no-display note, then what
// it serves over which port to which C64, and a warning when it would answer nobody.
#include "tests/support/udpharness.h"

#include <chrono>
#include "tests/support/texts.h"
#include <gtest/gtest.h>
#include <thread>

namespace fs = std::filesystem;
using namespace udptest;

namespace {

const std::string HEADLESS = "tamarind: no display, running without a status window\n";

TEST(startupnotes, sayswhatisservedandwarnswhennobodyis) {
    struct notecase {
        std::vector<std::string> args;
        std::string link;    // after "over "
        std::string warning; // the line after the serving line, "" for none
    } cases[] = {
        {{"-i", "127.0.0.1"}, "the C64 at 127.0.0.1", ""},
        {{},
         "no C64 address given: serving nobody",
         "tamarind: warning: no C64 address given (-i IP): the server answers nobody\n"},
        // an empty name resolves to nothing without asking any name server
        {{"-i", ""},
         "no C64 address given: serving nobody",
         "tamarind: warning: -i \"\" does not resolve: the server answers nobody\n"},
        {{"-i", "127.0.0.2", "-i", ""},
         "the C64 at 127.0.0.2",
         "tamarind: warning: -i \"\" does not resolve: serving the C64 at 127.0.0.2\n"},
    };
    for (const notecase &c : cases) {
        SCOPED_TRACE(c.args.empty() ? "no -i" : c.args.back());
        tempdir dir;
        int n = networkfree(100, 104);
        ASSERT_NE(n, 0) << "no free network number";
        testsupport::childsetup setup;
        setup.program = TAMARIND_UDP;
        setup.args = c.args;
        setup.args.insert(setup.args.end(), {"-N", std::to_string(n)});
        setup.dir = dir.path;
        setup.errfile = dir.path.parent_path() / (dir.path.filename().string() + ".err");
        setup.env = {{"DISPLAY", std::nullopt}};
        testsupport::child server(setup);
        // The notes are written before the worker logs its first "ready."
        auto until = std::chrono::steady_clock::now() + testsupport::WAITLIMIT;
        while (readfile(dir.path / "tamarind.log").find("ready.") == std::string::npos &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        server.signal(SIGTERM);
        EXPECT_EQ(server.wait(), 0);
        std::string errors = testtexts::withoutrootnote(readfile(setup.errfile));
        fs::remove(setup.errfile);
        EXPECT_EQ(errors, HEADLESS + "tamarind: serving " + dir.path.string() + " over UDP port " +
                              std::to_string(64000 + n) + ", " + c.link + "\n" + c.warning);
    }
}

// A folder's name may hold control bytes: the start-up line shows them as the log does,
// so that no name can move the cursor of the terminal it is printed on.
TEST(startupnotes, servedpathescapescontrolbytes) {
    tempdir dir;
    fs::path served = dir.path / "a\tb\x1b[2J";
    fs::create_directory(served);
    // Network numbers of its own: the test above runs beside it and takes 100 to 103.
    int n = networkfree(112, 116);
    ASSERT_NE(n, 0) << "no free network number";
    testsupport::childsetup setup;
    setup.program = TAMARIND_UDP;
    setup.args = {"-i", "127.0.0.1", "-N", std::to_string(n)};
    setup.dir = served;
    setup.errfile = dir.path / "err";
    setup.env = {{"DISPLAY", std::nullopt}};
    testsupport::child server(setup);
    auto until = std::chrono::steady_clock::now() + testsupport::WAITLIMIT;
    while (readfile(served / "tamarind.log").find("ready.") == std::string::npos &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    server.signal(SIGTERM);
    EXPECT_EQ(server.wait(), 0);
    std::string errors = testtexts::withoutrootnote(readfile(setup.errfile));
    EXPECT_EQ(errors, HEADLESS + "tamarind: serving " + dir.path.string() +
                          "/a\\x09b\\x1B[2J over UDP port " + std::to_string(64000 + n) +
                          ", the C64 at 127.0.0.1\n");
}

} // namespace
