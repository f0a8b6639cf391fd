// Saves into host directories through the real tamarind-udp: a file is the C64's only once
// the C64 has closed it. An @: leaves the old file whole until the close, a new file lists
// as not closed (splat) until then, and a file being written is open to nothing else.
#include "peer/tasks.h"
#include "tests/support/randomstops.h"
#include "tests/support/udpharness.h"
#include "tests/support/diskimages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;
using namespace udptest;
using peer::outcome;

namespace {

const std::string OK = "00, OK,000,000,000,000";
const std::string WRITEFILEOPEN = "60, WRITE FILE OPEN,000,000,000,000";
const std::string EXISTS = "63, FILE EXISTS,000,000,000,000";

// Opens channel 15 with text as its name, and the status that leaves.
std::string opencommand(peer::requester &r, const std::string &text) {
    EXPECT_EQ(peer::sendcommand(r, text), "");
    return status(r);
}

std::vector<uint8_t> bytesof(const std::string &text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// The listing's lines that name name (in quotes), as LIST shows them.
std::vector<std::string> linesof(peer::requester &r, const std::string &name) {
    peer::listing list;
    EXPECT_EQ(peer::listdirectory(r, "$", list), "");
    std::vector<std::string> found;
    for (const std::string &line : list.lines)
        if (line.find("\"" + name + "\"") != std::string::npos) found.push_back(line);
    return found;
}

// The names of the served directory as the host lists them.
std::vector<std::string> hostnames(const fs::path &dir) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The names of the record listing (channel 2), which shows every entry the drive sees.
std::vector<std::string> recordnames(peer::requester &r) {
    uint8_t reply = 0;
    EXPECT_EQ(r.open(2, "$", reply), outcome::ok);
    std::vector<uint8_t> raw;
    for (;;) {
        peer::readresult block;
        if (r.read(2, 254, block) != outcome::ok || block.closed) break;
        raw.insert(raw.end(), block.data.begin(), block.data.end());
        if (block.status & 0x40) break;
    }
    EXPECT_EQ(r.close(2), outcome::ok);
    std::vector<std::string> names;
    for (size_t at = 1 + 32; at + 32 <= raw.size(); at += 32) {
        std::string name(raw.begin() + (long)at, raw.begin() + (long)at + 16);
        names.push_back(name.substr(0, name.find('\0')));
    }
    return names;
}

// An @: replaces the file only at the close: until then the old file is listed, loaded by
// nobody (60), and not scratched (60); the replacement is seen nowhere. The close makes the
// new data the file under its own host name, with the old file's permissions.
TEST(saves, replacetakesplaceattheclose) {
    tempdir dir;
    writefile(dir.path / "game.prg", "the old game");
    fs::permissions(dir.path / "game.prg", fs::perms(0644));
    server s(dir.path, 200);
    auto r = s.requester();
    uint8_t reply = 0;
    ASSERT_EQ(r.open(1, "@:GAME", reply), outcome::ok);
    ASSERT_EQ(reply, 4);
    ASSERT_EQ(r.write(1, bytesof("the new ")), outcome::ok);
    ASSERT_EQ(r.write(1, bytesof("game, longer")), outcome::ok);

    EXPECT_EQ(readfile(dir.path / "game.prg"), "the old game") << "until the close";
    std::vector<std::string> lines = linesof(r, "GAME");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find('*'), std::string::npos) << lines[0];
    for (const std::string &name : recordnames(r))
        EXPECT_EQ(name.find("REPLACING"), std::string::npos) << name;
    EXPECT_EQ(r.open(0, "GAME", reply), outcome::ok);
    EXPECT_EQ(reply, 6);
    EXPECT_EQ(status(r), WRITEFILEOPEN) << "a load of a file being written";
    EXPECT_EQ(r.open(0, "G*", reply), outcome::ok);
    EXPECT_EQ(reply, 6) << "nor by a pattern";
    EXPECT_EQ(r.open(3, "@:GAME,P,W", reply), outcome::ok);
    EXPECT_EQ(reply, 6);
    EXPECT_EQ(status(r), WRITEFILEOPEN) << "a second @: of it";
    EXPECT_EQ(opencommand(r, "S:GAME"), WRITEFILEOPEN);
    EXPECT_EQ(readfile(dir.path / "game.prg"), "the old game");

    ASSERT_EQ(r.close(1), outcome::ok);
    EXPECT_EQ(status(r), OK);
    EXPECT_EQ(readfile(dir.path / "game.prg"), "the new game, longer");
    EXPECT_EQ(hostnames(dir.path), (std::vector<std::string>{"game.prg", "tamarind.log"}));
    EXPECT_EQ(fs::status(dir.path / "game.prg").permissions() & fs::perms::all, fs::perms(0644));
    std::vector<uint8_t> loaded;
    EXPECT_EQ(peer::loadfile(r, "GAME", loaded), "");
    EXPECT_EQ(std::string(loaded.begin(), loaded.end()), "the new game, longer");
    EXPECT_EQ(s.stop(), 0);
}

// A new file is listed as not closed under its C64 name until the close, with every
// acknowledged byte; it is loaded by nobody, saved over by nobody, scratched by nobody
// while it is written, and the close makes it the ordinary file.
TEST(saves, newfileisunclosedtilltheclose) {
    tempdir dir;
    server s(dir.path, 204);
    auto r = s.requester();
    uint8_t reply = 0;
    ASSERT_EQ(r.open(1, "NEW", reply), outcome::ok);
    ASSERT_EQ(reply, 4);
    std::vector<uint8_t> data = testsupport::pattern(1000);
    size_t acked = 0;
    ASSERT_EQ(peer::writeblocks(r, 1, data, 250, acked), outcome::ok);

    EXPECT_EQ(readfile(dir.path / "new,prg.unclosed"), std::string(data.begin(), data.end()));
    EXPECT_FALSE(fs::exists(dir.path / "new,prg"));
    EXPECT_EQ(linesof(r, "NEW"), (std::vector<std::string>{"4    \"NEW\"             *PRG  "}));
    EXPECT_EQ(r.open(0, "NEW", reply), outcome::ok);
    EXPECT_EQ(reply, 6);
    EXPECT_EQ(status(r), WRITEFILEOPEN);
    EXPECT_EQ(r.open(2, "NEW,P,W", reply), outcome::ok);
    EXPECT_EQ(reply, 6);
    EXPECT_EQ(status(r), EXISTS) << "a second save of the name";
    EXPECT_EQ(r.open(2, "@:NEW,P,W", reply), outcome::ok);
    EXPECT_EQ(reply, 6);
    EXPECT_EQ(status(r), EXISTS) << "an @: of a file not closed";
    EXPECT_EQ(opencommand(r, "S:NEW"), WRITEFILEOPEN);

    ASSERT_EQ(r.close(1), outcome::ok);
    EXPECT_EQ(status(r), OK);
    EXPECT_EQ(readfile(dir.path / "new,prg"), std::string(data.begin(), data.end()));
    EXPECT_FALSE(fs::exists(dir.path / "new,prg.unclosed"));
    EXPECT_EQ(linesof(r, "NEW"), (std::vector<std::string>{"4    \"NEW\"              PRG  "}));
    EXPECT_EQ(s.stop(), 0);
}

// A file left not closed (the server killed in a save) lists as such, answers a load with
// 60 and is scratched as any file; one under --allprg carries no type in its host name.
TEST(saves, aleftoverunclosedfile) {
    tempdir dir;
    writefile(dir.path / "old,prg.unclosed", std::string(300, 'x'));
    writefile(dir.path / "plain.unclosed", "y");
    server s(dir.path, 208);
    auto r = s.requester();
    EXPECT_EQ(linesof(r, "OLD"), (std::vector<std::string>{"2    \"OLD\"             *PRG  "}));
    EXPECT_EQ(linesof(r, "PLAIN"), (std::vector<std::string>{"1    \"PLAIN\"           *     "}));
    uint8_t reply = 0;
    EXPECT_EQ(r.open(0, "OLD", reply), outcome::ok);
    EXPECT_EQ(reply, 6);
    EXPECT_EQ(status(r), WRITEFILEOPEN);
    EXPECT_EQ(opencommand(r, "S:OLD"), OK);
    EXPECT_FALSE(fs::exists(dir.path / "old,prg.unclosed"));
    EXPECT_EQ(s.stop(), 0);

    server relaxed(dir.path, 208, {"-i", "127.0.0.1", "-P"});
    auto q = relaxed.requester();
    EXPECT_EQ(linesof(q, "PLAIN"), (std::vector<std::string>{"1    \"PLAIN\"           *PRG  "}));
    EXPECT_EQ(relaxed.stop(), 0);
}

// A C64 reset in the middle of a save opens the channel again without closing it: that is
// no close, so the save is not completed. A new host file stays not closed with the bytes
// acknowledged, an @: leaves the old file, and a disk image keeps no trace of the save.
TEST(saves, achannelopenedagainisnoclose) {
    struct reopencase {
        const char *what;
        bool image;       // inside a D64 that cc1541 made
        std::string save; // the name the interrupted save opened
        std::string old;  // the old file's data ("" for none)
    } cases[] = {
        {"a new host file", false, "GAME", ""},
        {"an @: of a host file", false, "@:GAME", "the old game"},
        {"a new file in an image", true, "GAME", ""},
    };
    for (const reopencase &c : cases) {
        SCOPED_TRACE(c.what);
        tempdir dir;
        if (!c.old.empty()) writefile(dir.path / "game.prg", c.old);
        if (c.image) {
            ASSERT_EQ(testsupport::runquiet("cc1541", {"-q", "-n", "work", "disk.d64"},
                                            dir.path.string()),
                      0);
        }
        const std::string before = c.image ? readfile(dir.path / "disk.d64") : "";
        server s(dir.path, 228);
        auto r = s.requester();
        if (c.image) {
            EXPECT_EQ(opencommand(r, "CD:DISK"), OK);
        }
        uint8_t reply = 0;
        ASSERT_EQ(r.open(1, c.save, reply), outcome::ok);
        ASSERT_EQ(reply, 4);
        ASSERT_EQ(r.write(1, bytesof("half a ga")), outcome::ok);
        // The next save opens channel 1 again.
        EXPECT_EQ(peer::savefile(r, "OTHER", bytesof("other")), "");
        if (c.image) {
            EXPECT_EQ(linesof(r, "GAME"), std::vector<std::string>{});
            EXPECT_EQ(linesof(r, "OTHER").size(), 1u);
        } else if (c.old.empty()) {
            EXPECT_EQ(linesof(r, "GAME"),
                      (std::vector<std::string>{"1    \"GAME\"            *PRG  "}));
            EXPECT_EQ(readfile(dir.path / "game,prg.unclosed"), "half a ga");
            EXPECT_FALSE(fs::exists(dir.path / "game,prg"));
        } else {
            EXPECT_EQ(readfile(dir.path / "game.prg"), c.old);
            EXPECT_EQ(hostnames(dir.path),
                      (std::vector<std::string>{"game.prg", "other,prg", "tamarind.log"}));
        }
        EXPECT_EQ(s.stop(), 0);
        EXPECT_NE(readfile(s.logpath())
                      .find("Channel 1 was not closed: its save is left "
                            "unclosed.\n"),
                  std::string::npos);
        if (c.image) {
            EXPECT_NE(readfile(dir.path / "disk.d64"), before) << "OTHER went in";
            auto check = testsupport::checkbam("d64", (dir.path / "disk.d64").string());
            EXPECT_EQ(check.fault, "");
            EXPECT_EQ(check.files, 1) << "OTHER alone";
        }
    }
}

// Replacing a PC64 file keeps it one: the same host name, its 26-byte header with the C64
// name, and the new data behind it, for each of its types.
TEST(saves, replacekeepsapc64file) {
    struct pc64case {
        std::string host, c64, save;
    };
    const pc64case cases[] = {
        {"hello.p00", "HELLO", "@:HELLO"},
        {"note.s00", "NOTE", "@:NOTE,S"},
        {"tool.u01", "TOOL", "@:TOOL,U"},
    };
    tempdir dir;
    std::string header[3];
    for (int i = 0; i < 3; i++) {
        const pc64case &c = cases[i];
        header[i] = std::string("C64File\0", 8) + c.c64 + std::string(16 - c.c64.size(), '\0') +
                    std::string(2, '\0');
        writefile(dir.path / c.host, header[i] + "HELLO WORLD");
    }
    server s(dir.path, 212);
    auto r = s.requester();
    for (int i = 0; i < 3; i++) {
        const pc64case &c = cases[i];
        SCOPED_TRACE(c.host);
        EXPECT_EQ(peer::savefile(r, c.save, bytesof("NEW DATA")), "");
        EXPECT_EQ(readfile(dir.path / c.host), header[i] + "NEW DATA");
        std::vector<uint8_t> loaded;
        std::string name = c.save.substr(2);
        EXPECT_EQ(peer::loadfile(r, name, loaded), "");
        EXPECT_EQ(std::string(loaded.begin(), loaded.end()), "NEW DATA");
    }
    EXPECT_EQ(linesof(r, "HELLO"), (std::vector<std::string>{"1    \"HELLO\"            PRG  "}));
    EXPECT_EQ(hostnames(dir.path),
              (std::vector<std::string>{"hello.p00", "note.s00", "tamarind.log", "tool.u01"}));
    EXPECT_EQ(s.stop(), 0);
}

// The server stopped at any point of an @: (its close included): afterwards the file is
// the old version or the new one, whole, never a mixture nor a part. SIGKILL leaves at
// most the replacement's own hidden file beside it, which no listing shows; SIGTERM
// leaves nothing of a save the C64 had not closed. The seed is printed for a repeat.
TEST(saves, stopsatrandompointsofareplace) {
    testsupport::randomstops stops(std::chrono::microseconds(40000));
    const std::vector<uint8_t> before = testsupport::pattern(30000);
    std::vector<uint8_t> after = testsupport::pattern(255 * 300 + 7);
    std::reverse(after.begin(), after.end());
    const std::string oldfile(before.begin(), before.end()), newfile(after.begin(), after.end());
    int olds = 0, news = 0;
    stops.run(16, [&](int round) {
        int sig = round % 2 ? SIGTERM : SIGKILL;
        SCOPED_TRACE(sig == SIGKILL ? "SIGKILL" : "SIGTERM");
        tempdir dir;
        writefile(dir.path / "long.prg", oldfile);
        server s(dir.path, 216);
        auto r = s.requester();
        r.settimeout(100, 1);
        int stopped = stops.during([&] { peer::savefile(r, "@:LONG", after, 255); },
                                   [&] { return s.stop(sig); });
        EXPECT_EQ(stopped, sig == SIGKILL ? 128 + SIGKILL : 0);
        std::string file = readfile(dir.path / "long.prg");
        EXPECT_TRUE(file == oldfile || file == newfile) << file.size() << " bytes";
        olds += file == oldfile;
        news += file == newfile;
        std::vector<std::string> names = hostnames(dir.path);
        if (sig == SIGTERM) {
            EXPECT_EQ(names, (std::vector<std::string>{"long.prg", "tamarind.log"}));
            return;
        }
        server again(dir.path, 216);
        auto q = again.requester();
        EXPECT_EQ(recordnames(q).size(), 4u) << ". .. LONG TAMARIND";
        EXPECT_EQ(linesof(q, "LONG").size(), 1u);
        EXPECT_EQ(again.stop(), 0);
    });
    std::cout << olds << " rounds ended with the old file, " << news << " with the new\n";
}

// Under --allprg a C64 name keeps its dots: a name whose host file would say "not closed"
// or "replacement" is refused (33), since the file saved would never list or load as such.
TEST(saves, allprgnamesthatwouldnotbethefile) {
    tempdir dir;
    server s(dir.path, 240, {"-i", "127.0.0.1", "-P"});
    auto r = s.requester();
    for (const char *name : {"X.UNCLOSED", ".X.REPLACING", "@:Y.UNCLOSED"}) {
        SCOPED_TRACE(name);
        uint8_t reply = 0;
        ASSERT_EQ(r.open(1, name, reply), outcome::ok);
        EXPECT_EQ(reply, 6);
        EXPECT_EQ(status(r), "33, SYNTAX ERROR,000,000,000,000");
        r.close(1);
    }
    EXPECT_EQ(hostnames(dir.path), (std::vector<std::string>{"tamarind.log"}));
    EXPECT_EQ(peer::savefile(r, "X.UNCLOSEDX", bytesof("data")), "") << "a name that only looks so";
    std::vector<uint8_t> loaded;
    EXPECT_EQ(peer::loadfile(r, "X.UNCLOSEDX", loaded), "");
    EXPECT_EQ(s.stop(), 0);
}

// An @: inside a disk image: until its close the old file is loaded by nobody and
// scratched by nobody (60), in this image; the close makes the new data the file.
TEST(saves, replaceinanimageisopentonothingelse) {
    tempdir dir;
    for (const char *image : {"disk.d64", "other.d64"})
        ASSERT_EQ(testsupport::runquiet("cc1541", {"-q", "-n", "work", image}, dir.path.string()),
                  0);
    server s(dir.path, 240);
    auto r = s.requester();
    EXPECT_EQ(opencommand(r, "CD:OTHER"), OK);
    EXPECT_EQ(peer::savefile(r, "GAME", bytesof("other game")), "");
    EXPECT_EQ(opencommand(r, "CD_"), OK);
    EXPECT_EQ(opencommand(r, "CD:DISK"), OK);
    EXPECT_EQ(peer::savefile(r, "GAME", bytesof("the old game")), "");
    EXPECT_EQ(peer::savefile(r, "SPARE", bytesof("spare")), "");
    uint8_t reply = 0;
    ASSERT_EQ(r.open(1, "@:GAME", reply), outcome::ok);
    ASSERT_EQ(reply, 4);
    ASSERT_EQ(r.write(1, bytesof("the new game")), outcome::ok);

    EXPECT_EQ(r.open(0, "GAME", reply), outcome::ok);
    EXPECT_EQ(reply, 6);
    EXPECT_EQ(status(r), WRITEFILEOPEN) << "a load of the file being replaced";
    EXPECT_EQ(r.open(0, "G*", reply), outcome::ok);
    EXPECT_EQ(reply, 6) << "nor by a pattern";
    EXPECT_EQ(status(r), WRITEFILEOPEN);
    EXPECT_EQ(opencommand(r, "S:GAME"), WRITEFILEOPEN);
    EXPECT_EQ(opencommand(r, "S:*"), WRITEFILEOPEN) << "nothing goes";
    EXPECT_EQ(linesof(r, "SPARE").size(), 1u);
    EXPECT_EQ(opencommand(r, "S:SPARE"), "01, FILES SCRATCHED,001,000,000,000");
    EXPECT_EQ(opencommand(r, "CD_"), OK);
    EXPECT_EQ(opencommand(r, "CD:OTHER"), OK);
    std::vector<uint8_t> loaded;
    EXPECT_EQ(peer::loadfile(r, "GAME", loaded), "") << "another image's GAME";
    EXPECT_EQ(std::string(loaded.begin(), loaded.end()), "other game");
    EXPECT_EQ(opencommand(r, "CD_"), OK);
    EXPECT_EQ(opencommand(r, "CD:DISK"), OK);

    ASSERT_EQ(r.close(1), outcome::ok);
    EXPECT_EQ(status(r), OK);
    EXPECT_EQ(peer::loadfile(r, "GAME", loaded), "");
    EXPECT_EQ(std::string(loaded.begin(), loaded.end()), "the new game");
    EXPECT_EQ(opencommand(r, "S:GAME"), "01, FILES SCRATCHED,001,000,000,000");
    EXPECT_EQ(s.stop(), 0);
    auto check = testsupport::checkbam("d64", (dir.path / "disk.d64").string());
    EXPECT_EQ(check.fault, "");
    EXPECT_EQ(check.files, 0);
}

// The hidden replacement that a server killed in an @: may leave is no content: RD of a
// directory that lists empty removes it with the directory, and anything else keeps both.
TEST(saves, aleftoverreplacementisnocontent) {
    tempdir dir;
    fs::create_directories(dir.path / "empty");
    writefile(dir.path / "empty" / ".game.prg.replacing", "half a new game");
    fs::create_directories(dir.path / "kept");
    writefile(dir.path / "kept" / ".game.prg.replacing", "half a new game");
    writefile(dir.path / "kept" / ".profile", "a file of the PC's own");
    server s(dir.path, 220);
    auto r = s.requester();
    EXPECT_EQ(opencommand(r, "RD:EMPTY"), OK);
    EXPECT_FALSE(fs::exists(dir.path / "empty"));
    EXPECT_EQ(opencommand(r, "RD:KEPT"), "01, FILES SCRATCHED,000,000,000,000");
    EXPECT_EQ(readfile(dir.path / "kept" / ".game.prg.replacing"), "half a new game");
    EXPECT_EQ(readfile(dir.path / "kept" / ".profile"), "a file of the PC's own");
    EXPECT_EQ(s.stop(), 0);
}

} // namespace
