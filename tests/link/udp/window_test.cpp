// The status window of the real tamarind-udp under Xvfb: its live lines read back (from
// the window's TAMARIND_STATUS property) while a C64 saves a large file, and the end of
// the server when the display goes away.
#include "peer/tasks.h"
#include "tests/support/udpharness.h"
#include "tests/support/diskimages.h"
#include "tests/support/texts.h"
#include "tests/support/xdisplay.h"

#include <chrono>
#include <functional>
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

// What a C64 does in one case, on a server of its own, and the window's lines after it.
struct windowcase {
    const char *name;
    std::function<void(const fs::path &)> prepare; // the served directory's files
    std::function<void(peer::datagramrequester &)> requests;
    std::vector<std::string> lines;  // in order in the window's lines afterwards
    std::vector<std::string> absent; // nowhere in them
};

// Each request is shown as it was: its name as sent, the drive status it left (not the
// 00 that reading the status leaves), and a transfer as far as it really went.
TEST_F(statuswindow, showseachrequestwithitsrealoutcome) {
    using R = peer::datagramrequester;
    std::string out;
    const windowcase cases[] = {
        {"a failed load after a good one",
         [](const fs::path &d) { writefile(d / "game.prg", std::string(600, 'g')); },
         [&](R &r) {
             std::vector<uint8_t> data;
             ASSERT_EQ(peer::loadfile(r, "GAME", data), "");
             EXPECT_NE(peer::loadfile(r, "NOTHING", data), "");
             ASSERT_EQ(peer::readstatus(r, out), "");
         },
         {"Load \"NOTHING\"\n", "Drive status 62, FILE NOT FOUND,000,000,000,000\n\n",
          "1 file, 600 bytes moved since start\n"},
         {", done", "00, OK"}},
        {"a save the disk refuses",
         [](const fs::path &d) { fs::create_symlink("/dev/full", d / "full,prg"); },
         [&](R &r) {
             uint8_t reply = 0;
             ASSERT_EQ(r.open(1, "@:FULL", reply), peer::outcome::ok);
             ASSERT_EQ(reply, 4);
             EXPECT_EQ(r.write(1, testsupport::pattern(200)), peer::outcome::refused);
             ASSERT_EQ(peer::readstatus(r, out), "");
             ASSERT_EQ(r.close(1), peer::outcome::ok);
         },
         {"Save \"@:FULL\"\n", "Drive status 72, PARTITION FULL,000,000,000,000\n0 bytes, ",
          ", failed\n", "0 files, 0 bytes moved since start\n"},
         {", done"}},
        {"a listing refused on channel 1",
         nullptr,
         [&](R &r) {
             uint8_t reply = 0;
             ASSERT_EQ(r.open(1, "$", reply), peer::outcome::ok);
             EXPECT_EQ(reply, 6);
         },
         {"List \"$\"\n", "Drive status 33, SYNTAX ERROR,000,000,000,000\n"},
         {}},
        {"a load from an image",
         [](const fs::path &dir) { ASSERT_TRUE(testsupport::makeworkdisk(dir.string())); },
         [&](R &r) {
             ASSERT_EQ(peer::sendcommand(r, "CD:DISK"), "");
             std::vector<uint8_t> data;
             ASSERT_EQ(peer::loadfile(r, "OLD", data), "");
             EXPECT_EQ(data.size(), 3000u);
         },
         {"Load \"OLD\"\n", "Drive status 00, OK", "3,000 of 3,000 bytes, 100%", ", done\n",
          "1 file, 3,000 bytes moved since start\n"},
         {"3,048", "3,072"}},
        {"a load closed early",
         [](const fs::path &d) { writefile(d / "big.prg", testsupport::pattern(40000)); },
         [&](R &r) {
             uint8_t reply = 0;
             ASSERT_EQ(r.open(0, "BIG", reply), peer::outcome::ok);
             for (int i = 0; i < 16; i++) {
                 peer::readresult block;
                 ASSERT_EQ(r.read(0, 256, block), peer::outcome::ok);
                 ASSERT_EQ(block.data.size(), 256u);
             }
             ASSERT_EQ(r.close(0), peer::outcome::ok);
         },
         {"Load \"BIG\"\n", "4,096 of 40,000 bytes, 10%", ", closed early\n",
          "0 files, 4,096 bytes moved since start\n"},
         {", done"}},
        {"a load the C64 also writes to",
         [](const fs::path &d) { writefile(d / "game.prg", std::string(600, 'g')); },
         [&](R &r) {
             uint8_t reply = 0;
             ASSERT_EQ(r.open(0, "GAME", reply), peer::outcome::ok);
             EXPECT_EQ(r.write(0, testsupport::pattern(10)), peer::outcome::refused);
             peer::readresult block;
             for (int i = 0; i < 3; i++) ASSERT_EQ(r.read(0, 256, block), peer::outcome::ok);
             ASSERT_EQ(block.data.size(), 88u);
             ASSERT_EQ(r.close(0), peer::outcome::ok);
         },
         {"Load \"GAME\"\n", "600 of 600 bytes, 100%", ", done\n",
          "1 file, 600 bytes moved since start\n"},
         {"failed"}},
        {"a name with a path",
         nullptr,
         [&](R &r) {
             std::vector<uint8_t> data;
             EXPECT_NE(peer::loadfile(r, "//../OUTSIDE.TXT", data), "");
         },
         {"Load \"//../OUTSIDE.TXT\"\n", "Drive status 62, FILE NOT FOUND"},
         {}},
    };
    for (const windowcase &c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::tempdir served;
        if (c.prepare) {
            ASSERT_NO_FATAL_FAILURE(c.prepare(served.path));
        }
        server one(TAMARIND_UDP, served.path, 144, std::vector<std::string>{"-i", "127.0.0.1"},
                   true, server::environment{{"DISPLAY", x.display}});
        std::string id = testsupport::findwindow(x.display, "^Ferlin tamarin ");
        ASSERT_FALSE(id.empty()) << "no status window on " << x.display;
        auto r = one.requester();
        ASSERT_NO_FATAL_FAILURE(c.requests(r));
        // What the last request did is shown once the next one is served.
        uint8_t reply = 0;
        ASSERT_EQ(r.open(15, "", reply), peer::outcome::ok);
        std::string lines = waitforlines(x.display, id, c.lines);
        EXPECT_TRUE(haslines(lines, c.lines)) << lines;
        for (const std::string &no : c.absent)
            EXPECT_EQ(lines.find(no), std::string::npos) << no << " in\n" << lines;
        EXPECT_EQ(one.stop(), 0);
    }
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
    std::string shown = testtexts::windowserving(full);
    std::string lines = waitforlines(x.display, id, {shown + "\n"});
    EXPECT_TRUE(haslines(lines, {shown + "\n"})) << lines;
    EXPECT_TRUE(shown.ends_with("/Commodore 64 - Games, A to Z")) << shown;
    EXPECT_EQ(s->stop(), 0);
}

// The swap row: the disk now in, and the buttons that change it (the previous disk
// wrapping to the last), each followed by the log's line and the window's.
TEST_F(statuswindow, swapbuttonschangethedisk) {
    ASSERT_TRUE(testsupport::makeswapgame(dir.path.string()));
    std::string id = start(188, {"--swap", "elite.lst"});
    ASSERT_FALSE(id.empty()) << "no status window on " << x.display;
    std::string lines = waitforlines(x.display, id, {"Disk 1 of 3: side1.d64\n"});
    EXPECT_TRUE(haslines(lines, {"Disk 1 of 3: side1.d64\n"})) << lines;
    // The buttons' centres: the row below the dialog's items (105 units high), at the
    // right of the window, 92 pixels wide each.
    const int width = 150 * 6 / 4 + 360, y = 105 * 13 / 8 + 2 + 11;
    const std::string next = std::to_string(width - 8 - 92 / 2),
                      previous = std::to_string(width - 8 - 92 - 4 - 92 / 2);
    struct press {
        std::string x, shown;
    } presses[] = {
        {next, "Disk 2 of 3: side2.d64\n"},
        {previous, "Disk 1 of 3: side1.d64\n"},
        {previous, "Disk 3 of 3: side3.d64\n"},
    };
    for (const press &p : presses) {
        SCOPED_TRACE(p.shown);
        testsupport::xdotool(x.display,
                             {"mousemove", "--window", id, p.x, std::to_string(y), "click", "1"});
        lines = waitforlines(x.display, id, {p.shown});
        EXPECT_TRUE(haslines(lines, {p.shown})) << lines;
    }
    auto r = s->requester();
    std::vector<uint8_t> data;
    ASSERT_EQ(peer::loadfile(r, "THREE", data), "");
    EXPECT_EQ(std::string(data.begin(), data.end()), "third side");
    EXPECT_EQ(s->stop(), 0);
    std::string missing;
    EXPECT_TRUE(inorder(s->log(),
                        {"Disk 1 of 3 in: \"side1.d64\".\n", "Disk 2 of 3 in: \"side2.d64\".\n",
                         "Disk 1 of 3 in: \"side1.d64\".\n", "Disk 3 of 3 in: \"side3.d64\".\n"},
                        missing))
        << missing << "\n"
        << s->log();
}

} // namespace
