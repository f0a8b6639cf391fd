// The datagrams of the real tamarind-udp on loopback: reply shapes, the sender check, bad
// datagrams, and the port it binds.
#include "peer/tasks.h"
#include "tests/support/udpharness.h"
#include "tests/support/texts.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace udptest;
using bytes = std::vector<uint8_t>;

namespace {

// Takes the string's own length, so a NUL inside it is sent too: std::string("THREE", 6) gives the
// five letters and the terminator, a plain literal stops before it.
bytes text(const std::string &s) {
    return bytes(s.begin(), s.end());
}

bytes concat(bytes a, const bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Sends one datagram and returns the reply (empty when none came within 10 s).
bytes ask(peer::datagramsocket &sock, const bytes &request) {
    bytes reply;
    // Cleared before sending, so that a reply left over from an earlier step is not taken for the
    // answer to this one.
    sock.discard();
    EXPECT_TRUE(sock.send(request));
    if (!sock.receive(reply, testsupport::WAITLIMITMS)) reply.clear();
    return reply;
}

// Read replies carry their data last byte first: "abc" arrives as c, b, a. Write requests send
// theirs in file order and use text().
bytes reversed(const std::string &s) {
    return bytes(s.rbegin(), s.rend());
}

std::string serverstatus(peer::requester &r) {
    std::string status;
    // EXPECT, since an ASSERT cannot be used in a function that returns a value; after a failure
    // the caller compares whatever text there is.
    EXPECT_EQ(peer::sendcommand(r, ""), "");
    EXPECT_EQ(peer::readstatus(r, status), "");
    return status;
}

TEST(datagrams, replyshapes) {
    tempdir dir;
    std::string big(300, 0);
    // 13 is odd, so the first 256 bytes hold every byte value once and the last 44 repeat the
    // start of the pattern.
    for (size_t i = 0; i < big.size(); i++) big[i] = (char)(i * 13);
    writefile(dir.path / "three,seq", "abc");
    writefile(dir.path / "big,prg", big);
    server s(dir.path, 24);
    auto r = s.requester();
    auto &sock = r.socket();
    // A reply with data is 1, the low byte of the count, the data reversed, then a status byte
    // repeated: three times after 3 bytes, twice after 256 or 44, which keeps the total even. The
    // status is 0x40 when the read takes exactly what is left, 0x42 when it asks for more than
    // that.
    const bytes eof3 = concat({1, 3}, concat(reversed("abc"), {0x40, 0x40, 0x40}));
    const bytes short3 = concat({1, 3}, concat(reversed("abc"), {0x42, 0x42, 0x42}));
    // 256 does not fit the count byte and shows as 0. Status 0x00: 44 of the 300 bytes are still
    // to come.
    const bytes first256 = concat({1, 0}, concat(reversed(big.substr(0, 256)), {0x00, 0x00}));
    const bytes rest44 = concat({1, 44}, concat(reversed(big.substr(256)), {0x42, 0x42}));
    // The steps share one server and depend on their order: each finds the channels as the earlier
    // ones left them.
    struct step {
        const char *what;
        // Bit 7 of the command and the high half of the channel byte make no difference: 0xCF,
        // 0x12 opens channel 2 just as 0x4F, 2 does, and the next step reads from it.
        bytes request;
        bytes reply;
    } steps[] = {
        {"open for reading", concat({0x4F, 2}, text(std::string("THREE", 6))), {0, 0}},
        {"read 3 ending the file", {0x52, 2, 3, 0}, eof3},
        {"read with no data left", {0x52, 2, 3, 0}, {0, 0, 0x42, 0x42}},
        {"reopen with bit 7", concat({0xCF, 0x12}, text(std::string("THREE", 6))), {0, 0}},
        {"read more than is left", {0xD2, 2, 10, 0}, short3},
        {"open a missing file", concat({0x4F, 3}, text(std::string("NONE", 5))), {6, 6}},
        {"open the command channel", concat({0x4F, 15}, text(std::string("I", 2))), {2, 2}},
        {"open for writing", concat({0x4F, 1}, text(std::string("NEW", 4))), {4, 4}},
        {"write", concat({0x57, 1, 5, 0}, text("hello")), {0, 0}},
        {"write nothing", {0xD7, 1, 0, 0}, {0, 0}},
        {"write to a reading channel", concat({0x57, 2, 2, 0}, text("xy")), {2, 2}},
        {"write to a free channel", concat({0x57, 9, 2, 0}, text("xy")), {2, 2}},
        {"close", {0x43, 1}, {0, 0}},
        {"close with bit 7, again", {0xC3, 1}, {0, 0}},
        {"read a free channel", {0x52, 9, 10, 0}, {0, 0}},
        {"open the big file", concat({0x4F, 0}, text(std::string("BIG", 4))), {0, 0}},
        {"length 0 reads 256", {0x52, 0, 0, 0}, first256},
        {"the rest", {0x52, 0, 0, 0}, rest44},
    };
    for (const step &st : steps) {
        SCOPED_TRACE(st.what);
        EXPECT_EQ(ask(sock, st.request), st.reply);
    }
    // Requests answered since channel 1 was closed show that the server is done with the file;
    // right after the close's own reply it might not be.
    EXPECT_EQ(readfile(dir.path / "new,prg"), "hello");
    EXPECT_EQ(s.stop(), 0);
    std::string missing;
    EXPECT_TRUE(inorder(s.log(),
                        {"Read [2] 3 bytes\n", "Read [2] 10 bytes\n", "Write [1] 5 bytes\n",
                         "Write [1] 0 bytes\n", "Write [2] 2 bytes\n", "Write [9] 2 bytes\n",
                         "Not writeable.\n", "Read [0] 256 bytes\n"},
                        missing))
        << missing << "\n"
        << s.log();
}

TEST(datagrams, commandwrites) {
    tempdir dir;
    server s(dir.path, 28);
    auto r = s.requester();
    auto &sock = r.socket();
    // Whole text on, one trailing carriage return off, a second one kept.
    EXPECT_EQ(ask(sock, concat({0x57, 15, 7, 0}, text("MD:ONE\r"))), bytes({0, 0}));
    EXPECT_EQ(ask(sock, concat({0x57, 15, 8, 0}, text("MD:TWO\r\r"))), bytes({0, 0}));
    // 3 + 252 = 255 characters, the most the low count byte can give. The directory's name is cut
    // to 16 of them.
    std::string longname = "MD:" + std::string(252, 'L');
    EXPECT_EQ(ask(sock, concat({0x57, 15, 255, 0}, text(longname))), bytes({0, 0}));
    // A command runs after its reply; the status request waits for it.
    EXPECT_EQ(serverstatus(r), "00, OK,000,000,000,000");
    EXPECT_TRUE(fs::is_directory(dir.path / "one"));
    EXPECT_TRUE(fs::is_directory(dir.path / "two\r"));
    EXPECT_TRUE(fs::is_directory(dir.path / "llllllllllllllll"));
}

TEST(datagrams, onlythec64isserved) {
    tempdir dir;
    server s(dir.path, 32);
    peer::datagramsocket stranger("127.0.0.2", "127.0.0.1", peer::udpport(s.network()));
    auto r = s.requester();
    ASSERT_TRUE(stranger.send(concat({0x4F, 1}, text(std::string("STRANGER", 9)))));
    // Served in order: the C64's answer comes after anything the stranger would get.
    EXPECT_EQ(serverstatus(r), testtexts::IDENTIFY);
    bytes reply;
    // A short wait will do, because the answer to a later request is already here.
    EXPECT_FALSE(stranger.receive(reply, 200));
    EXPECT_FALSE(fs::exists(dir.path / "stranger,prg"));
    EXPECT_EQ(s.stop(), 0);
    EXPECT_EQ(s.log().find("Open [1]"), std::string::npos) << s.log();
}

TEST(datagrams, nobodyservedwithoutc64address) {
    tempdir dir;
    server s(dir.path, 36, {}, false);
    auto r = s.requester("127.0.0.1", 500, 1);
    uint8_t reply = 0;
    // A write open may have created the file: the stand-in does not send it again.
    EXPECT_EQ(r.open(1, "NOBODY", reply), peer::outcome::unconfirmed);
    EXPECT_EQ(s.stop(), 0);
    // the one line of a sender that is not the C64 says that none is given
    EXPECT_EQ(s.log(), "tamarind " TAMARIND_VERSION "\nready.\nrequests from 127.0.0.1 ignored: "
                       "the C64 is not given (-i IP)\nTerminated.\n");
    EXPECT_FALSE(fs::exists(dir.path / "nobody,prg"));
}

TEST(datagrams, baddatagramschangenothing) {
    tempdir dir;
    writefile(dir.path / "abc,prg", "ABC");
    writefile(dir.path / "kept,prg", "");
    server s(dir.path, 40);
    auto r = s.requester();
    auto &sock = r.socket();
    ASSERT_EQ(ask(sock, concat({0x4F, 1}, text(std::string("@:KEPT", 7)))), bytes({4, 4}));
    // These digits lie from byte 4 on, and the datagrams before the short write have at most four
    // bytes. A server that filled up the short write from old contents would add "xy23456789" to
    // the file.
    ASSERT_EQ(ask(sock, concat({0x57, 1, 10, 0}, text("0123456789"))), bytes({0, 0}));
    struct bad {
        const char *what;
        // The sizes include the header: 4 + 1020 = 1024 bytes, of which the count lets 255 into
        // the file, and 2 + 1998 = 2000 for the overlong open.
        bytes datagram;
        bytes reply; // empty: no reply expected
    } cases[] = {
        {"empty", {}, {}},
        {"one byte", {0x57}, {2, 2}},
        {"unknown command", {0x41, 1, 2, 3}, {}},
        {"short write after a longer one", concat({0x57, 1, 10, 0}, text("xy")), {2, 2}},
        {"write header only", {0x57, 1, 200, 0}, {2, 2}},
        // Its bytes 4 on would be a command ("UJ") for a short write to channel 15 next.
        {"open leaving a command behind", concat({0x4F, 3}, text(std::string("XXUJ", 5))), {6, 6}},
        {"short command write", {0x57, 15, 2}, {2, 2}},
        {"1024 bytes", concat({0x57, 1, 255, 0}, bytes(1020, 'w')), {0, 0}},
        {"name ends with the datagram", concat({0x4F, 4}, text("ABC")), {0, 0}},
        {"longer than 1024 bytes", concat({0x4F, 5}, bytes(1998, 'N')), {6, 6}},
    };
    const bytes probe = {0x52, 11, 1, 0}; // a read of a free channel: 0x00 0x00
    for (const bad &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.reply.empty()) {
            // Not through ask(), which would wait its whole limit for nothing. An unexpected reply
            // would come ahead of the probe's and be read in its place.
            ASSERT_TRUE(sock.send(c.datagram));
        } else {
            EXPECT_EQ(ask(sock, c.datagram), c.reply);
        }
        // Still serving and in step: the next reply is the probe's own.
        ASSERT_TRUE(sock.send(probe));
        bytes reply;
        EXPECT_TRUE(sock.receive(reply, testsupport::WAITLIMITMS));
        EXPECT_EQ(reply, bytes({0, 0}));
    }
    ASSERT_EQ(ask(sock, {0x43, 1}), bytes({0, 0}));
    // The file is closed after the close's reply; the status request waits for that.
    EXPECT_EQ(serverstatus(r), "62, FILE NOT FOUND,000,000,000,000");
    // 10 + 255 bytes: the short writes added nothing, not even the "xy" that did arrive.
    EXPECT_EQ(readfile(dir.path / "kept,prg"), "0123456789" + std::string(255, 'w'));
    EXPECT_EQ(s.stop(), 0);
    std::string missing;
    EXPECT_TRUE(inorder(s.log(),
                        {"Unknown command 41\n", "Write [1] 10 bytes\n",
                         "Short write datagram: 2 of 10 bytes.\n", "Write [1] 200 bytes\n",
                         "Short write datagram: 0 of 200 bytes.\n", "Write [15] 2 bytes\n",
                         "Short write datagram: 0 of 2 bytes.\n", "Write [1] 255 bytes\n",
                         "Open [4]: \"abc,prg\": "},
                        missing))
        << missing << "\n"
        << s.log();
    // Would be there if the short command write had run the "UJ" left by the open before it.
    EXPECT_EQ(s.log().find("Identify device"), std::string::npos) << s.log();
}

TEST(ports, networknumberfive) {
    // This test is about one fixed number, so it cannot move to another when the port is taken.
    if (!portfree(5)) GTEST_SKIP() << "UDP port 64005 is in use here";
    tempdir dir;
    server s(dir.path, 5);
    ASSERT_EQ(s.network(), 5);
    // Free before the start and taken now: the server is what holds it.
    EXPECT_FALSE(portfree(5));
    peer::datagramrequester r("127.0.0.1", 5, "127.0.0.1", testsupport::WAITLIMITMS, 1);
    EXPECT_EQ(serverstatus(r), testtexts::IDENTIFY);
}

TEST(ports, portinuse) {
    tempdir dir;
    int held = -1, n = 116;
    for (; n < 120 && held < 0; n++) held = holdport(n);
    ASSERT_GE(held, 0) << "no free port to hold";
    writefile(dir.path / "tamarind.log", "an older log\n");
    runresult r = runserver(dir.path, {"-i", "127.0.0.1", "-N", std::to_string(n - 1)});
    close(held);
    EXPECT_EQ(r.status, 1);
    // the text, then the port, the system's reason and the way out
    EXPECT_EQ(r.errors, "Cannot bind\ntamarind: UDP port " + std::to_string(64000 + n - 1) +
                            ": Address already in use; is another server using it? -N N listens "
                            "on port 64000 + N instead\n");
    EXPECT_EQ(readfile(dir.path / "tamarind.log"), "an older log\n");
}

// Datagrams from anyone but the C64 get no answer; the log names each such sender once,
// and the C64 the server waits for.
TEST(ports, eachignoredsenderloggedonce) {
    tempdir dir;
    server s(dir.path, 68);
    uint16_t port = peer::udpport((uint8_t)s.network());
    const uint8_t status[] = {'O', 15, 0};
    for (const char *from : {"127.0.0.2", "127.0.0.3", "127.0.0.2"}) {
        peer::datagramsocket stranger(from, "127.0.0.1", port);
        ASSERT_TRUE(stranger.send(status));
    }
    // served in order: once the C64 has its answer, the strangers' datagrams were seen
    auto r = s.requester();
    EXPECT_EQ(serverstatus(r), testtexts::IDENTIFY);
    std::string log = s.log();
    for (const char *from : {"127.0.0.2", "127.0.0.3"}) {
        std::string line =
            std::string("requests from ") + from + " ignored: the C64 is 127.0.0.1\n";
        size_t at = log.find(line);
        EXPECT_NE(at, std::string::npos) << log;
        EXPECT_EQ(log.find(line, at + 1), std::string::npos) << log;
    }
    EXPECT_EQ(log.find("requests from 127.0.0.1"), std::string::npos) << log;
    EXPECT_EQ(s.stop(), 0);
}

} // namespace
