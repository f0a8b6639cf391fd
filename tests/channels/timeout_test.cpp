// A C64 that stops in the middle of a request: one "Timeout.", nothing changed, and the
// next request is served.
#include "session.h"
#include "peer/tasks.h"

using peer::outcome;

// Each case sends the start of a request and then falls silent. The test waits for the server to
// log the timeout and go idle, then loads a file over the same link to show that the cut bytes did
// not upset the next request.
TEST_P(bothmodes, stalledrequests) {
    makefile("game.prg", "game");
    // In crcmode the command letter carries its top bit: 'O' is 0x4F and goes out as 0xCF.
    uint8_t c = GetParam() ? 0x80 : 0x00;
    struct {
        std::string what;
        bool openforwriting;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"open cut inside its name", false, {(uint8_t)('O' | c), 0x01, 'N', 'E'}},
        {"read without its trailing byte", false, {(uint8_t)('R' | c), 0x00, 0x00, 0x01}},
        {"close cut after its channel byte", true, {(uint8_t)('C' | c), 0x01}},
        {"write cut inside its data", true, {}},
    };
    int timeouts = 0;
    for (auto &k : cases) {
        SCOPED_TRACE(k.what);
        uint8_t reply;
        if (k.openforwriting) {
            ASSERT_EQ(r().open(1, "OUT", reply), outcome::ok);
            ASSERT_EQ(reply, 4);
        }
        std::vector<uint8_t> sent = k.bytes;
        // An empty list marks the write case. Its head must be complete and answered with 0x00
        // before data may follow; then five data bytes go out and nothing more.
        if (sent.empty()) {
            std::vector<uint8_t> args{(uint8_t)('W' | c), 0x01, 0x0A, 0x00};
            // The check byte is computed over the head before the trailing byte is appended, so it
            // does not cover that byte.
            if (c) args.push_back(peer::streamrequester::checkbyte(args));
            args.push_back(peer::streamrequester::TRAILING);
            ASSERT_TRUE(r().rawsend(args));
            ASSERT_TRUE(r().rawget(reply));
            ASSERT_EQ(reply, 0x00);
            sent = {'1', '2', '3', '4', '5'};
        }
        ASSERT_TRUE(r().rawsend(sent));
        // The log runs on through all cases, so the expected count grows: the third case waits for
        // three timeouts.
        waitlog("Timeout.\n", ++timeouts);
        waitidle();
        // Counted again once idle, because waitlog would also accept a second timeout for the same
        // request.
        EXPECT_EQ(testsupport::occurrences(log(), "Timeout.\n"), timeouts);
        std::vector<uint8_t> got;
        EXPECT_EQ(peer::loadfile(r(), "GAME", got), "") << "the next request is served";
        EXPECT_EQ(std::string(got.begin(), got.end()), "game");
        if (k.openforwriting) {
            EXPECT_EQ(r().close(1), outcome::ok);
            waitidle();
            EXPECT_EQ(content("out,prg"), "") << "nothing of a cut write is written";
            // Removed so that the next case that opens OUT for writing starts without the file.
            unlink((root + "/out,prg").c_str());
        }
    }
    // The first case was cut after "NE", so a server acting on the partial name would have left
    // this file or this log line.
    EXPECT_FALSE(exists("ne,prg"));
    EXPECT_EQ(log().find("Open [1]: \"ne"), std::string::npos);
}
