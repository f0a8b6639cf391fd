// PETSCII tables, file-name argument parsing, wildcards and the host-name rule.
#include "drive/names.h"
#include "drive/petscii.h"
#include "runtime/settings.h"
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

TEST(petscii, tablesandroundtrip) {
    EXPECT_EQ(topetscii['A'], 0xC1);
    EXPECT_EQ(topetscii['['], 0xDB);
    EXPECT_EQ(topetscii['_'], 0xA4);
    EXPECT_EQ(topetscii['a'], 0x41);
    EXPECT_EQ(topetscii['{'], 0x5B);
    EXPECT_EQ(topetscii['@'], '@');
    EXPECT_EQ(c64toascii[0x41], 'a');
    EXPECT_EQ(c64toascii[0x5F], 0x5F); // left arrow arrives as the host underscore
    EXPECT_EQ(c64toascii[0x61], 'A');
    EXPECT_EQ(c64toascii[0xA4], '_');
    EXPECT_EQ(c64toascii[0xDA], 'Z');
    for (int b = 0; b < 256; b++) {
        // A PETSCII code decodes to one host byte only. 0xC1 to 0xDB decode to the capitals and
        // "[", and 0xA4 to the underscore, so host bytes with those same values cannot come back
        // as themselves.
        bool lossy = b == 0xA4 || (b >= 0xC1 && b <= 0xDB);
        if (!lossy) {
            EXPECT_EQ(c64toascii[topetscii[b]], b) << b;
        }
    }
}

TEST(convertfilename, examples) {
    // A ":" before the separator restarts the name, so "A:B:FILE" leaves FILE, while one behind it
    // is ignored. Known single letters become full types; other types are kept and cut to three
    // characters. The third field gives only its first letter, and a fourth is dropped.
    struct {
        const char *text;
        char separator;
        const char *name, *type;
        char extra;
    } cases[] = {
        {"FILE,S,W", ',', "FILE", "SEQ", 'W'},
        {"FILE,,A", ',', "FILE", "", 'A'},
        {"A:B:FILE,P", ',', "FILE", "PRG", 0},
        {"FILE,PRG,R,X", ',', "FILE", "PRG", 'R'},
        {"*=P", '=', "*", "PRG", 0},
        {"GAMES/:X", '/', "GAMES", "", 0},
        {"ABCDEFGHIJKLMNOPQRSTUV,P", ',', "ABCDEFGHIJKLMNOP", "PRG", 0},
        {"F,B", ',', "F", "DIR", 0},
        {"F,J", ',', "F", "LNK", 0},
        {"F,U", ',', "F", "USR", 0},
        {"F,X", ',', "F", "X", 0},
        {"F,SQ", ',', "F", "SQ", 0},
        {"F,ABCDE", ',', "F", "ABC", 0},
        {"", ',', "", "", 0},
    };
    for (auto &c : cases) {
        // The outputs start with values that no row expects, so one left unwritten is noticed. The
        // name buffer holds 16 characters and the terminator.
        char name[17], type[4], extra = 'z';
        uint8_t state = 9;
        convertfilename(c.text, c.separator, &state, name, type, &extra);
        EXPECT_STREQ(name, c.name) << c.text;
        EXPECT_STREQ(type, c.type) << c.text;
        EXPECT_EQ(extra, c.extra) << c.text;
        EXPECT_LE(state, 3);
    }
}

TEST(convertfilename, parsesinplace) {
    char text[] = "0:SOMEFILE,S,W";
    char type[4], extra;
    uint8_t state;
    // The name may be written over its own source: SOMEFILE is read from index 2 and stored from
    // index 0, so writing stays behind reading.
    convertfilename(text, ',', &state, text, type, &extra);
    EXPECT_STREQ(text, "SOMEFILE");
    EXPECT_STREQ(type, "SEQ");
    EXPECT_EQ(extra, 'W');
    EXPECT_EQ(state, 3);
}

TEST(matchname, wildcards) {
    // The pattern comes first in each row, while matchname takes the name first. "A**" does not
    // match "A": only a star at the very end may stand for nothing once the name has run out.
    struct {
        const char *pattern, *name;
        int result;
    } cases[] = {
        {"*", "ANY", 1},
        {"*", "", 1},
        {"", "", 1},
        {"", "A", 0},
        {"A*", "A", 1},
        {"A*", "AB", 1},
        {"A**", "AB", 1},
        {"A**", "A", 0},
        {"*B", "AB", 1},
        {"*B", "B", 1},
        {"*B", "BA", 0},
        {"?", "", 0},
        {"A?B", "AXB", 1},
        {"A?B", "AB", 0},
        {"A*C*E", "ABCDE", 1},
        {"A*C*E", "ACEX", 0},
        {"GAME", "game", 0},
        {"AB", "A*", 0},
        {"A*", "A*", 1},
        {"****************", "ABCDEFGHIJKLMNOP", 1},
        // A "*" facing a "*" in the name is taken as that byte, never as a wildcard.
        {"*B", "*AB", 0},
        {"*B", "X*AB", 1},
        {"*?", "*", 0},
        {"*?", "A*", 1},
        // Patterns that cost a backtracking matcher time exponential in their stars.
        {"***************B", "AAAAAAAAAAAAAAAA", 0},
        {"***************B", "AAAAAAAAAAAAAAAB", 1},
        {"*A*A*A*A*A*A*A*B", "AAAAAAAAAAAAAAAA", 0},
        {"*A*A*A*A*A*A*A*A", "AAAAAAAAAAAAAAAA", 1},
        {"?*?*?*?*?*?*?*?*", "ABCDEFGHIJKLMNOP", 1},
        {"?*?*?*?*?*?*?*??", "ABCDEFG", 0},
    };
    for (auto &c : cases)
        EXPECT_EQ(matchname(c.name, c.pattern), c.result) << c.pattern << " / " << c.name;
}

TEST(matchname, longpathologicaltexts) {
    // Longer than any C64 name: the fuzz target hands over whole request texts.
    std::string name(250, 'A'), pattern;
    // The name has enough letters for all 120 pairs, so the result hangs on the last one. A
    // matcher that retries every star would not finish in reasonable time.
    for (int i = 0; i < 120; i++) pattern += "*A";
    EXPECT_EQ(matchname(name.c_str(), (pattern + "*B").c_str()), 0);
    EXPECT_EQ(matchname(name.c_str(), (pattern + "*A").c_str()), 1);
    EXPECT_EQ(matchname((name + "B").c_str(), (pattern + "*B").c_str()), 1);
    EXPECT_EQ(matchname(name.c_str(), std::string(250, '*').append("B").c_str()), 0);
}

// The matcher as the drive first had it: plain backtracking, exponential in the stars.
static int backtrackingmatch(const char *name, const char *pattern) {
    for (;;) {
        // Equal bytes are tested before the star, so a star facing a star is used up as a plain
        // byte: "*B" against "*AB" then compares B with A and fails.
        if (*name == *pattern || (*pattern == '?' && *name)) {
            // Equal at a zero byte means that both texts ended together, which is a match.
            if (!*name) return 1;
            name++;
            pattern++;
            continue;
        }
        if (*pattern != '*') return 0;
        pattern++;
        // A star at the end takes whatever is left, even nothing.
        if (!*pattern) return 1;
        // Tries the rest of the pattern at each remaining byte. With the name used up nothing is
        // tried, so "A**" fails on "A".
        for (; *name; name++)
            if (backtrackingmatch(name, pattern)) return 1;
        return 0;
    }
}

TEST(matchname, sameresultsasbacktracking) {
    // Every name and pattern of up to five bytes over two letters and both wildcards.
    std::vector<std::string> texts{""};
    // Grows the list while walking it: each text shorter than five bytes adds four longer ones.
    // The shorter ones come first, so the walk stops at the first text of five. That makes 1365
    // texts and about 1.86 million pairs.
    for (size_t i = 0; i < texts.size() && texts[i].size() < 5; i++)
        for (char c : {'A', 'B', '*', '?'}) texts.push_back(texts[i] + c);
    int differ = 0;
    for (auto &name : texts)
        for (auto &pattern : texts)
            if (matchname(name.c_str(), pattern.c_str()) !=
                backtrackingmatch(name.c_str(), pattern.c_str())) {
                ADD_FAILURE() << pattern << " / " << name;
                // Ten differences are enough to show a pattern; a broken matcher could otherwise
                // print a great many.
                if (++differ == 10) return;
            }
}

TEST(hostname, examples) {
    // The host name is the name, a comma and the type. With allprg set, PRG is left off but SEQ
    // stays. A null type gives the name alone. Shifted letters become capitals: 0xC7 is "G" and
    // 0xD0 is "P".
    struct {
        const char *name, *type;
        int allprg;
        const char *host;
    } cases[] = {
        {"NEWFILE", "PRG", 0, "newfile,prg"},     {"NEWFILE", "PRG", 1, "newfile"},
        {"NEWFILE", "SEQ", 0, "newfile,seq"},     {"NEWFILE", "SEQ", 1, "newfile,seq"},
        {"NEWDIR", nullptr, 0, "newdir"},         {"NEWDIR", nullptr, 1, "newdir"},
        {"\xC7\x41\xA4", "\xD0RG", 0, "Ga_,Prg"},
    };
    for (auto &c : cases) {
        relaxfiletypes = c.allprg;
        char out[64];
        EXPECT_EQ(hostname(c.name, c.type, out, sizeof out), 1);
        EXPECT_STREQ(out, c.host) << c.name;
    }
    relaxfiletypes = 0;
    // "newfile,prg" has 11 characters and needs one more byte for the terminator. A name that does
    // not fit is refused whole and leaves an empty string, not a shortened name.
    char small[11];
    EXPECT_EQ(hostname("NEWFILE", "PRG", small, sizeof small), 0); // needs 12 bytes
    EXPECT_STREQ(small, "");
}
