// tamarind-peer, the real program, against the real tamarind-udp and against nobody.
#include "tests/support/udpharness.h"
#include "tests/support/texts.h"

#include <climits>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace udptest;

namespace {

// Runs tamarind-peer as a child process and checks its exit status, its two output streams and the
// files left on both sides. The tests that need a server start one on a temporary directory and
// pass its network number with -N. The rows of a table run in order against that one server, so a
// later row relies on what earlier ones stored there. The progress test starts its children
// directly, because it has to choose between a pseudo-terminal and a plain file as standard error.
TEST(tool, servesauser) {
    tempdir served, user;
    server s(served.path, 48);
    const std::string n = std::to_string(s.network());
    std::string game(1000, 0);
    // The contents repeat every 251 bytes, which shares no factor with a power-of-two block size,
    // so a block lost, doubled or swapped in transfer shows up in the comparison.
    for (size_t i = 0; i < game.size(); i++) game[i] = (char)(i % 251);
    writefile(user.path / "game.prg", game);

    // Both texts are searched for and not compared whole, so a row pins down only the part of the
    // stream it names.
    struct run {
        std::vector<std::string> args;
        int status;
        std::string out;    // expected within standard output
        std::string errors; // expected within standard error
    } runs[] = {
        {{"status"}, 0, "73, TAMARIN " TAMARIND_VERSION " FERLIN,000,000,000,000\n", ""},
        {{"save", "game.prg", "game"}, 0, "", "Saved 1000 bytes as \"GAME\" PRG\n"},
        {{"save", "game.prg", "notes,s"}, 0, "", "Saved 1000 bytes as \"NOTES\" SEQ\n"},
        {{"save", "game.prg", "@0:notes,s"}, 0, "", "Saved 1000 bytes as \"NOTES\" SEQ\n"},
        {{"save", "game.prg", "abcdefghijklmnopqrstu"},
         0,
         "",
         "Saved 1000 bytes as \"ABCDEFGHIJKLMNOP\" PRG\n"},
        {{"save", "subdir", "game"}, 1, "", "cannot save subdir: it is a directory; name a file\n"},
        {{"load", "game", "subdir"}, 1, "", "cannot load into subdir: it is a directory"},
        {{"dir"}, 0, "4    \"GAME\"             PRG", ""},
        {{"dir", "x*"}, 0, "0 BLOCKS USED.", ""},
        {{"load", "game", "back.prg"}, 0, "", "Loaded 1000 bytes into back.prg\n"},
        {{"cmd", "md:games"}, 0, "00, OK,000,000,000,000\n", ""},
        {{"cmd", "cd:nowhere"}, 1, "39, PATH NOT FOUND,000,000,000,000\n", ""},
        {{"load", "missing"}, 1, "", "62, FILE NOT FOUND,000,000,000,000"},
        {{"save", "game.prg", "game"}, 1, "", "63, FILE EXISTS,000,000,000,000"},
        {{"status"}, 0, "00, OK,000,000,000,000\n", ""},
        {{"frobnicate"}, 2, "", "wrong command or arguments: frobnicate"},
        // a reset answers with the identification, which is no error
        {{"cmd", "ui"}, 0, "73, TAMARIN " TAMARIND_VERSION " FERLIN,000,000,000,000\n", ""},
    };
    // Must exist before the rows run: one names it as the file to save and another as the target
    // of a load, and both expect to be refused because it is a directory.
    fs::create_directory(user.path / "subdir");
    // The order matters. "game" is saved first, so that it can be listed and loaded, and so that
    // saving it again is refused with 63; "notes" is replaced only through the "@0:" form. The
    // listing expects 4 blocks, as 1000 bytes need at 254 data bytes a block. The status row after
    // the failed commands expects 00, so an error already reported must not be left for the next
    // run.
    for (const run &r : runs) {
        std::vector<std::string> args = {"-N", n};
        args.insert(args.end(), r.args.begin(), r.args.end());
        // The expectations don't stop the loop, so each failure has to name its row. The second
        // argument is read only where there is one.
        SCOPED_TRACE(r.args[0] + (r.args.size() > 1 ? " " + r.args[1] : ""));
        toolresult got = runtool(TAMARIND_PEER, args, user.path);
        EXPECT_EQ(got.status, r.status) << got.errors;
        EXPECT_NE(got.out.find(r.out), std::string::npos) << got.out;
        EXPECT_NE(got.errors.find(r.errors), std::string::npos) << got.errors;
    }
    // On the host the served file carries its type after a comma, and its name is in lower case
    // although the peer reports "GAME".
    EXPECT_EQ(readfile(served.path / "game,prg"), game);
    EXPECT_EQ(readfile(user.path / "back.prg"), game);
    EXPECT_TRUE(fs::is_directory(served.path / "games"));
    EXPECT_EQ(readfile(served.path / "notes,seq"), game);

    // -N is read as the server reads it: its low 8 bits, whatever the number's form.
    char hex[16];
    // For network 48 the two forms are 304 and 0x230 (560); the low byte of both is 0x30, which is
    // 48 again.
    snprintf(hex, sizeof hex, "0x%x", s.network() + 512);
    for (const std::string &other : {std::to_string(s.network() + 256), std::string(hex)}) {
        toolresult got = runtool(TAMARIND_PEER, {"-N", other, "status"}, user.path);
        EXPECT_EQ(got.status, 0) << other << ": " << got.errors;
    }
}

TEST(tool, version) {
    tempdir user;
    toolresult got = runtool(TAMARIND_PEER, {"--version"}, user.path);
    EXPECT_EQ(got.status, 0);
    // Compared whole, so any further line on standard output fails the test.
    EXPECT_EQ(got.out, "tamarind-peer " TAMARIND_VERSION "\n");
}

TEST(tool, noserver) {
    tempdir user;
    // Zero is the answer when no number in the range is free; the test then stops, because a
    // number in use could bring an answer.
    int n = networkfree(108, 112);
    ASSERT_NE(n, 0) << "no free network number";
    toolresult got =
        runtool(TAMARIND_PEER, {"-N", std::to_string(n), "--timeout", "100", "status"}, user.path);
    EXPECT_EQ(got.status, 1);
    // The port in the message is 64000 plus the network number: for 108 it is 64108.
    EXPECT_EQ(got.errors, "tamarind-peer: no answer from 127.0.0.1 (UDP port " +
                              std::to_string(64000 + n) + ")\n");
    EXPECT_EQ(got.out, "");
}

// What the terminal on a pseudo-terminal's master side has been sent so far.
std::string drain(int master) {
    std::string text;
    char buffer[4096];
    // Relies on the master being non-blocking: the test keeps the slave open, so a blocking read
    // would wait for ever once everything sent had been read. Here the empty terminal gives -1 and
    // ends the loop.
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    return text;
}

// A load and a save of more than a few KiB end with the progress line on a terminal; with
// --quiet, on a standard error that is no terminal, and for a small file there is none.
TEST(tool, progressonterminal) {
    tempdir served, user;
    server s(served.path, 104);
    std::string game(20000, 0);
    for (size_t i = 0; i < game.size(); i++) game[i] = (char)(i % 249);
    writefile(user.path / "game.prg", game);
    writefile(user.path / "tiny.prg", std::string(4000, 'x'));
    int master = -1, slave = -1;
    char terminal[PATH_MAX];
    // openpty also fills in the slave's path, which the children get as their error file. The
    // slave descriptor stays open until the end, so the terminal does not hang up when a child
    // exits.
    ASSERT_EQ(openpty(&master, &slave, terminal, nullptr, nullptr), 0);
    fcntl(master, F_SETFL, O_NONBLOCK);

    struct run {
        std::vector<std::string> args;
        bool onterminal;
        std::string progress; // the last progress line, "" for none
        std::string done;     // the line after it
    } runs[] = {
        {{"save", "game.prg", "game"},
         true,
         "\rgame: 20000 of 20000 bytes, 100%, ",
         "Saved 20000 bytes as \"GAME\" PRG"},
        {{"load", "game", "back.prg"},
         true,
         "\rgame: 20000 of 20000 bytes, 100%, ",
         "Loaded 20000 bytes into back.prg"},
        {{"--quiet", "load", "game", "quiet.prg"}, true, "", "Loaded 20000 bytes into quiet.prg"},
        {{"save", "tiny.prg", "tiny"}, true, "", "Saved 4000 bytes as \"TINY\" PRG"},
        {{"load", "game", "file.prg"}, false, "", "Loaded 20000 bytes into file.prg"},
    };
    // The first row stores the "game" that the later load rows fetch, so it has to stay first.
    for (const run &r : runs) {
        SCOPED_TRACE(r.args[0] + " " + r.args[1]);
        testsupport::childsetup setup;
        setup.program = TAMARIND_PEER;
        setup.args = {"-N", std::to_string(s.network())};
        setup.args.insert(setup.args.end(), r.args.begin(), r.args.end());
        setup.dir = user.path;
        // The output files go beside the user's directory, not into it: for /tmp/x they are
        // /tmp/x.out and /tmp/x.err.
        fs::path side = user.path.parent_path() / user.path.filename();
        setup.outfile = side.string() + ".out";
        setup.errfile = r.onterminal ? fs::path(terminal) : fs::path(side.string() + ".err");
        testsupport::child peer(setup);
        EXPECT_EQ(peer.wait(), 0);
        // Read after the child has ended, so its output is complete. Draining also empties the
        // terminal, and the next row sees only its own text.
        std::string errors = r.onterminal ? drain(master) : readfile(setup.errfile);
        // Removed before the checks, since a failing ASSERT leaves the test at once.
        fs::remove(setup.outfile);
        if (!r.onterminal) fs::remove(setup.errfile);
        if (r.progress.empty()) {
            // " bytes, " occurs in a progress line but not in the closing "Saved 4000 bytes as",
            // so it tells the two apart.
            EXPECT_EQ(errors.find(" bytes, "), std::string::npos) << errors;
        } else {
            // The last match is taken, and the rate and the erase sequence must follow it. ESC[K
            // clears to the end of the line, so nothing of a longer earlier line stays visible.
            size_t progress = errors.rfind(r.progress);
            ASSERT_NE(progress, std::string::npos) << errors;
            EXPECT_NE(errors.find("/s\033[K", progress), std::string::npos) << errors;
        }
        // The expected text stops short of the line's end, because a terminal by default turns a
        // newline into CR LF.
        EXPECT_NE(errors.find(r.done), std::string::npos) << errors;
    }
    EXPECT_EQ(readfile(served.path / "game,prg"), game);
    EXPECT_EQ(readfile(user.path / "back.prg"), game);
    close(master);
    close(slave);
}

TEST(tool, help) {
    tempdir user;
    toolresult got = runtool(TAMARIND_PEER, {"--help"}, user.path);
    EXPECT_EQ(got.status, 0);
    EXPECT_NE(got.out.find("Usage: tamarind-peer"), std::string::npos);
    // the cables, as the table of wirings gives them, in the options' column
    EXPECT_NE(got.out.find("end of CABLE:\n"
                           "                          control-only, status-busy, status-ack, "
                           "status-ack-inverted,\n"
                           "                          nibble\n"
                           "  --lptport IOPORT"),
              std::string::npos)
        << got.out;
    // Giving no command is a usage error with status 2, the same as an unknown command, while
    // --help ends with 0.
    got = runtool(TAMARIND_PEER, {}, user.path);
    EXPECT_EQ(got.status, 2);
    EXPECT_NE(got.errors.find("no command given"), std::string::npos);
}

} // namespace
