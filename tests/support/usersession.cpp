// A C64 user's whole session with a drive, through the stand-in's tasks.
#include "tests/support/usersession.h"

#include "peer/tasks.h"
#include "tests/support/support.h"
#include "tests/support/texts.h"

#include <gtest/gtest.h>

#include <string>

namespace testsupport {

namespace fs = std::filesystem;

void usersession(peer::requester &r, const fs::path &workdir, const std::vector<uint8_t> &game) {
    std::string text;
    ASSERT_EQ(peer::sendcommand(r, ""), "");
    ASSERT_EQ(peer::readstatus(r, text), "");
    EXPECT_EQ(text, testtexts::IDENTIFY);
    r.close(15);

    // Every byte value, in an order other than the loaded file's.
    std::vector<uint8_t> saved(2000);
    for (size_t i = 0; i < saved.size(); i++) saved[i] = (uint8_t)(255 - i % 256 + i / 256);
    ASSERT_EQ(peer::savefile(r, "HELLO", saved), "");

    std::vector<uint8_t> loaded;
    ASSERT_EQ(peer::loadfile(r, "GAME", loaded), "");
    EXPECT_TRUE(loaded == game) << loaded.size() << " bytes loaded";
    ASSERT_EQ(peer::loadfile(r, "HELLO", loaded, 300), "");
    EXPECT_TRUE(loaded == saved);
    // The close's acknowledgement may come before the file is closed; after a later
    // request it is.
    EXPECT_TRUE(testsupport::readfile(workdir / "hello,prg") ==
                std::string(saved.begin(), saved.end()));

    peer::listing list;
    ASSERT_EQ(peer::listdirectory(r, "$", list), "");
    std::string lines;
    for (auto &l : list.lines) lines += l + "\n";
    EXPECT_NE(lines.find("\"GAME\""), std::string::npos) << lines;
    EXPECT_NE(lines.find("\"HELLO\""), std::string::npos) << lines;

    ASSERT_EQ(peer::sendcommand(r, "S:HELLO"), "");
    ASSERT_EQ(peer::readstatus(r, text), "");
    EXPECT_EQ(text.substr(0, 3), "00,") << text;
    r.close(15);
    size_t left = 0;
    for (auto &e : fs::directory_iterator(workdir))
        left += e.path().filename() != "game.prg" && e.path().filename() != "tamarind.log";
    EXPECT_EQ(left, 0u);
}

void servenextandstop(serverprocess &s, peer::requester &r, std::string &log) {
    std::string text;
    ASSERT_EQ(peer::sendcommand(r, ""), "");
    ASSERT_EQ(peer::readstatus(r, text), "");
    r.close(15);
    ASSERT_EQ(s.stop(), 0);
    log = s.log();
}

} // namespace testsupport
