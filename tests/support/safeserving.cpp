// The safe-serving checks shared by the byte-stream and the datagram tests.
#include "tests/support/safeserving.h"
#include "peer/tasks.h"
#include "tests/support/support.h"

#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace fs = std::filesystem;

namespace testsupport {

namespace {

const std::string OK = "00, OK,000,000,000,000";
const std::string PROTECTED = "26, WRITE PROTECT ON,000,000,000,000";

std::vector<uint8_t> bytesof(const std::string &text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Opens channel with name and closes it again; the reply byte, or -1 without an answer.
int openclose(peer::requester &r, uint8_t channel, const std::string &name) {
    uint8_t reply = 0;
    if (r.open(channel, name, reply) != peer::outcome::ok) return -1;
    r.close(channel);
    return reply;
}

} // namespace

std::string laststatus(peer::requester &r) {
    std::string error = peer::sendcommand(r, "");
    if (!error.empty()) return "error: " + error;
    std::string text;
    error = peer::readstatus(r, text);
    return error.empty() ? text : "error: " + error;
}

void servedtrees::make() const {
    fs::create_directories(served / "sub");
    fs::create_directories(served / "empty");
    writefile(served / "game.prg", std::string(300, 'g'));
    writefile(served / "data,seq", std::string("sequential"));
    writefile(served / "sub" / "inner.prg", std::string(20, 'i'));
    fs::create_directories(outside / "private");
    fs::create_directories(outside / "gone");
    writefile(outside / "secret.prg", std::string("secret"));
    writefile(outside / "private" / "deep.prg", std::string("deep"));
}

std::string servedtrees::snapshot() const {
    return "served:\n" + treesnapshot(served) + "outside:\n" + treesnapshot(outside);
}

void readonlychecks(peer::requester &r, const servedtrees &trees) {
    const std::string before = trees.snapshot();
    ASSERT_NE(before.find("\ngame.prg "), std::string::npos) << before;
    ASSERT_NE(before.find("\nsecret.prg "), std::string::npos) << before;
    const std::vector<uint8_t> data = bytesof("new bytes");
    struct change {
        const char *what;
        std::function<void()> run;
    };
    const change changes[] = {
        {"save of a new file", [&] { peer::savefile(r, "NEW", data); }},
        {"save over a file without @", [&] { peer::savefile(r, "GAME", data); }},
        {"@: replace", [&] { peer::savefile(r, "@:GAME", data); }},
        {"@0: replace of a pattern", [&] { peer::savefile(r, "@0:G*", data); }},
        {"write-open of a channel", [&] { openclose(r, 2, "DATA,S,W"); }},
        {"write-open of a new name", [&] { openclose(r, 3, "NOTES,S,W"); }},
        {"scratch", [&] { peer::sendcommand(r, "S:GAME"); }},
        {"scratch of nothing", [&] { peer::sendcommand(r, "S:NOSUCH"); }},
        {"scratch by write", [&] {
             peer::sendcommand(r, "");
             peer::writecommand(r, "S0:DATA=S");
         }},
        {"make directory", [&] { peer::sendcommand(r, "MD:NEWDIR"); }},
        {"make directory that exists", [&] { peer::sendcommand(r, "MD:SUB"); }},
        {"remove directory", [&] { peer::sendcommand(r, "RD:EMPTY"); }},
        {"scratch inside a directory", [&] { peer::sendcommand(r, "S/SUB/:INNER"); }},
    };
    for (const change &c : changes) {
        c.run();
        EXPECT_EQ(laststatus(r), PROTECTED) << c.what;
        EXPECT_EQ(trees.snapshot(), before) << c.what << " changed the tree";
    }

    // Reads, listings and moves through the tree as usual.
    std::vector<uint8_t> got;
    EXPECT_EQ(peer::loadfile(r, "GAME", got), "");
    EXPECT_EQ(got, bytesof(std::string(300, 'g')));
    EXPECT_EQ(laststatus(r), OK);
    peer::listing l;
    EXPECT_EQ(peer::listdirectory(r, "$", l), "");
    EXPECT_EQ(openclose(r, 2, "DATA,S,R"), 0);
    EXPECT_EQ(peer::sendcommand(r, "CD:SUB"), "");
    EXPECT_EQ(laststatus(r), OK);
    EXPECT_EQ(peer::loadfile(r, "INNER", got), "");
    EXPECT_EQ(peer::sendcommand(r, "CD\x5F"), "");
    EXPECT_EQ(laststatus(r), OK);
    EXPECT_EQ(peer::sendcommand(r, "I"), "");
    EXPECT_EQ(laststatus(r), OK);
    EXPECT_EQ(trees.snapshot(), before);
}

} // namespace testsupport
