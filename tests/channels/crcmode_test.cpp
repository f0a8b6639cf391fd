// Check bytes: accepted and refused argument blocks and data blocks, the channel byte's
// high bits, the open's hex-dump line, and a name longer than the server keeps.
#include "session.h"
#include "peer/tasks.h"
#include "request/crc8.h"

#include <cstdio>

using peer::outcome;

// The request with its check byte (damaged by flip) and the trailing byte.
static std::vector<uint8_t> request(std::vector<uint8_t> args, uint8_t flip = 0,
                                    bool trailing = true) {
    // The check is computed before it is appended, so it covers the arguments alone; any flip but
    // 0 makes it wrong.
    args.push_back((uint8_t)(peer::streamrequester::checkbyte(args) ^ flip));
    if (trailing) args.push_back(peer::streamrequester::TRAILING);
    return args;
}

TEST_F(session, closeacceptedandrefused) {
    makefile("data,seq", "seq");
    uint8_t reply;
    ASSERT_EQ(crc.open(2, "DATA,S", reply), outcome::ok);
    ASSERT_EQ(reply, 0);
    // Ties the helper to fixed bytes; the literal blocks below are this one, first with 0x5D
    // turned into 0x5C.
    EXPECT_EQ(request({0xC3, 0x02}), (std::vector<uint8_t>{0xC3, 0x02, 0x5D, 0x00}));

    ASSERT_TRUE(crc.rawsend(std::vector<uint8_t>{0xC3, 0x02, 0x5C, 0x00}));
    // The server must have finished before the link is looked at, or a late reply would pass for
    // silence.
    waitidle();
    uint8_t stray;
    EXPECT_FALSE(crc.link().get(stray, 0)) << "no reply to a refused close";
    EXPECT_EQ(status(), "23, CRC ERROR,000,000,000,000");
    peer::readresult block;
    ASSERT_EQ(crc.read(2, 256, block), outcome::ok);
    EXPECT_EQ(std::string(block.data.begin(), block.data.end()), "seq") << "still open";

    ASSERT_TRUE(crc.rawsend(std::vector<uint8_t>{0xC3, 0x02, 0x5D, 0x00}));
    ASSERT_TRUE(crc.rawget(reply));
    EXPECT_EQ(reply, 0x00);
    ASSERT_EQ(crc.read(2, 256, block), outcome::ok);
    EXPECT_TRUE(block.closed);
}

// 0x12 and 0x02 share their low four bits, 2: what is opened or closed by one number is read, or
// found closed, by the other.
TEST_F(session, channelbytehighbits) {
    makefile("data,seq", "seq");
    uint8_t reply;
    ASSERT_EQ(crc.open(0x12, "DATA,S", reply), outcome::ok);
    ASSERT_EQ(reply, 0);
    peer::readresult block;
    ASSERT_EQ(crc.read(0x02, 256, block), outcome::ok);
    EXPECT_EQ(std::string(block.data.begin(), block.data.end()), "seq");
    EXPECT_EQ(crc.close(0x12), outcome::ok);
    ASSERT_EQ(crc.read(0x02, 256, block), outcome::ok);
    EXPECT_TRUE(block.closed);
}

TEST_F(session, corruptedopenname) {
    makefile("data,seq", "seq");
    uint8_t reply;
    ASSERT_EQ(crc.open(2, "DATA,S", reply), outcome::ok);
    std::vector<uint8_t> args{0xCF, 0x02, 'G', 'A', 'M', 'E', 0x00};
    // The check byte is made from the intact name, so the change below leaves it disagreeing with
    // the bytes sent.
    std::vector<uint8_t> sent = request(args);
    sent[3] ^= 0x01; // 'A' becomes '@' on the way
    ASSERT_TRUE(crc.rawsend(sent));
    waitidle();
    uint8_t stray;
    EXPECT_FALSE(crc.link().get(stray, 0)) << "no reply";
    // Without the trailing byte eight remain: the arguments as damaged and the check byte,
    // sent[7]. The remainder in the log line is taken over these.
    std::vector<uint8_t> received(sent.begin(), sent.end() - 1);
    uint8_t remainder = crcblock(0, received.data(), received.size());
    char line[80];
    snprintf(line, sizeof line, "CRC error %02X: CF 02 47 40 4D 45 00 %02X 00\n", remainder,
             sent[7]);
    EXPECT_NE(log().find(line), std::string::npos) << log();
    EXPECT_EQ(status(), "23, CRC ERROR,000,000,000,000");
    peer::readresult block;
    ASSERT_EQ(crc.read(2, 256, block), outcome::ok);
    EXPECT_EQ(std::string(block.data.begin(), block.data.end()), "seq") << "binding kept";
}

TEST_F(session, readandwriterefusedbytheircheck) {
    makefile("data,seq", "seq");
    uint8_t reply;
    ASSERT_EQ(crc.open(2, "DATA,S", reply), outcome::ok);
    ASSERT_TRUE(crc.rawsend(request({0xD2, 0x02, 0x00, 0x01}, 0xFF)));
    waitidle();
    uint8_t stray;
    EXPECT_FALSE(crc.link().get(stray, 0)) << "a read refused is answered by silence";
    EXPECT_EQ(status(), "23, CRC ERROR,000,000,000,000");

    ASSERT_EQ(crc.open(1, "GAME", reply), outcome::ok);
    ASSERT_EQ(reply, 4);
    // A length of 3, low byte first. Once these arguments are refused, no data block follows them.
    ASSERT_TRUE(crc.rawsend(request({0xD7, 0x01, 0x03, 0x00}, 0x01)));
    ASSERT_TRUE(crc.rawget(reply));
    EXPECT_EQ(reply, 0x02) << "refused in place of the acknowledge";
    waitidle();
    EXPECT_FALSE(crc.link().get(stray, 0)) << "and nothing more";

    // A data block whose check fails is not written.
    ASSERT_TRUE(crc.rawsend(request({0xD7, 0x01, 0x03, 0x00})));
    ASSERT_TRUE(crc.rawget(reply));
    ASSERT_EQ(reply, 0x00);
    // The arguments were acknowledged, so the data block follows with a check byte of its own,
    // here wrong in its top bit.
    ASSERT_TRUE(crc.rawsend(request({'a', 'b', 'c'}, 0x80)));
    ASSERT_TRUE(crc.rawget(reply));
    EXPECT_EQ(reply, 0x02);
    // A whole new write on the same channel: had the refused block been stored, the file would not
    // hold xyz alone.
    EXPECT_EQ(crc.write(1, bytes("xyz")), outcome::ok);
    EXPECT_EQ(crc.close(1), outcome::ok);
    // A close is answered before it is carried out, so the file is read only after this wait.
    waitidle();
    EXPECT_EQ(content("game,prg"), "xyz");
    // The read, the write's arguments and its data block make three. The newline keeps out lines
    // that go on with a hex dump, as a refused open's does.
    EXPECT_EQ(testsupport::occurrences(log(), "CRC error\n"), 3);
}

// A name longer than the 255 bytes kept: the server reads on to the terminator, so the
// C64 gets its one reply and what follows is served as the next request.
TEST_P(bothmodes, overlongnameresynchronises) {
    makefile("data,seq", "seq");
    // With 255 bytes kept, 45 letters and the terminator are left over; taken as requests, they
    // would upset the open that follows.
    std::string name = std::string(300, 'A');
    uint8_t reply = 0xFF;
    ASSERT_EQ(r().open(0, name, reply), outcome::ok);
    EXPECT_EQ(reply, 6);
    uint8_t second = 0xFF;
    ASSERT_EQ(r().open(2, "DATA,S", second), outcome::ok);
    EXPECT_EQ(second, 0);
    waitidle();
    EXPECT_EQ(log().find("Unknown command"), std::string::npos) << log();
    EXPECT_EQ(log().find("CRC error"), std::string::npos) << log();
    // Of the 300 letters the log shows sixteen, in small letters and followed by ,*.
    EXPECT_NE(log().find("Open [0]: \"" + std::string(16, 'a') + ",*\": "), std::string::npos)
        << "the name is cut to what the server keeps";
}
