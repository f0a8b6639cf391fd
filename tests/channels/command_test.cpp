// The command channel: the status message and its reads, commands by open and by write.
#include "session.h"
#include "peer/tasks.h"

#include <sys/stat.h>

using peer::outcome;

static bool isdir(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST_P(bothmodes, statusmessagereads) {
    peer::readresult block;
    ASSERT_EQ(r().read(15, 256, block), outcome::ok);
    EXPECT_TRUE(block.closed) << "channel 15 reads as closed until it is opened";

    EXPECT_EQ(peer::sendcommand(r(), ""), "");
    ASSERT_EQ(r().read(15, 256, block), outcome::ok);
    EXPECT_EQ(block.data.size(), 40u);
    EXPECT_EQ(std::string(block.data.begin(), block.data.begin() + 3), "73,");
    EXPECT_EQ(block.status, 0x42);
    ASSERT_EQ(r().read(15, 256, block), outcome::ok);
    EXPECT_EQ(std::string(block.data.begin(), block.data.end()), "00, OK,000,000,000,000\r");
    EXPECT_EQ(block.data.size(), 23u);
    EXPECT_EQ(block.status, 0x42);

    // Part of the message stays for the next read; the whole of it is read only once.
    ASSERT_EQ(r().read(15, 10, block), outcome::ok);
    EXPECT_EQ(std::string(block.data.begin(), block.data.end()), "00, OK,000");
    EXPECT_EQ(block.status, 0x00);
    ASSERT_EQ(r().read(15, 13, block), outcome::ok);
    EXPECT_EQ(std::string(block.data.begin(), block.data.end()), ",000,000,000\r");
    EXPECT_EQ(block.status, 0x40);
    std::string text;
    EXPECT_EQ(peer::readstatus(r(), text), "");
    EXPECT_EQ(text, "00, OK,000,000,000,000");
}

TEST_P(bothmodes, commandsbyopenandbywrite) {
    EXPECT_EQ(peer::sendcommand(r(), "MD:ONE"), "");
    waitidle();
    EXPECT_TRUE(isdir(root + "/one"));
    // Written with the carriage return the C64 sends; one is removed.
    EXPECT_EQ(peer::writecommand(r(), "MD:TWO\r"), "");
    waitidle();
    EXPECT_TRUE(isdir(root + "/two")) << "no carriage return in the name";
    std::string text;
    EXPECT_EQ(peer::readstatus(r(), text), "");
    EXPECT_EQ(text.substr(0, 6), "00, OK");

    // The command channel keeps its first 255 bytes and drops the rest.
    std::string longname = "MD:" + std::string(252, 'L');
    std::string error = peer::writecommand(r(), longname + "XYZ");
    waitidle();
    // In crcmode the server checks only the bytes it kept, so the C64's check fails.
    if (GetParam())
        EXPECT_NE(log().find("CRC error\n"), std::string::npos);
    else
        EXPECT_EQ(error, "");
    EXPECT_NE(log().find("Write [15] 258 bytes"), std::string::npos);
    EXPECT_EQ(log().find("XYZ"), std::string::npos);
}
