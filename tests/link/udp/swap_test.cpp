// Disk swap lists with the real tamarind-udp: a list given at start or entered with CD,
// the next and the previous disk by SIGUSR1 and SIGUSR2 (wrapping), the channels a swap
// closes, and the images a list names that are not there.
#include "peer/tasks.h"
#include "tests/support/udpharness.h"
#include "tests/support/diskimages.h"
#include "tests/support/texts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

namespace fs = std::filesystem;
using namespace udptest;

namespace {

const std::string OK = "00, OK,000,000,000,000";

void makegame(const fs::path &dir) {
    ASSERT_TRUE(testsupport::makeswapgame(dir.string()));
}

class swap : public ::testing::Test {
  protected:

    // The log once it holds text count times, by the clock up to the one limit.
    std::string waitlog(server &s, const std::string &text, int count = 1) {
        auto until = std::chrono::steady_clock::now() + testsupport::WAITLIMIT;
        for (;;) {
            std::string log = s.log();
            int seen = 0;
            for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
                seen++;
            if (seen >= count || std::chrono::steady_clock::now() > until) return log;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // A signal, then the log line it leads to (its count-th occurrence).
    bool swapped(server &s, int sig, const std::string &line, int count = 1) {
        EXPECT_EQ(kill(s.pid(), sig), 0);
        std::string log = waitlog(s, line, count);
        bool seen = log.find(line) != std::string::npos;
        EXPECT_TRUE(seen) << line << "\n" << log;
        return seen;
    }

    tempdir dir;
};

TEST_F(swap, listatstartsteppedbysignalsandwrapping) {
    fs::create_directory(dir.path / "games");
    makegame(dir.path / "games");
    server s(dir.path, 184, {"-i", "127.0.0.1", "--swap", "games/elite.lst"});
    auto r = s.requester();
    // the drive's first status is its own, the first image is in
    EXPECT_EQ(status(r), testtexts::IDENTIFY);
    EXPECT_EQ(loaded(r, "ONE"), "first side");
    EXPECT_TRUE(s.err().find("tamarind: swap list \"elite.lst\": \"missing.d64\" is no disk image "
                             "in the list's folder, skipped\n") != std::string::npos)
        << s.err();
    struct turn {
        int sig;
        std::string line, file, text;
        int count;
    } turns[] = {
        {SIGUSR1, "Disk 2 of 3 in: \"side2.d64\".\n", "TWO", "second side", 1},
        {SIGUSR1, "Disk 3 of 3 in: \"side3.d64\".\n", "THREE", "third side", 1},
        {SIGUSR1, "Disk 1 of 3 in: \"side1.d64\".\n", "ONE", "first side", 2},   // wraps
        {SIGUSR2, "Disk 3 of 3 in: \"side3.d64\".\n", "THREE", "third side", 2}, // back round
        {SIGUSR2, "Disk 2 of 3 in: \"side2.d64\".\n", "TWO", "second side", 2},
    };
    for (const turn &t : turns) {
        SCOPED_TRACE(t.line);
        ASSERT_TRUE(swapped(s, t.sig, t.line, t.count));
        EXPECT_EQ(loaded(r, t.file), t.text);
        EXPECT_EQ(status(r), OK);
    }
    EXPECT_EQ(s.stop(), 0);
    std::string missing;
    EXPECT_TRUE(inorder(s.log(),
                        {"tamarind " TAMARIND_VERSION "\n",
                         "Swap list \"elite.lst\": \"missing.d64\" is no disk image in the list's "
                         "folder, skipped.\n",
                         "Disk 1 of 3 in: \"side1.d64\".\n", "ready.\n"},
                        missing))
        << missing << "\n"
        << s.log();
}

// A swap is a disk change: a save in progress was not closed by the C64, so the disk it
// went to keeps no trace of it (no part of it passes for the whole file), and its
// channel no longer takes data.
TEST_F(swap, closesthechannelsofthediskthatleaves) {
    makegame(dir.path);
    server s(dir.path, 188, {"-i", "127.0.0.1", "--swap", "elite.lst"});
    auto r = s.requester();
    uint8_t reply = 0;
    ASSERT_EQ(r.open(1, "SAVED", reply), peer::outcome::ok);
    ASSERT_EQ(reply, 4);
    const std::vector<uint8_t> half = testsupport::pattern(200);
    ASSERT_EQ(r.write(1, half), peer::outcome::ok);
    ASSERT_TRUE(swapped(s, SIGUSR1, "Disk 2 of 3 in: \"side2.d64\".\n"));
    std::string missing;
    EXPECT_TRUE(inorder(s.log(),
                        {"Channel 1 was not closed: its save is left unclosed.\n",
                         "Disk change: channel 1 closed.\n"},
                        missing))
        << missing << "\n"
        << s.log();
    EXPECT_EQ(r.write(1, half), peer::outcome::refused);
    EXPECT_EQ(loaded(r, "SAVED"), "error: open \"SAVED\": reply 6 (expected 0)");
    ASSERT_TRUE(swapped(s, SIGUSR2, "Disk 1 of 3 in: \"side1.d64\".\n", 2));
    EXPECT_EQ(loaded(r, "SAVED"), "error: open \"SAVED\": reply 6 (expected 0)")
        << "half a save is no file";
    EXPECT_EQ(loaded(r, "ONE"), "first side");
    EXPECT_EQ(s.stop(), 0);
    auto check = testsupport::checkbam("d64", (dir.path / "side1.d64").string());
    EXPECT_EQ(check.fault, "");
    EXPECT_EQ(check.files, 1) << "ONE alone";
}

// Entered from the C64 by its listed name; leaving the image ends the list.
TEST_F(swap, enteredwithcdandleftwithcdup) {
    makegame(dir.path);
    server s(dir.path, 192);
    auto r = s.requester();
    ASSERT_EQ(peer::sendcommand(r, "CD:ELITE"), "");
    EXPECT_EQ(status(r), OK);
    EXPECT_EQ(loaded(r, "ONE"), "first side");
    ASSERT_TRUE(swapped(s, SIGUSR1, "Disk 2 of 3 in: \"side2.d64\".\n"));
    EXPECT_EQ(loaded(r, "TWO"), "second side");
    ASSERT_EQ(peer::writecommand(r, "CD\x5F"), "");
    EXPECT_EQ(status(r), OK);
    ASSERT_TRUE(swapped(s, SIGUSR1, "No swap list: no disk to change to.\n"));
    EXPECT_EQ(loaded(r, "ELITE.LST"), "error: open \"ELITE.LST\": reply 6 (expected 0)");
    EXPECT_EQ(s.stop(), 0);
    std::string missing;
    EXPECT_TRUE(inorder(s.log(),
                        {"Swap list \"elite.lst\".\n", "is no disk image in the list's folder",
                         "Disk 1 of 3 in: \"side1.d64\".\n", "Disk 2 of 3 in: \"side2.d64\".\n",
                         "Chdir \"..\"\n", "No swap list"},
                        missing))
        << missing << "\n"
        << s.log();
}

// A list with no image in it: refused at start, and 39 for a CD.
TEST_F(swap, listwithoutimagesrefused) {
    writefile(dir.path / "empty.lst", "# nothing yet\n\nnothere.d64\n");
    int n = networkfree(196, 200);
    ASSERT_NE(n, 0) << "no free network number";
    runresult started =
        runserver(dir.path, {"-i", "127.0.0.1", "-N", std::to_string(n), "--swap", "empty.lst"});
    EXPECT_EQ(started.status, 1);
    EXPECT_TRUE(started.errors.ends_with("Cannot use swap list 'empty.lst': no disk image of it "
                                         "can be entered (see the log)\n"))
        << started.errors;
    server s(dir.path, 196);
    auto r = s.requester();
    ASSERT_EQ(peer::sendcommand(r, "CD:EMPTY"), "");
    EXPECT_EQ(status(r), "39, PATH NOT FOUND,000,000,000,000");
    EXPECT_EQ(s.stop(), 0);
    EXPECT_NE(s.log().find("Swap list \"empty.lst\" names no disk image.\n"), std::string::npos)
        << s.log();
}

} // namespace
