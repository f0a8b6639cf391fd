// DOS commands on channel 15 against a real directory tree, with their status and log.
#include "drive/commands.h"
#include "drive/status.h"
#include "tests/drive/testtree.h"
#include "tests/support/texts.h"
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// The expected statuses are compared whole, carriage return included, so a wrong number field or a
// missing ending fails as well as a wrong message.
const std::string OK = "00, OK,000,000,000,000\r";
const std::string SCRATCHED = "01, FILES SCRATCHED,000,000,000,000\r";
const std::string EXISTS = "63, FILE EXISTS,000,000,000,000\r";
const std::string NOPATH = "39, PATH NOT FOUND,000,000,000,000\r";
const std::string UNKNOWN = "31, UNKNOWN COMMAND,000,000,000,000\r";
// The version is joined in by literal concatenation, which works only while the macro is a string
// literal.
const std::string IDENTIFY = "73, TAMARIN " TAMARIND_VERSION " FERLIN,000,000,000,000\r";

// Several codes share the one message, so only the number tells them apart: syntax(33) gives "33,
// SYNTAX ERROR,000,000,000,000" and a carriage return.
std::string syntax(int code) {
    return std::to_string(code) + ", SYNTAX ERROR,000,000,000,000\r";
}

// Members are built in this order and destroyed in reverse. The tree must come first, because the
// working directory and the log capture are both made from it and must be gone before it is.
struct doscommands : ::testing::Test {
    testtree d;
    inside in{d.path};
    capturelog log{d};
    size_t logseen = 0;

    // Runs one command and returns the drive status it leaves.
    std::string run(const std::string &command) {
        // The command is copied into a writable, zero-filled buffer, so it is terminated as long
        // as it is shorter than 256 bytes. The zeros count for "C\xD0" too: with no partition byte
        // sent, partition 0 is logged.
        char text[256] = {};
        EXPECT_LT(command.size(), sizeof text);
        memcpy(text, command.data(), command.size());
        commandchannel(text);
        return drivestatus();
    }
    // The log written since the last call.
    std::string newlog() {
        // Remembers how much of the log has been handed out. A bare call therefore discards what
        // earlier commands wrote, and a skipped call leaves their lines for the next one.
        std::string all = log.text();
        std::string fresh = all.substr(logseen);
        logseen = all.size();
        return fresh;
    }
    std::string cwd() { return std::filesystem::current_path().string(); }
};

} // namespace

TEST_F(doscommands, changedirectory) {
    d.dir("games");
    std::string root = cwd();
    EXPECT_EQ(run("CD:GAMES"), OK);
    EXPECT_EQ(cwd(), root + "/games");
    EXPECT_EQ(newlog(), "Chdir to \"games/\".\n");
    // The parent has a form of its own, logged without the "to" and the full stop of a named
    // change.
    EXPECT_EQ(run("CD_"), OK);
    EXPECT_EQ(cwd(), root);
    EXPECT_EQ(newlog(), "Chdir \"..\"\n");
    EXPECT_EQ(run("CD/GAMES"), OK);
    EXPECT_EQ(cwd(), root + "/games");
    EXPECT_EQ(run("CD:.."), OK);
    EXPECT_EQ(cwd(), root);
    newlog();

    EXPECT_EQ(run("CD:NOSUCH"), NOPATH);
    EXPECT_EQ(newlog(), "No such directory called \"nosuch/\".\n");
    // An empty name is a failed lookup and not a silent success that stays where it is.
    EXPECT_EQ(run("CD:"), NOPATH);
    EXPECT_EQ(newlog(), "No such directory called \"\".\n");
    EXPECT_EQ(cwd(), root);
    for (const char *unknown : {"CD", "CD1:GAMES"}) {
        EXPECT_EQ(run(unknown), UNKNOWN) << unknown;
        EXPECT_EQ(cwd(), root);
    }
    // Neither form above got as far as a lookup, so both together leave no log line.
    EXPECT_EQ(newlog(), "");
}

TEST_F(doscommands, rootanditsparent) {
    EXPECT_EQ(run("CD//"), OK);
    EXPECT_EQ(cwd(), "/");
    EXPECT_EQ(newlog(), "Chdir to \"/\".\n");
    EXPECT_EQ(run("CD_"), OK); // the parent of the root is the root
    EXPECT_EQ(cwd(), "/");
}

TEST_F(doscommands, makedirectory) {
    d.dir("games");
    d.file("file");
    EXPECT_EQ(run("MD:NEW"), OK);
    EXPECT_TRUE(std::filesystem::is_directory(d.at("new")));
    EXPECT_EQ(newlog(), "Mkdir \"new\".\n");
    EXPECT_EQ(run("MD:NEW"), EXISTS);
    EXPECT_EQ(run("MD1:N*W"), EXISTS); // the new name is a pattern over existing directories
    newlog();
    // No existing directory matches, so the wildcard would end up in the new name, which is
    // refused with 33. The log line appears all the same.
    EXPECT_EQ(run("MD:X*Y"), syntax(33));
    EXPECT_FALSE(d.exists("x*y"));
    EXPECT_EQ(newlog(), "Mkdir \"x*y\".\n");
    EXPECT_EQ(run("MD:FILE"), EXISTS); // the host refuses: a file of that name
    // The part after the comma is dropped: the directory is "sub", not "sub,x".
    EXPECT_EQ(run("MD:GAMES/SUB,X"), OK);
    EXPECT_TRUE(std::filesystem::is_directory(d.at("games/sub")));
    newlog();

    // A colon with nothing behind it gives 34, while a missing colon gives 30 even when letters
    // follow, as in "MDNEW2". A path that does not resolve gives 39 and logs the whole unresolved
    // path.
    struct {
        const char *command;
        std::string status, log;
    } failures[] = {
        {"MD:", syntax(34), "Mkdir \"\".\n"},
        {"MD", syntax(30), "Mkdir \"\".\n"},
        {"MDNEW2", syntax(30), "Mkdir \"\".\n"},
        {"MD:NOSUCH/X", NOPATH, "Mkdir \"nosuch/x/\".\n"},
    };
    for (auto &c : failures) {
        EXPECT_EQ(run(c.command), c.status) << c.command;
        EXPECT_EQ(newlog(), c.log) << c.command;
    }
    EXPECT_FALSE(d.exists("new2"));
}

TEST_F(doscommands, scratchoneatatime) {
    d.file("a.prg");
    d.file("b.prg");
    d.file("C.PRG"); // shifted type text: not PRG in unshifted letters
    d.file("d.seq");
    // One command removes one match, so two files take two commands. "=P" and "=PRG" select the
    // same type.
    EXPECT_EQ(run("S:*=P"), OK);
    EXPECT_EQ(run("S0:*=PRG"), OK);
    std::string removed = newlog();
    // Which file goes first depends on the order in which the host lists the directory, so both
    // orders are accepted.
    EXPECT_TRUE(removed == "Rm \"a.prg\"\nRm \"b.prg\"\n" ||
                removed == "Rm \"b.prg\"\nRm \"a.prg\"\n")
        << removed;
    // With no match left, the status is 01 and the log shows the pattern instead of a host name. A
    // removal reports 00.
    EXPECT_EQ(run("S:*=P"), SCRATCHED);
    EXPECT_EQ(newlog(), "Rm \"*,prg\"\n");
    EXPECT_TRUE(d.exists("C.PRG"));
    EXPECT_TRUE(d.exists("d.seq"));
}

TEST_F(doscommands, scratchbynameandtype) {
    d.file("game.prg");
    d.file("game.seq");
    d.file("game");
    d.dir("games");
    // The type alone picks one of three files that share the name.
    EXPECT_EQ(run("S:GAME=S"), OK);
    EXPECT_FALSE(d.exists("game.seq"));
    EXPECT_TRUE(d.exists("game.prg"));
    EXPECT_EQ(newlog(), "Rm \"game.seq\"\n");
    EXPECT_EQ(run("S:GAMES"), SCRATCHED); // scratch never removes a directory
    EXPECT_TRUE(d.exists("games"));
    EXPECT_EQ(newlog(), "Rm \"games,*\"\n");
    // Without a type the pattern fits both "game" and "game.prg", in host order, so the files are
    // checked only after the second run.
    EXPECT_EQ(run("S:GAME"), OK);
    EXPECT_EQ(run("S:GAME"), OK);
    EXPECT_FALSE(d.exists("game"));
    EXPECT_FALSE(d.exists("game.prg"));
    EXPECT_EQ(run("S:A,B"), SCRATCHED); // a list is one pattern
    newlog();

    struct {
        const char *command;
        std::string status, log;
    } failures[] = {
        {"S", syntax(30), "Rm \"s,\"\n"},
        {"S:", syntax(34), "Rm \",\"\n"},
        {"S:NOSUCH/X", NOPATH, "Rm \"nosuch/x//:nosuch/x,\"\n"},
    };
    for (auto &c : failures) {
        EXPECT_EQ(run(c.command), c.status) << c.command;
        EXPECT_EQ(newlog(), c.log) << c.command;
    }
}

TEST_F(doscommands, removedirectory) {
    d.dir("games/inner");
    d.dir("empty");
    d.file("file");
    // A refusal by the host shows the same 01 status as a command that finds nothing to remove.
    EXPECT_EQ(run("RD:GAMES"), SCRATCHED); // not empty: refused by the host
    EXPECT_TRUE(d.exists("games/inner"));
    EXPECT_EQ(newlog(), "Rmdir \"games\"\n");
    EXPECT_EQ(run("RD:EMPTY"), OK);
    EXPECT_FALSE(d.exists("empty"));
    EXPECT_EQ(run("RD:FILE"), SCRATCHED); // never a file
    EXPECT_TRUE(d.exists("file"));
    EXPECT_EQ(run("RD:GAMES/INNER"), OK);
    EXPECT_FALSE(d.exists("games/inner"));
    newlog();
    EXPECT_EQ(run("RD"), syntax(30));
    // With no colon the command's own letters appear in the log as the name.
    EXPECT_EQ(newlog(), "Rmdir \"rd\"\n");
    EXPECT_EQ(run("RD:"), syntax(34));
    EXPECT_EQ(newlog(), "Rmdir \"\"\n");
}

TEST_F(doscommands, statusonlycommands) {
    // 0xD0 is a shifted P. The partition status reads 001 whatever number was sent, and the log
    // prints the byte as signed, so 0xFF appears as -1.
    struct {
        std::string command, status, log;
    } cases[] = {
        {"C\xD0\x02", "02, PARTITION SELECTED,001,000,000,000\r", "Change to partition 2\n"},
        {"C\xD0\xFF", "02, PARTITION SELECTED,001,000,000,000\r", "Change to partition -1\n"},
        {"C\xD0", "02, PARTITION SELECTED,001,000,000,000\r", "Change to partition 0\n"},
        {"UI", IDENTIFY, "Identify device\n"},
        {"U9", IDENTIFY, "Identify device\n"},
        {"UJ", IDENTIFY, "Identify device\n"},
        {"U:", IDENTIFY, "Identify device\n"},
        {"U1", UNKNOWN, ""},
        {"U0", UNKNOWN, ""},
        {"U", UNKNOWN, ""},
        {"I0", OK, "Initialize\n"},
        {"INITIALIZE", OK, "Initialize\n"},
        {"V", OK, "Validate\n"},
        {"VALIDATE", OK, "Validate\n"},
        {"X", UNKNOWN, ""},
        {"R", UNKNOWN, ""},
        {"MX", UNKNOWN, ""},
        {"S-8", UNKNOWN, ""},
        {"C", UNKNOWN, ""},
    };
    for (auto &c : cases) {
        // Seeding a status that no row expects proves that the command itself set the one it
        // leaves.
        seterror(62, 0);
        EXPECT_EQ(run(c.command), c.status) << c.command;
        EXPECT_EQ(newlog(), c.log) << c.command;
    }
    seterror(62, 0);
    EXPECT_EQ(run(""), "62, FILE NOT FOUND,000,000,000,000\r"); // unchanged
    EXPECT_EQ(newlog(), "\n");
}

TEST_F(doscommands, hostrefusesasnobody) {
    d.dir("ro/sub");
    d.file("ro/f");
    // No write permission for anybody, the owner included: denied for a developer, and for
    // root once the check has dropped to nobody.
    ASSERT_EQ(chmod(d.path.c_str(), 0755), 0);
    ASSERT_EQ(chmod(d.at("ro").c_str(), 0555), 0);
    const std::string denied = "27, ACCESS DENIED,000,000,000,000\r";
    // The checks return the number of the first command that was not denied, so a result of 2
    // points at MD.
    int r = asnobody([&] {
        if (run("S:RO/F") != denied) return 1;
        if (run("MD:RO/NEW") != denied) return 2;
        if (run("RD:RO/SUB") != denied) return 3;
        return 0;
    });
    // Write permission is given back before the checks, so the tree can be removed whatever they
    // find.
    chmod(d.at("ro").c_str(), 0755);
    EXPECT_EQ(r, 0);
    EXPECT_TRUE(d.exists("ro/f"));
    EXPECT_TRUE(d.exists("ro/sub"));
    EXPECT_FALSE(d.exists("ro/new"));
    // All three commands log before the host refuses them.
    EXPECT_EQ(newlog(), "Rm \"ro/f\"\nMkdir \"ro/new\".\nRmdir \"ro/sub\"\n");
}

TEST_F(doscommands, joinedpathtoolongisrefused) {
    // Four levels of 200-byte names leave a host path of 804 bytes; a 250-byte name in
    // the deepest one would not fit the joined path.
    std::string deep;
    // Each level is one digit, 199 letters and a slash, 201 bytes in all. The leading digit lets a
    // short pattern such as "1*" select it, since the full name is too long to send.
    for (char level = '1'; level <= '4'; level++)
        deep += std::string(1, level) + std::string(199, 'x') + "/";
    std::string longname(250, 'y');
    d.dir(deep + longname);
    d.file(deep + longname + "z");
    char want[64];
    // The number behind ENAMETOOLONG differs between hosts, so the expected text is built at run
    // time.
    snprintf(want, sizeof want, "80, UNKNOWN ERROR,%03d,000,000,000\r", ENAMETOOLONG);
    EXPECT_EQ(run("S:1*/2*/3*/4*/Y*=*"), want);
    EXPECT_TRUE(d.exists(deep + longname + "z"));
    // Only the directory part is logged, because the full name could not be joined: 804 and 250
    // bytes make 1054.
    EXPECT_EQ(newlog(), "Rm \"" + deep + "\"\n");
    EXPECT_EQ(run("RD:1*/2*/3*/4*/Y*"), want);
    EXPECT_EQ(run("MD:1*/2*/3*/4*/Y*"), want);
    EXPECT_TRUE(d.exists(deep + longname));
}
