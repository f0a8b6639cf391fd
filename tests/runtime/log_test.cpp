// How a name is shown in the log: printable bytes as they are, every other one as \xNN.
#include "runtime/log.h"

#include <gtest/gtest.h>
#include <string>

TEST(logtext, escapesallbutprintablebytes) {
    const struct {
        std::string text, shown;
    } cases[] = {
        {"game.prg", "game.prg"},
        {" ~", " ~"},
        // A backslash stays: it is the separator of every Windows host path in the log.
        {"\\games\\x07", "\\games\\x07"},
        {std::string("a\0b", 3), "a"},
        {"\x01\x1F\x7F\x80\xFF", "\\x01\\x1F\\x7F\\x80\\xFF"},
        {"\r\n\t", "\\x0D\\x0A\\x09"},
    };
    for (auto &c : cases) EXPECT_EQ(logtext(c.text.c_str()).shown, c.shown) << c.shown;
}

TEST(logtext, alongtextisshownuptoitslimit) {
    std::string text(LOGTEXT_MAX + 10, '\x1B');
    std::string shown = logtext(text.c_str()).shown;
    EXPECT_EQ(shown.size(), 4u * LOGTEXT_MAX);
    EXPECT_EQ(shown.substr(0, 8), "\\x1B\\x1B");
}
