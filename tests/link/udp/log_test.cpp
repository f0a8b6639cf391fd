// The log while tamarind-udp runs: on disk once the server idles, and on the standard
// output with -l -.
#include "peer/tasks.h"
#include "tests/support/udpharness.h"
#include "tests/support/texts.h"

#include <chrono>
#include <gtest/gtest.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace udptest;

namespace {

using clock_ = std::chrono::steady_clock;

// Reads the pipe until text holds what, or the pipe ends, or a generous bound passes.
bool readuntil(int fd, std::string &text, const std::string &what) {
    auto until = clock_::now() + testsupport::WAITLIMIT;
    while (text.find(what) == std::string::npos && clock_::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char chunk[4096];
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0) return false;
        text.append(chunk, (size_t)n);
    }
    return text.find(what) != std::string::npos;
}

// A load's lines are in the log file once the server has nothing more to do, with no
// later request or stop to push them out: the server hands the log over when no request
// has come for a moment, not after each one.
TEST(livelog, ondiskoncetheserveridles) {
    tempdir dir;
    writefile(dir.path / "game.prg", std::string(600, 'x'));
    server s(dir.path, 88);
    auto r = s.requester();
    std::vector<uint8_t> data;
    ASSERT_EQ(peer::loadfile(r, "GAME", data), "");
    EXPECT_EQ(data.size(), 600u);
    const std::vector<std::string> pieces = {"tamarind " TAMARIND_VERSION "\nready.\n",
                                             "Open [0]: \"game.prg\": ready.\n", "Read [0]",
                                             "Close [0]\nready.\n"};
    std::string log, missing;
    auto until = clock_::now() + testsupport::WAITLIMIT;
    for (log = readfile(dir.path / "tamarind.log");
         !inorder(log, pieces, missing) && clock_::now() < until;
         log = readfile(dir.path / "tamarind.log"))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(inorder(log, pieces, missing)) << "missing " << missing << " in:\n" << log;
    EXPECT_TRUE(s.running());
    EXPECT_EQ(s.stop(), 0);
    EXPECT_EQ(s.log().substr(s.log().size() - 12), "Terminated.\n");
}

// The server wakes its own receive to hand the log over: that datagram is neither served
// nor logged as a sender that is not the C64, here with the C64 at another address.
TEST(livelog, ownwakeisnosender) {
    tempdir dir;
    server s(dir.path, 236, {"-i", "127.0.0.2"}, false);
    const std::string started = "tamarind " TAMARIND_VERSION "\nready.\n";
    std::string log;
    auto until = clock_::now() + testsupport::WAITLIMIT;
    for (log = readfile(dir.path / "tamarind.log");
         log.find("ready.\n") == std::string::npos && clock_::now() < until;
         log = readfile(dir.path / "tamarind.log"))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(log, started);
    EXPECT_EQ(s.stop(), 0);
    EXPECT_EQ(s.log(), started + "Terminated.\n");
}

// A request that ends with an error logs the drive status it left, after its own lines;
// one that succeeds logs none.
TEST(livelog, errorsarelogged) {
    tempdir dir;
    writefile(dir.path / "game.prg", std::string(300, 'g'));
    fs::create_symlink("/dev/full", dir.path / "full,prg");
    server s(dir.path, 148);
    auto r = s.requester();
    std::vector<uint8_t> data;
    EXPECT_NE(peer::loadfile(r, "NOTHING", data), "");
    ASSERT_EQ(peer::loadfile(r, "GAME", data), "");
    uint8_t reply = 0;
    ASSERT_EQ(r.open(1, "@:FULL", reply), peer::outcome::ok);
    EXPECT_EQ(r.write(1, std::vector<uint8_t>(3, 'x')), peer::outcome::refused);
    ASSERT_EQ(r.close(1), peer::outcome::ok);
    ASSERT_EQ(r.open(1, "GAME", reply), peer::outcome::ok);
    EXPECT_EQ(reply, 6);
    ASSERT_EQ(peer::sendcommand(r, "CD:NOWHERE"), "");
    ASSERT_EQ(s.stop(), 0);
    std::string log = s.log(), missing;
    EXPECT_TRUE(
        inorder(log,
                {"Open [0]: \"", "\": Drive status 62, FILE NOT FOUND,000,000,000,000\nready.\n",
                 "Open [0]: \"game.prg\": ready.\n", "Close [0]\nready.\n",
                 "Write [1] 3 bytes\nDrive status 72, PARTITION FULL,000,000,000,000\nready.\n",
                 "Open [1]: \"game.prg\": Drive status 63, FILE EXISTS,000,000,000,000\n",
                 "Open [15]: \"CD:NOWHERE\": ", "Drive status 39, PATH NOT FOUND"},
                missing))
        << "missing " << missing << " in:\n"
        << log;
    EXPECT_EQ(testsupport::occurrences(log, "Drive status"), 4) << log;
}

// -l - writes the log to the standard output, as a service's journal takes it, and
// leaves no log file.
TEST(livelog, dashisstandardoutput) {
    tempdir dir;
    int n = networkfree(92, 96);
    ASSERT_NE(n, 0) << "no free network number";
    testsupport::childsetup setup;
    setup.program = TAMARIND_UDP;
    setup.args = {"-i", "127.0.0.1", "-N", std::to_string(n), "-l", "-"};
    setup.dir = dir.path;
    setup.outpipe = true;
    testsupport::child c(setup);
    std::string out;
    ASSERT_TRUE(readuntil(c.output(), out, "tamarind " TAMARIND_VERSION "\nready.\n")) << out;
    peer::datagramrequester r("127.0.0.1", (uint8_t)n, "127.0.0.1", testsupport::WAITLIMITMS, 1);
    ASSERT_EQ(peer::savefile(r, "HELLO", std::vector<uint8_t>(300, 7)), "");
    // once the next request is answered, the close before it is on the output
    uint8_t reply = 0;
    ASSERT_EQ(r.open(15, "", reply), peer::outcome::ok);
    EXPECT_TRUE(readuntil(c.output(), out, "Close [1]\nready.\n")) << out;
    EXPECT_FALSE(fs::exists(dir.path / "tamarind.log"));
    c.signal(SIGTERM);
    EXPECT_TRUE(readuntil(c.output(), out, "Terminated.\n")) << out;
    EXPECT_EQ(c.wait(), 0);
}

} // namespace
