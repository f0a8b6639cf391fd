// tamarind-peer, the real program, against the real tamarind-udp and against nobody.
#include "tests/udp/harness.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace udptest;

namespace {

TEST(tool, servesauser) {
    tempdir served, user;
    server s(served.path, 48);
    const std::string n = std::to_string(s.network());
    std::string game(1000, 0);
    // A period of 251 shares no factor with block sizes such as 256, so blocks lost, repeated or
    // swapped in transfer change the content.
    for (size_t i = 0; i < game.size(); i++) game[i] = (char)(i % 251);
    writefile(user.path / "game.prg", game);

    // The rows run in order against one server and build on each other: dir and load need the
    // first save, and the second save fails because that file exists. The texts are searched for
    // as substrings, so an empty one checks nothing.
    struct run {
        std::vector<std::string> args;
        int status;
        std::string out;    // expected within standard output
        std::string errors; // expected within standard error
    } runs[] = {
        {{"status"}, 0, "73, TAMARIN 0.22 FERLIN,000,000,000,000\n", ""},
        {{"save", "game.prg", "game"}, 0, "", "Saved 1000 bytes as game\n"},
        {{"dir"}, 0, "4    \"GAME\"             PRG", ""},
        {{"dir", "x*"}, 0, "0 BLOCKS USED.", ""},
        {{"load", "game", "back.prg"}, 0, "", "Loaded 1000 bytes into back.prg\n"},
        {{"cmd", "md:games"}, 0, "00, OK,000,000,000,000\n", ""},
        {{"cmd", "cd:nowhere"}, 1, "39, PATH NOT FOUND,000,000,000,000\n", ""},
        {{"load", "missing"}, 1, "", "62, FILE NOT FOUND,000,000,000,000"},
        {{"save", "game.prg", "game"}, 1, "", "63, FILE EXISTS,000,000,000,000"},
        {{"status"}, 0, "00, OK,000,000,000,000\n", ""},
        {{"frobnicate"}, 2, "", "wrong command or arguments: frobnicate"},
    };
    for (const run &r : runs) {
        // The network number goes before the row's own words, since the server may have settled on
        // another number than 48.
        std::vector<std::string> args = {"-N", n};
        args.insert(args.end(), r.args.begin(), r.args.end());
        SCOPED_TRACE(r.args[0] + (r.args.size() > 1 ? " " + r.args[1] : ""));
        toolresult got = runtool(TAMARIND_PEER, args, user.path);
        EXPECT_EQ(got.status, r.status) << got.errors;
        EXPECT_NE(got.out.find(r.out), std::string::npos) << got.out;
        EXPECT_NE(got.errors.find(r.errors), std::string::npos) << got.errors;
    }
    // The tool's messages alone do not prove the content, so both copies are compared byte by
    // byte; the file saved as game lies on the server's disk as "game,prg".
    EXPECT_EQ(readfile(served.path / "game,prg"), game);
    EXPECT_EQ(readfile(user.path / "back.prg"), game);
    EXPECT_TRUE(fs::is_directory(served.path / "games"));
}

TEST(tool, noserver) {
    tempdir user;
    // These four numbers lie beyond the 48 to 51 that the server of the other test may take.
    // Nothing listens on the one found, which is what the test needs.
    int n = 52;
    while (n < 56 && !portfree(n)) n++;
    ASSERT_LT(n, 56) << "no free network number";
    toolresult got =
        runtool(TAMARIND_PEER, {"-N", std::to_string(n), "--timeout", "100", "status"}, user.path);
    EXPECT_EQ(got.status, 1);
    // Compared whole, so nothing else may appear on standard error; network 52 would be named as
    // UDP port 64052.
    EXPECT_EQ(got.errors, "tamarind-peer: no answer from 127.0.0.1 (UDP port " +
                              std::to_string(64000 + n) + ")\n");
    EXPECT_EQ(got.out, "");
}

TEST(tool, help) {
    tempdir user;
    toolresult got = runtool(TAMARIND_PEER, {"--help"}, user.path);
    EXPECT_EQ(got.status, 0);
    EXPECT_NE(got.out.find("Usage: tamarind-peer"), std::string::npos);
    // Without arguments the tool ends with 2, the status that an unknown command gets in
    // servesauser, while a missing answer gives 1.
    got = runtool(TAMARIND_PEER, {}, user.path);
    EXPECT_EQ(got.status, 2);
    EXPECT_NE(got.errors.find("no command given"), std::string::npos);
}

} // namespace
