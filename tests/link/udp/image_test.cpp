// Disk images with the real tamarind-udp: a C64's session inside an image made by cc1541,
// and stops at random points of a save into one, which must leave the image as it was or
// with the whole file, its BAM agreeing with its chains either way.
#include "peer/tasks.h"
#include "tests/support/randomstops.h"
#include "tests/support/udpharness.h"
#include "tests/support/diskimages.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace fs = std::filesystem;
using namespace udptest;
using peer::outcome;

TEST(images, sessioninsideadisk) {
    tempdir dir;
    ASSERT_TRUE(testsupport::makeworkdisk(dir.path.string()));
    server s(dir.path, 56);
    auto r = s.requester();
    ASSERT_EQ(peer::sendcommand(r, "CD:DISK"), "");
    std::string message;
    ASSERT_EQ(peer::readstatus(r, message), "");
    EXPECT_EQ(message, "00, OK,000,000,000,000");
    auto data = testsupport::pattern(170 * 1024 / 2);
    ASSERT_EQ(peer::savefile(r, "NEW", data), "");
    peer::listing out;
    ASSERT_EQ(peer::listdirectory(r, "$", out), "");
    ASSERT_EQ(out.lines.size(), 4u);
    EXPECT_EQ(out.lines[0], "0 \"WORK            \" 00 2A");
    EXPECT_EQ(out.lines[2].substr(0, 10), "343  \"NEW\"");
    std::vector<uint8_t> back;
    ASSERT_EQ(peer::loadfile(r, "N*", back), "");
    EXPECT_EQ(back == data, true);
    EXPECT_EQ(command(r, "S:NEW"), "01, FILES SCRATCHED,001,000,000,000");
    EXPECT_EQ(command(r, "CD_"), "00, OK,000,000,000,000");
    EXPECT_EQ(s.stop(), 0);
    auto check = testsupport::checkbam("d64", (dir.path / "disk.d64").string());
    EXPECT_EQ(check.fault, "");
    EXPECT_EQ(check.files, 1);
    std::string missing;
    EXPECT_TRUE(inorder(
        s.log(),
        {"Chdir to \"disk.d64/\".", "Open [1]: \"disk.d64/new,prg\": ", "Rm \"disk.d64/NEW,PRG\""},
        missing))
        << missing << "\n"
        << s.log();
}

// Inside an image as in a host directory: a write to a channel opened for reading and a
// read of one opened for writing answer 61 FILE NOT OPEN, and neither changes the image.
TEST(images, wrongdirectionsayssoinanimage) {
    tempdir dir;
    ASSERT_TRUE(testsupport::makeworkdisk(dir.path.string()));
    const std::string before = readfile(dir.path / "disk.d64");
    server s(dir.path, 60);
    auto r = s.requester();
    EXPECT_EQ(command(r, "CD:DISK"), "00, OK,000,000,000,000");
    uint8_t reply = 0;
    ASSERT_EQ(r.open(2, "OLD", reply), outcome::ok);
    ASSERT_EQ(reply, 0);
    EXPECT_EQ(r.write(2, std::vector<uint8_t>{1, 2, 3}), outcome::refused);
    std::string message;
    EXPECT_EQ(peer::readstatus(r, message), "");
    EXPECT_EQ(message, "61, FILE NOT OPEN,000,000,000,000") << "a write to a read channel";
    EXPECT_EQ(r.close(2), outcome::ok);
    ASSERT_EQ(r.open(3, "DATA,S,W", reply), outcome::ok);
    ASSERT_EQ(reply, 4);
    peer::readresult block;
    ASSERT_EQ(r.read(3, 254, block), outcome::ok);
    EXPECT_TRUE(block.data.empty());
    EXPECT_EQ(block.status, 0x42) << "the read ends";
    EXPECT_EQ(peer::readstatus(r, message), "");
    EXPECT_EQ(message, "61, FILE NOT OPEN,000,000,000,000") << "a read of a write channel";
    ASSERT_EQ(r.write(3, std::vector<uint8_t>{'n', 'o', 't', 'e'}), outcome::ok);
    EXPECT_EQ(r.close(3), outcome::ok);
    std::vector<uint8_t> old;
    EXPECT_EQ(peer::loadfile(r, "OLD", old), "");
    EXPECT_TRUE(old == testsupport::pattern(3000));
    std::vector<uint8_t> note;
    EXPECT_EQ(peer::loadfile(r, "DATA,S", note), "");
    EXPECT_EQ(std::string(note.begin(), note.end()), "note");
    EXPECT_EQ(s.stop(), 0);
    EXPECT_NE(readfile(dir.path / "disk.d64"), before) << "the save went in";
    auto check = testsupport::checkbam("d64", (dir.path / "disk.d64").string());
    EXPECT_EQ(check.fault, "");
    EXPECT_EQ(check.files, 2);
}

// SIGTERM at random points of a save into an image, its close included: the image holds
// either no trace of the save or the whole file, and no block is lost or shared.
TEST(images, stopsatrandompointsofasave) {
    testsupport::randomstops stops(std::chrono::microseconds(20000));
    std::vector<uint8_t> data = testsupport::pattern(254 * 300);
    stops.run(12, [&](int) {
        tempdir dir;
        ASSERT_TRUE(testsupport::makeworkdisk(dir.path.string()));
        server s(dir.path, 96);
        auto r = s.requester();
        uint8_t reply = 0;
        ASSERT_EQ(r.open(1, "DISK/LONG", reply), outcome::ok);
        ASSERT_EQ(reply, 4);
        // During the save a server that has stopped is noticed after a short wait (one that
        // is only slow counts as stopped too).
        r.settimeout(100, 1);
        int stopped = stops.during(
            [&] {
                size_t acked = 0;
                if (peer::writeblocks(r, 1, data, 254, acked) == outcome::ok) r.close(1);
            },
            [&] { return s.stop(); });
        EXPECT_EQ(stopped, 0);
        std::string image = (dir.path / "disk.d64").string();
        auto check = testsupport::checkbam("d64", image);
        EXPECT_EQ(check.fault, "");
        if (check.files == 2) {
            fs::create_directory(dir.path / "out");
            ASSERT_EQ(
                testsupport::runquiet("cbmconvert", {"-d", image}, (dir.path / "out").string()), 0);
            std::string saved = readfile(dir.path / "out" / "long.prg");
            EXPECT_EQ(saved.size(), data.size());
            EXPECT_TRUE(testsupport::beginswith(saved, data, data.size()));
        } else {
            EXPECT_EQ(check.files, 1);
        }
    });
}
