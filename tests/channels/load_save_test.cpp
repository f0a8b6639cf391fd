// Loads and saves end to end: block sizes, end statuses, the open examples, the reads of
// buffers and of closed channels, and the writes a channel refuses.
#include "session.h"
#include "peer/tasks.h"
#include "drive/storage.h"

#include <cerrno>
#include <dirent.h>
#include <fstream>
#include <unistd.h>
#include <sys/stat.h>

using peer::outcome;

static std::string pattern(uint32_t size) {
    std::string data(size, 0);
    for (uint32_t i = 0; i < size; i++) data[i] = (char)(i * 7 + i / 256 + 1);
    return data;
}

static std::string text(const std::vector<uint8_t> &data) {
    return std::string(data.begin(), data.end());
}

TEST_P(bothmodes, endstatusesbyfilesizeandblock) {
    struct step {
        uint32_t count;
        uint8_t status;
        uint32_t block = 0; // the case's block size when 0
    };
    struct {
        uint32_t size, block;
        std::vector<step> reads;
    } cases[] = {
        {0, 256, {{0, 0x42}}},
        {1, 256, {{1, 0x42}}},
        {256, 256, {{256, 0x40}}},
        {1000, 256, {{256, 0x00}, {256, 0x00}, {256, 0x00}, {232, 0x42}}},
        {1000, 1000, {{1000, 0x40}}},
        {1000, 600, {{600, 0x00}, {400, 0x42}}},
        {65536, 65536, {{65536, 0x40}}},
        {70000, 65536, {{65536, 0x00}, {4464, 0x42}}},
        // Blocks that cross the host reads of the file, and an end probed right where one
        // host read ends.
        {70000, 30000, {{30000, 0x00}, {30000, 0x00}, {10000, 0x42}}},
        {131072, 32768, {{32768, 0x00}, {32768, 0x00}, {32768, 0x00}, {32768, 0x40}}},
        // Large reads go straight to the channel with one byte beyond them, small ones
        // through the stream's buffer: reads of either kind after the other.
        {65537, 65536, {{65536, 0x00}, {1, 0x42}}},
        {100000, 0, {{256, 0x00, 256}, {65536, 0x00, 65536}, {34208, 0x42, 40000}}},
        {140000,
         0,
         {{40000, 0x00, 40000}, {1, 0x00, 1}, {65536, 0x00, 65536}, {34463, 0x42, 65536}}},
        {70000, 0, {{32767, 0x00, 32767}, {32768, 0x00, 32768}, {4465, 0x40, 4465}}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes in blocks of " +
                     (c.block ? std::to_string(c.block) : "several sizes"));
        std::string data = pattern(c.size);
        makefile("game.prg", data);
        uint8_t reply = 0xFF;
        ASSERT_EQ(r().open(0, "GAME", reply), outcome::ok);
        ASSERT_EQ(reply, 0);
        std::string got;
        for (auto &s : c.reads) {
            peer::readresult block;
            ASSERT_EQ(r().read(0, s.block ? s.block : c.block, block), outcome::ok);
            EXPECT_EQ(block.data.size(), s.count);
            EXPECT_EQ(block.status, s.status);
            got += text(block.data);
        }
        EXPECT_EQ(got, data);
        ASSERT_EQ(r().close(0), outcome::ok);
    }
}

// The end found by a read is where the file ends then: what the host appends afterwards is
// read by the next read on the same channel.
TEST_P(bothmodes, readsonwhatthehostappends) {
    makefile("grow.prg", "abcd");
    uint8_t reply = 0xFF;
    ASSERT_EQ(r().open(0, "GROW", reply), outcome::ok);
    ASSERT_EQ(reply, 0);
    peer::readresult block;
    ASSERT_EQ(r().read(0, 4, block), outcome::ok);
    EXPECT_EQ(text(block.data), "abcd");
    EXPECT_EQ(block.status, 0x40);
    std::ofstream(root + "/grow.prg", std::ios::app) << "efg";
    ASSERT_EQ(r().read(0, 256, block), outcome::ok);
    EXPECT_EQ(text(block.data), "efg");
    EXPECT_EQ(block.status, 0x42);
    ASSERT_EQ(r().close(0), outcome::ok);
}

TEST_P(bothmodes, loadandsavetasks) {
    std::string data = pattern(70000);
    makefile("game.prg", data);
    for (uint32_t block : {256u, 0u}) {
        std::vector<uint8_t> got;
        EXPECT_EQ(peer::loadfile(r(), "GAME", got, block), "");
        EXPECT_EQ(text(got), data);
    }
    std::string saved = pattern(1000);
    EXPECT_EQ(peer::savefile(r(), "NEW", bytes(saved), 300), "");
    waitidle();
    EXPECT_EQ(content("new,prg"), saved);
    struct stat st;
    ASSERT_EQ(stat((root + "/new,prg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "created for the owner only";
    waitidle();
    EXPECT_NE(log().find("Read 256 bytes at "), std::string::npos);
    EXPECT_NE(log().find("Wrote 300 bytes at "), std::string::npos);
}

// The first of names in the order the host lists them.
static std::string firstlisted(const std::string &dir, std::vector<std::string> names) {
    DIR *d = opendir(dir.c_str());
    std::string first;
    while (struct dirent *e = readdir(d))
        for (auto &n : names)
            if (first.empty() && n == e->d_name) first = n;
    closedir(d);
    return first;
}

TEST_P(bothmodes, openexamples) {
    using files = std::vector<std::pair<std::string, std::string>>;
    struct {
        uint8_t channel;
        std::string name;
        files before;
        uint8_t reply;
        std::string code;  // status code after the open, "" not checked
        std::string reads; // what a read of the channel gives (reply 0)
        files after;       // after "new" has been written (reply 4) and the channel closed
    } cases[] = {
        {0, "GAME", {{"game.prg", "game"}}, 0, "00", "game", {}},
        {0, "GAME", {}, 6, "62", "", {}},
        // The name is there with another type.
        {0, "GAME,S", {{"game.prg", "game"}}, 6, "64", "", {}},
        {1, "GAME", {}, 4, "00", "", {{"game,prg", "new"}}},
        {1, "GAME", {{"game.prg", "old"}}, 6, "63", "", {{"game.prg", "old"}}},
        {1, "@0:GAME", {{"game.prg", "old"}}, 4, "00", "", {{"game.prg", "new"}}},
        {1, "G*", {{"game.prg", "old"}}, 6, "63", "", {{"game.prg", "old"}}},
        {1, "G*", {}, 6, "33", "", {}},
        {1, "@:G*", {{"game.prg", "old"}}, 4, "00", "", {{"game.prg", "new"}}},
        {2, "DATA,S,W", {}, 4, "00", "", {{"data,seq", "new"}}},
        {2, "DATA,S", {{"data,seq", "seq"}}, 0, "00", "seq", {}},
        {2, "DATA,,W", {}, 6, "33", "", {}},
        {2, "DATA,S,A", {{"data,seq", "seq"}}, 0, "00", "seq", {{"data,seq", "seq"}}},
        {15, "I", {}, 2, "", "", {}},
        {1,
         "@GAME",
         {{"game.prg", "old"}},
         4,
         "00",
         "",
         {{"@game,prg", "new"}, {"game.prg", "old"}}},
        {0, "GAME,S,W", {{"game,seq", "seq"}}, 0, "00", "seq", {{"game,seq", "seq"}}},
        {1, "NOTE,S,R", {}, 4, "00", "", {{"note,seq", "new"}}},
        {0, "", {}, 6, "34", "", {}},
        {0, "0:", {}, 6, "34", "", {}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE("channel " + std::to_string(c.channel) + " \"" + c.name + "\"");
        for (auto &f : c.before) makefile(f.first, f.second);
        uint8_t reply = 0xFF;
        ASSERT_EQ(r().open(c.channel, c.name, reply), outcome::ok);
        EXPECT_EQ(reply, c.reply);
        waitidle();
        if (!c.code.empty()) {
            EXPECT_EQ(status().substr(0, 2), c.code) << status();
        }
        if (reply == 0 && !c.reads.empty()) {
            peer::readresult block;
            ASSERT_EQ(r().read(c.channel, 256, block), outcome::ok);
            EXPECT_EQ(text(block.data), c.reads);
        }
        if (reply == 4) {
            EXPECT_EQ(r().write(c.channel, bytes("new")), outcome::ok);
        }
        EXPECT_EQ(r().close(c.channel), outcome::ok);
        waitidle();
        for (auto &f : c.after) EXPECT_EQ(content(f.first), f.second) << f.first;
        for (auto &f : c.before) unlink((root + "/" + f.first).c_str());
        for (auto &f : c.after) unlink((root + "/" + f.first).c_str());
    }
}

TEST_P(bothmodes, firstmatchinhostorder) {
    makefile("gold,seq", "gold");
    makefile("game.prg", "game");
    std::string first = firstlisted(root, {"gold,seq", "game.prg"});
    std::vector<uint8_t> got;
    EXPECT_EQ(peer::loadfile(r(), "G*", got), "");
    EXPECT_EQ(text(got), first == "gold,seq" ? "gold" : "game");
}

TEST_P(bothmodes, reopenclosesthefilefirst) {
    makefile("game.prg", "game");
    uint8_t reply;
    ASSERT_EQ(r().open(3, "GAME", reply), outcome::ok);
    ASSERT_EQ(reply, 0);
    ASSERT_EQ(r().open(3, "NOSUCH", reply), outcome::ok);
    EXPECT_EQ(reply, 6);
    peer::readresult block;
    ASSERT_EQ(r().read(3, 256, block), outcome::ok);
    EXPECT_TRUE(block.closed) << "a failed open leaves the channel free";
}

// Every test and every fuzz input starts from resetchannels: a save left open on a channel
// keeps nothing there that would refuse the next read, nor any image entered.
TEST_F(session, resetleavesnothingofasaveonitschannel) {
    makefile("game.prg", "game");
    uint8_t reply;
    ASSERT_EQ(plain.open(3, "DATA,S,W", reply), outcome::ok);
    ASSERT_EQ(reply, 4);
    ASSERT_EQ(plain.write(3, bytes("half")), outcome::ok);
    waitidle();
    resetchannels();
    EXPECT_EQ(status().substr(0, 3), "73,");
    ASSERT_EQ(plain.open(3, "GAME", reply), outcome::ok);
    ASSERT_EQ(reply, 0);
    peer::readresult block;
    ASSERT_EQ(plain.read(3, 256, block), outcome::ok);
    EXPECT_EQ(text(block.data), "game");
    EXPECT_EQ(block.status, 0x42);
    EXPECT_EQ(status().substr(0, 3), "00,");
}

TEST_P(bothmodes, readsofbufferandclosedchannels) {
    struct {
        uint32_t n, count;
        uint8_t status;
    } cases[] = {
        {96, 96, 0x40},
        {40, 40, 0x00},
        {200, 96, 0x42},
        {0, 65536, 0x00}, // a length of 0 compares as 0 here: count 0, sent as 65536 zeros
    };
    for (auto &c : cases) {
        SCOPED_TRACE("read of " + std::to_string(c.n));
        uint8_t reply;
        ASSERT_EQ(r().open(0, "$", reply), outcome::ok); // 96 bytes: header, "..", footer
        ASSERT_EQ(reply, 0);
        peer::readresult block;
        ASSERT_EQ(r().read(0, c.n == 0 ? 65536 : c.n, block), outcome::ok);
        EXPECT_EQ(block.data.size(), c.count);
        EXPECT_EQ(block.status, c.status);
    }
    peer::readresult block;
    ASSERT_EQ(r().read(3, 256, block), outcome::ok);
    EXPECT_TRUE(block.closed);
    EXPECT_EQ(block.status, 0x00);
    waitidle();
    EXPECT_NE(log().find("Read [3] 256 bytes\nready.\n"), std::string::npos) << log();
}

TEST_F(session, emptyreadsendszerosnotoldbuffer) {
    makefile("game.prg", pattern(300));
    uint8_t reply;
    ASSERT_EQ(plain.open(0, "GAME", reply), outcome::ok);
    peer::readresult block;
    ASSERT_EQ(plain.read(0, 300, block), outcome::ok);
    ASSERT_EQ(block.status, 0x40);
    // The file is at its end: count 0 announces 65536 bytes.
    ASSERT_TRUE(plain.rawsend(std::vector<uint8_t>{'R', 0x00, 0x00, 0x01, 0x00}));
    std::vector<uint8_t> head = plain.rawgetsome(3);
    EXPECT_EQ(head, (std::vector<uint8_t>{0x00, 0xFF, 0xFF}));
    std::vector<uint8_t> data = plain.rawgetsome(65536);
    ASSERT_EQ(data.size(), 65536u);
    EXPECT_EQ(std::count(data.begin(), data.end(), 0), 65536) << "no byte of the old block";
    EXPECT_EQ(plain.rawgetsome(1), std::vector<uint8_t>{0x42});
    // In crcmode the same reply checks with 0 and reads as no data.
    ASSERT_EQ(crc.read(0, 256, block), outcome::ok);
    EXPECT_TRUE(block.data.empty());
    EXPECT_EQ(block.status, 0x42);
}

TEST_F(session, lengthzeroonabufferchannelreadsnothing) {
    uint8_t reply;
    ASSERT_EQ(plain.open(0, "$", reply), outcome::ok);
    ASSERT_EQ(reply, 0);
    // Length 0 compares as 0 on a listing: count 0, 65536 zeros, more follows.
    ASSERT_TRUE(plain.rawsend(std::vector<uint8_t>{'R', 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(plain.rawgetsome(3), (std::vector<uint8_t>{0x00, 0xFF, 0xFF}));
    std::vector<uint8_t> data = plain.rawgetsome(65536);
    ASSERT_EQ(data.size(), 65536u);
    EXPECT_EQ(std::count(data.begin(), data.end(), 0), 65536) << "no byte of the listing";
    EXPECT_EQ(plain.rawgetsome(1), std::vector<uint8_t>{0x00});
    // The read position did not move: the listing still starts with its load address.
    peer::readresult block;
    ASSERT_EQ(plain.read(0, 2, block), outcome::ok);
    EXPECT_EQ(block.data, (std::vector<uint8_t>{0x01, 0x04}));
    EXPECT_EQ(block.status, 0x00);
}

TEST_P(bothmodes, writesachannelrefuses) {
    makefile("game.prg", "game");
    uint8_t reply;
    EXPECT_EQ(r().write(4, bytes("0123456789")), outcome::refused) << "closed channel";
    ASSERT_EQ(r().open(0, "$", reply), outcome::ok);
    EXPECT_EQ(r().write(0, bytes("0123456789")), outcome::refused) << "listing";
    ASSERT_EQ(r().open(2, "GAME", reply), outcome::ok);
    ASSERT_EQ(reply, 0);
    EXPECT_EQ(r().write(2, bytes("xyz")), outcome::refused) << "file opened for reading";
    EXPECT_EQ(r().close(2), outcome::ok);
    EXPECT_EQ(r().close(2), outcome::ok) << "a second close answers too";
    waitidle();
    EXPECT_EQ(content("game.prg"), "game");
    EXPECT_NE(log().find("Write [0] 10 bytes\nNot writeable.\n"), std::string::npos) << log();

    ASSERT_EQ(r().open(1, "EMPTY", reply), outcome::ok);
    ASSERT_EQ(reply, 4);
    EXPECT_EQ(r().write(1, {}), outcome::ok) << "a write of no bytes";
    EXPECT_EQ(r().close(1), outcome::ok);
    waitidle();
    EXPECT_TRUE(exists("empty,prg"));
    EXPECT_EQ(content("empty,prg"), "");
}

// The host's refusals reach the C64: a write the host does not take is refused with its
// reason as the drive status; a write to a channel opened for reading and a read of one
// opened for writing say so (61, as a drive does), and the read ends there, so that a
// load does not go on for ever. /dev/full, reached through a link the drive follows, is a
// disk that is always full.
TEST_P(bothmodes, hostrefusalsendtherequestandsaywhy) {
    const std::string badstream = "61, FILE NOT OPEN,000,000,000,000";
    makefile("game.prg", "game");
    uint8_t reply;
    ASSERT_EQ(r().open(2, "GAME", reply), outcome::ok);
    ASSERT_EQ(reply, 0);
    EXPECT_EQ(r().write(2, bytes("xyz")), outcome::refused) << "file opened for reading";
    waitidle();
    EXPECT_EQ(status(), badstream);
    EXPECT_EQ(r().close(2), outcome::ok);

    ASSERT_EQ(r().open(3, "DATA,S,W", reply), outcome::ok);
    ASSERT_EQ(reply, 4);
    for (int i = 0; i < 2; i++) {
        peer::readresult block;
        ASSERT_EQ(r().read(3, 256, block), outcome::ok);
        EXPECT_TRUE(block.data.empty());
        EXPECT_EQ(block.status, 0x42) << "a read of a channel opened for writing ends";
        waitidle();
        EXPECT_EQ(status(), badstream);
    }
    EXPECT_EQ(r().close(3), outcome::ok);
    EXPECT_EQ(content("game.prg"), "game");
    EXPECT_EQ(content("data,seq"), "");

    ASSERT_EQ(symlink("/dev/full", (root + "/full,prg").c_str()), 0);
    ASSERT_EQ(r().open(1, "@:FULL", reply), outcome::ok);
    ASSERT_EQ(reply, 4);
    EXPECT_EQ(r().write(1, bytes("saved")), outcome::refused);
    waitidle();
    EXPECT_EQ(status(), "72, PARTITION FULL,000,000,000,000");
    EXPECT_EQ(r().write(1, {}), outcome::ok) << "no bytes need no room";
    EXPECT_EQ(r().close(1), outcome::ok);
}

INSTANTIATE_TEST_SUITE_P(modes, bothmodes, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "crcmode" : "plain"; });

TEST_F(session, hostpaththatwouldnotfitisrefused) {
    // Four directories of 246-byte host names make a host path of 988 bytes; a file name
    // of 40 bytes behind it passes the 1024 bytes of the path buffer.
    std::string dir = root, c64path = "/";
    for (char d : std::string("abcd")) {
        std::string host = std::string(16, d) + std::string(230, 'x');
        dir += "/" + host;
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        c64path += std::string(16, (char)toupper(d)) + "/";
    }
    std::string file = std::string(36, 'f') + ".prg";
    { std::ofstream(dir + "/" + file) << "far"; }
    uint8_t reply = 0xFF;
    ASSERT_EQ(plain.open(0, c64path + ":" + std::string(16, 'F'), reply), outcome::ok);
    EXPECT_EQ(reply, 6);
    waitidle();
    EXPECT_NE(status().substr(0, 2), "00") << status();
    peer::readresult block;
    ASSERT_EQ(plain.read(0, 256, block), outcome::ok);
    EXPECT_TRUE(block.closed) << "no channel bound to the file";
    // The same directory reached with a path that fits is served.
    ASSERT_EQ(chdir((dir + "/..").c_str()), 0);
    std::vector<uint8_t> got;
    EXPECT_EQ(peer::loadfile(plain, "/DDDDDDDDDDDDDDDD/:" + std::string(16, 'F'), got), "");
    EXPECT_EQ(std::string(got.begin(), got.end()), "far");
}

TEST_P(bothmodes, pathbeyondthehostpathopensnothing) {
    // Three directories of 250-byte host names make a host path of 753 bytes; the fourth
    // would pass the 999 a host path holds. Resolution stops in the third, and neither an
    // open nor a listing may then work there with the first component taken for a name.
    std::string dir = root, rel, c64path;
    for (char d : std::string("abcd")) {
        std::string host = std::string(16, d) + std::string(234, 'x');
        dir += "/" + host;
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        if (d != 'd') rel += host + "/";
        c64path += std::string(16, (char)toupper(d)) + "/";
    }
    char toolong[64];
    snprintf(toolong, sizeof toolong, "80, UNKNOWN ERROR,%03d,000,000,000", ENAMETOOLONG);
    uint8_t reply = 0xFF;
    ASSERT_EQ(r().open(1, c64path + "GAME", reply), outcome::ok);
    EXPECT_EQ(reply, 2);
    waitidle();
    EXPECT_EQ(status(), toolong);
    DIR *third = opendir((root + "/" + rel).c_str());
    ASSERT_TRUE(third);
    int entries = 0;
    while (readdir(third)) entries++;
    closedir(third);
    EXPECT_EQ(entries, 3) << "nothing created next to the fourth directory";
    for (uint8_t channel : {0, 2}) {
        ASSERT_EQ(r().open(channel, "$" + c64path, reply), outcome::ok);
        EXPECT_EQ(reply, 2) << "listing on channel " << (int)channel;
        waitidle();
        EXPECT_EQ(status(), toolong);
        peer::readresult block;
        ASSERT_EQ(r().read(channel, 256, block), outcome::ok);
        EXPECT_TRUE(block.data.empty());
    }
    waitidle();
    EXPECT_EQ(testsupport::occurrences(log(), "Couldn't open the directory \"" + rel + "\".\n"), 3)
        << log().substr(0, 300);
}
