// Which kind of storage a host path names: a host file that a kind takes by its name is that
// kind only while it is a regular file; every other path is a host directory.
#include "drive/direntry.h"
#include "drive/storage/kinds.h"
#include "tests/drive/testtree.h"
#include <gtest/gtest.h>

TEST(kinds, apathisthekindofitslastcomponent) {
    testtree tree;
    // Five bytes, so that the size looked up at the end of the test has a known value to match.
    tree.file("game.d64", std::string(5, 'x'));
    tree.file("GAME.D81");
    tree.file("tape.t64");
    tree.file("Games.LNX");
    tree.file("notes.txt");
    tree.dir("folder.d64");
    tree.dir("plain");
    // The paths below are relative, so they resolve only while the tree is the working directory.
    inside here(tree.path);
    // The last component must exist as a file where the path puts it: plain/game.d64/ is a host
    // directory although game.d64 lies beside plain, and gone.d64/ is one because nothing has that
    // name.
    const struct {
        const char *path;
        const storagekind *kind;
    } cases[] = {
        {"game.d64/", &cbmimagekind},      {"GAME.D81/", &cbmimagekind},
        {"tape.t64/", &t64kind},           {"Games.LNX/", &lynxkind},
        {"folder.d64/", &hostdirkind},     {"gone.d64/", &hostdirkind},
        {"plain/game.d64/", &hostdirkind}, {"notes.txt/", &hostdirkind},
        {"plain/", &hostdirkind},          {"", &hostdirkind},
    };
    for (const auto &c : cases) {
        storagepath where;
        EXPECT_EQ(&storagekindof(c.path, where), c.kind) << c.path;
        EXPECT_EQ(where.kind, c.kind) << c.path;
    }
    storagepath where;
    storagekindof("game.d64/", where);
    EXPECT_STREQ(where.file, "game.d64");
    EXPECT_EQ(where.size, 5u);
}

TEST(kinds, onlyafileentryisenteredlikeadirectory) {
    // No files are made here; each record is built from a name and a host kind. A bare "lnx" is an
    // extension with no name before it and gives no kind.
    const struct {
        const char *name;
        int hostkind;
        const storagekind *kind;
    } cases[] = {
        {"game.d64", HOSTKIND_FILE, &cbmimagekind}, {"tape.T64", HOSTKIND_FILE, &t64kind},
        {"games.lnx", HOSTKIND_FILE, &lynxkind},    {"lnx", HOSTKIND_FILE, nullptr},
        {"folder.d64", HOSTKIND_DIR, nullptr},      {"game.prg", HOSTKIND_FILE, nullptr},
    };
    for (const auto &c : cases) {
        direntry record;
        nameddirentry(c.name, c.hostkind, record);
        EXPECT_EQ(storagekindofentry(record), c.kind) << c.name;
        // A name alone cannot tell a directory from a file, so the folder.d64 row, which is
        // nullptr only for its host kind, is left out.
        if (c.hostkind == HOSTKIND_FILE) {
            EXPECT_EQ(storagekindofname(c.name), c.kind) << c.name;
        }
    }
}
