// The status window of the real tamarind-udp under Xvfb: its live lines read back (from
// the window's TAMARIND_STATUS property) while a C64 saves a large file, and the end of
// the server when the display goes away.
#include "peer/tasks.h"
#include "tests/link/udp/harness.h"
#include "tests/support/xdisplay.h"

#include <chrono>
#include <optional>
#include <gtest/gtest.h>
#include <thread>

namespace fs = std::filesystem;
using namespace udptest;

namespace {

// Waits a bounded while until the window's lines hold every piece; the lines last read.
std::string waitforlines(const std::string &display, const std::string &window,
                         const std::vector<std::string> &pieces) {
    auto until = std::chrono::steady_clock::now() + testsupport::WAITLIMIT;
    std::string lines, missing;
    do {
        lines = testsupport::windowproperty(display, window, "TAMARIND_STATUS");
        if (inorder(lines, pieces, missing)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < until);
    return lines;
}

bool haslines(const std::string &lines, const std::vector<std::string> &pieces) {
    std::string missing;
    return inorder(lines, pieces, missing);
}

// A tamarind-udp with its window on an X server of its own, serving a temporary directory.
class statuswindow : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testsupport::haveprogram("Xvfb") || !testsupport::haveprogram("xdotool"))
            GTEST_SKIP() << "Xvfb or xdotool is not installed";
        ASSERT_TRUE(x.start()) << "Xvfb did not start";
    }
    // Starts the server on test network n, serving the C64 at 127.0.0.1 from served (the
    // temporary directory when none is named); its window's id.
    std::string start(int n, std::vector<std::string> args = {}, fs::path served = {}) {
        args.insert(args.begin(), {"-i", "127.0.0.1"});
        s.emplace(TAMARIND_UDP, served.empty() ? dir.path : served, n, args, true,
                  server::environment{{"DISPLAY", x.display}});
        return testsupport::findwindow(x.display, "^Ferlin tamarin ");
    }

    testsupport::xserver x;
    testsupport::tempdir dir;
    std::optional<server> s;
};

TEST_F(statuswindow, showswhatisservedandthesaveasitgoes) {
    std::string id = start(104);
    ASSERT_FALSE(id.empty()) << "no status window on " << x.display;
    std::string port = std::to_string(64000 + s->network());
    std::string lines = waitforlines(x.display, id, {"Serving " + dir.path.string() + "\n"});
    EXPECT_TRUE(haslines(lines, {"Serving " + dir.path.string() + "\n",
                                 "UDP port " + port + ", the C64 at 127.0.0.1\n"}))
        << lines;

    // The save goes block by block; after each stretch the window shows the bytes so far.
    auto r = s->requester();
    uint8_t reply = 0;
    ASSERT_EQ(r.open(1, "BIG", reply), peer::outcome::ok);
    ASSERT_EQ(reply, 4);
    const std::vector<uint8_t> block = testsupport::pattern(255);
    for (const char *sofar : {"10,200 bytes", "20,400 bytes"}) {
        for (int i = 0; i < 40; i++) ASSERT_EQ(r.write(1, block), peer::outcome::ok);
        lines = waitforlines(x.display, id, {"Save \"BIG\"\n", sofar});
        EXPECT_TRUE(haslines(lines, {"Save \"BIG\"\n", "Drive status 00, OK", sofar, "/s\n",
                                     "0 files, 0 bytes moved since start"}))
            << lines;
    }
    ASSERT_EQ(r.close(1), peer::outcome::ok);
    // the close counts once the next request is served
    ASSERT_EQ(r.open(15, "", reply), peer::outcome::ok);
    lines = waitforlines(x.display, id, {"1 file, 20,400 bytes"});
    EXPECT_TRUE(haslines(lines, {"20,400 bytes", "done\n", "1 file, 20,400 bytes moved"})) << lines;
    EXPECT_EQ(s->stop(), 0);
}

// Chosen: the server ends as on Close when its display goes away, with every open file
// closed (a save the C64 has not closed stays not closed), "Terminated." last and status 0.
TEST_F(statuswindow, displaygoneendstheserverasonclose) {
    ASSERT_FALSE(start(108).empty()) << "no status window on " << x.display;
    auto r = s->requester();
    uint8_t reply = 0;
    ASSERT_EQ(r.open(1, "HALF", reply), peer::outcome::ok);
    const std::vector<uint8_t> data = testsupport::pattern(2000);
    ASSERT_EQ(r.write(1, std::span<const uint8_t>(data).first(200)), peer::outcome::ok);
    x.stop();
    EXPECT_EQ(s->waitexit(), 0); // no signal: the server ends by itself
    std::string log = s->log();
    EXPECT_TRUE(log.ends_with("ready.\nTerminated.\n")) << log;
    EXPECT_EQ(readfile(dir.path / "half,prg.unclosed"),
              std::string(data.begin(), data.begin() + 200));
}

// A served path too long for its line keeps its start and the folder's own name at its
// end; the middle gives way.
TEST_F(statuswindow, longservedpathshortenedinthemiddle) {
    fs::path served = dir.path / "a folder of collections" / "Commodore 64 - Games, A to Z";
    fs::create_directories(served);
    std::string id = start(180, {}, served);
    ASSERT_FALSE(id.empty()) << "no status window on " << x.display;
    std::string full = served.string();
    ASSERT_GT(full.size(), 48u);
    std::string shown = "Serving " + full.substr(0, 14) + "..." + full.substr(full.size() - 31);
    std::string lines = waitforlines(x.display, id, {shown + "\n"});
    EXPECT_TRUE(haslines(lines, {shown + "\n"})) << lines;
    EXPECT_TRUE(shown.ends_with("/Commodore 64 - Games, A to Z")) << shown;
    EXPECT_EQ(s->stop(), 0);
}

} // namespace
