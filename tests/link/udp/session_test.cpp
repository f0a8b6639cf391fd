// A C64's session with the real tamarind-udp: save, list, load, directory commands,
// scratch, the drive status after each step, and the log they leave.
#include "peer/tasks.h"
#include "tests/support/udpharness.h"
#include "tests/support/texts.h"

#include <functional>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace udptest;

namespace {

// Runs a real server on a temporary directory and drives it through the peer helpers, as a C64
// would. The parameterised test walks a table of steps that build on each other, reading the drive
// status after each one. The second test sends names holding control bytes and checks how host
// files and log carry them. Both then look at the directory, stop the server and match its log
// against pieces expected in order, so the log is read only once "Terminated." can be in it.
const std::string OK = "00, OK,000,000,000,000";

using testsupport::pattern;

bool anyline(const peer::listing &l, const std::string &text) {
    for (const std::string &line : l.lines)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

// Runs the same session with the command bytes with and without bit 7.
class session : public ::testing::TestWithParam<bool> {};

TEST_P(session, savelistloadcommandsscratch) {
    tempdir dir;
    // Each parameter value gets its own network number, so the two instances do not meet on one
    // port when run at once.
    server s(dir.path, GetParam() ? 180 : 176);
    auto r = s.requester();
    r.setbit7(GetParam());
    const std::vector<uint8_t> data = pattern(700);
    // One byte more than the 255 of a full write in the log below, so this save cannot fit in a
    // single write.
    const std::vector<uint8_t> inner = pattern(256);

    struct step {
        const char *what;
        std::function<std::string()> run; // "" or an error
        std::string status;
    };
    // The order matters: each step starts from the directory and files the earlier ones left. The
    // first sends nothing, so that the status read after it is the server's first, the
    // identification. The lambdas hold references to r, data and inner, which outlive the table.
    std::vector<step> steps = {
        {"identification", [] { return std::string(); }, testtexts::IDENTIFY},
        {"save", [&] { return peer::savefile(r, "HELLO", data); }, OK},
        {"list",
         [&] {
             peer::listing l;
             std::string e = peer::listdirectory(r, "$", l);
             // 700 bytes at 254 to a disk block round up to the 3 blocks listed.
             if (e.empty() && !anyline(l, "3    \"HELLO\"            PRG"))
                 e = "HELLO missing from the listing";
             return e;
         },
         OK},
        {"load",
         [&] {
             std::vector<uint8_t> back;
             std::string e = peer::loadfile(r, "HELLO", back);
             // A load error wins over the comparison, since back may then be incomplete.
             return e.empty() && back != data ? "loaded bytes differ" : e;
         },
         OK},
        {"md", [&] { return peer::writecommand(r, "MD:SUB"); }, OK},
        {"cd", [&] { return peer::writecommand(r, "CD:SUB"); }, OK},
        {"save inside", [&] { return peer::savefile(r, "INNER", inner); }, OK},
        {"cd up", [&] { return peer::writecommand(r, "CD\x5F"); }, OK},
        {"cd missing", [&] { return peer::writecommand(r, "CD:NOWHERE"); },
         "39, PATH NOT FOUND,000,000,000,000"},
        {"scratch", [&] { return peer::writecommand(r, "S:HELLO"); }, OK},
        {"load scratched",
         [&] {
             std::vector<uint8_t> back;
             // Turned round: an error from the load is the expected result, so only a load that
             // succeeds is reported.
             return peer::loadfile(r, "HELLO", back).empty() ? "scratched file loads"
                                                             : std::string();
         },
         "62, FILE NOT FOUND,000,000,000,000"},
    };
    for (const step &st : steps) {
        SCOPED_TRACE(st.what);
        EXPECT_EQ(st.run(), "");
        EXPECT_EQ(status(r), st.status);
    }

    EXPECT_FALSE(fs::exists(dir.path / "hello,prg"));
    // INNER was saved between the two CDs, so it must lie in sub and not beside it.
    EXPECT_EQ(readfile(dir.path / "sub" / "inner,prg"), std::string(inner.begin(), inner.end()));
    EXPECT_EQ(s.stop(), 0);
    std::string missing;
    // The 700 bytes go out as 255 + 255 + 190, and "MD:SUB" is the write of 6 bytes on channel 15.
    EXPECT_TRUE(inorder(s.log(),
                        {"tamarind " TAMARIND_VERSION "\n",
                         "ready.\n",
                         "Open [15]: \"\": ",
                         "Read [15] 256 bytes\n",
                         "Open [1]: \"hello,prg\": ready.\n",
                         "Write [1] 255 bytes\n",
                         "Write [1] 190 bytes\n",
                         "Close [1]\n",
                         "Open [0]: \"$\": ready.\n",
                         "Read [0] 256 bytes\n",
                         "Close [0]\n",
                         "Open [0]: \"hello,prg\": ",
                         "Write [15] 6 bytes\n",
                         "Mkdir \"sub\".\n",
                         "Chdir to \"sub/\".\n",
                         "Open [1]: \"inner,prg\": ",
                         "Chdir \"..\"\n",
                         "No such directory called",
                         "Rm \"hello,prg\"\n",
                         "Terminated.\n"},
                        missing))
        << "missing in order: " << missing << "\nlog:\n"
        << s.log();
}

INSTANTIATE_TEST_SUITE_P(commandbit7, session, ::testing::Bool());

// Names holding a bell, an escape, a carriage return and a shifted blank: the host files
// carry those bytes as the name rule makes them, the log shows each as \xNN, and no byte
// of the log but its line ends is outside 0x20 to 0x7E.
TEST(logtext, namesfromthec64areshownescaped) {
    tempdir dir;
    server s(dir.path, 44);
    auto r = s.requester();
    // Single characters, because in a string literal "\x07B" would be read as one escape, 0x7B.
    const std::string name{'A', '\x07', 'B', '\x1B', 'C', '\r', 'D', '\xA0'};
    const std::string host{'a', '\x07', 'b', '\x1B', 'c', '\r', 'd', '\xA0'};
    const std::string shown = "a\\x07b\\x1Bc\\x0Dd\\xA0";
    const std::vector<uint8_t> data = pattern(300);

    EXPECT_EQ(peer::savefile(r, name, data), "");
    std::vector<uint8_t> back;
    EXPECT_EQ(peer::loadfile(r, name, back), "");
    EXPECT_EQ(back, data);
    EXPECT_TRUE(fs::is_regular_file(dir.path / (host + ",prg")));
    peer::listing l;
    EXPECT_EQ(peer::listdirectory(r, "$:" + name, l), "");
    // sendcommand carries the command in the name of the open on channel 15, as the log line
    // expected below shows; writecommand writes it to the open channel.
    EXPECT_EQ(peer::sendcommand(r, "MD:" + name), "");
    EXPECT_EQ(status(r), OK);
    EXPECT_TRUE(fs::is_directory(dir.path / host));
    // The directory is left before RD removes it. S then takes the file of the same name, which is
    // a separate host entry because of its ",prg".
    const struct {
        std::string command, status;
    } commands[] = {
        {"CD:" + name, OK}, {"CD\x5F", OK},    {"CD:\x1B[2J", "39, PATH NOT FOUND,000,000,000,000"},
        {"RD:" + name, OK}, {"S:" + name, OK},
    };
    for (auto &c : commands) {
        EXPECT_EQ(peer::writecommand(r, c.command), "");
        EXPECT_EQ(status(r), c.status) << c.command;
    }
    EXPECT_FALSE(fs::exists(dir.path / host));
    EXPECT_FALSE(fs::exists(dir.path / (host + ",prg")));
    // A disk image too short to be one, entered as a directory.
    writefile(dir.path / (host + ".d64"), "short");
    peer::listing broken;
    // The result is not checked here; the log's "Couldn't open the directory" line is what counts.
    peer::listdirectory(r, "$/" + name + "/:", broken);
    EXPECT_EQ(s.stop(), 0);

    const std::string log = s.log();
    std::string missing;
    // Names in opens and commands keep the C64's capitals, while host names are in lower case. The
    // "[2J" of the refused CD comes out as "{2j".
    EXPECT_TRUE(inorder(log,
                        {"Open [1]: \"" + shown + ",prg\": ", "Open [0]: \"" + shown + ",prg\": ",
                         "Open [0]: \"$A\\x07B\\x1BC\\x0DD\\xA0\": ",
                         "Open [15]: \"MD:A\\x07B\\x1BC\\x0DD\\xA0\": Mkdir \"" + shown + "\".\n",
                         "Chdir to \"" + shown + "/\".\n", "Chdir \"..\"\n",
                         "No such directory called \"\\x1B{2j/\".\n", "Rmdir \"" + shown + "\"\n",
                         "Rm \"" + shown + ",prg\"\n",
                         "Couldn't open the directory \"" + shown + ".d64/\".\n", "Terminated.\n"},
                        missing))
        << "missing in order: " << missing << "\nlog:\n"
        << log;
    // Unsigned, so that 0xA0 is reported as 160 and not as -96 where char is signed.
    for (unsigned char c : log)
        if (c != '\n' && (c < 0x20 || c > 0x7E)) {
            ADD_FAILURE() << "byte " << (int)c << " in the log:\n" << log;
            // One failure is enough, as it prints the whole log.
            break;
        }
}

} // namespace
