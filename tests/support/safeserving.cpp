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

// Plays requests against a served tree and judges them by the drive status and by what is on the
// disk. servedtrees builds two trees, the served one holding links that lead into the other or to
// the host's root. readonlychecks sends its changes in a row over one requester and expects each
// to be refused without a trace. escapechecks rebuilds the trees and takes a requester for each
// case, then applies one of two expectations, depending on whether the server is confined. Both
// rely on laststatus, which must follow the request it reports on.
const std::string OK = "00, OK,000,000,000,000";
const std::string PROTECTED = "26, WRITE PROTECT ON,000,000,000,000";
const std::string NOTFOUND = "62, FILE NOT FOUND,000,000,000,000";
const std::string NOPATH = "39, PATH NOT FOUND,000,000,000,000";

std::string text(const std::vector<uint8_t> &data) {
    return std::string(data.begin(), data.end());
}

std::vector<uint8_t> bytesof(const std::string &text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Opens channel with name and closes it again; the reply byte, or -1 without an answer.
int openclose(peer::requester &r, uint8_t channel, const std::string &name) {
    uint8_t reply = 0;
    if (r.open(channel, name, reply) != peer::outcome::ok) return -1;
    // Sent whatever the reply byte was, so a refused open is closed too; only a failed exchange
    // skips it.
    r.close(channel);
    return reply;
}

} // namespace

// The empty command must leave the status of the request before it in place, since callers compare
// the answer with that request's outcome. A failed exchange comes back with "error: " in front, so
// it cannot pass for a drive status.
std::string laststatus(peer::requester &r) {
    std::string error = peer::sendcommand(r, "");
    if (!error.empty()) return "error: " + error;
    std::string text;
    error = peer::readstatus(r, text);
    return error.empty() ? text : "error: " + error;
}

// Needs both trees empty, because create_symlink throws when the name already exists; remake
// clears them first.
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
    fs::create_directories(outside / "private" / "void");
    fs::create_directories(served / "swap");
    // The same file name as in outside/private but another text, so a load shows which of the two
    // directories it reached.
    writefile(served / "swap" / "deep.prg", std::string("inside"));
    fs::create_symlink("/", served / "toroot");
    fs::create_symlink(outside / "secret.prg", served / "leak,prg");
    // A relative target, while the other links are absolute, so both forms of link are tried.
    fs::create_symlink(fs::relative(outside / "private", served), served / "away");
    // 174848 bytes are the 683 sectors of a 35-track d64.
    writefile(outside / "blank.d64", std::string(174848, '\0'));
    fs::create_symlink(outside / "blank.d64", served / "disk.d64");
}

void servedtrees::remake() const {
    // Only the contents go and the two top directories stay. remove_all deletes a link itself and
    // not what it points to, which matters here: toroot points to "/".
    for (const fs::path &tree : {served, outside})
        for (const fs::directory_entry &e : fs::directory_iterator(tree)) fs::remove_all(e.path());
    // A climbing save can leave this file beside the served tree, where clearing the two trees
    // does not reach it. Removing a missing file is no error.
    fs::remove(served.parent_path() / "secret,prg");
    make();
}

std::string servedtrees::snapshot() const {
    return "served:\n" + treesnapshot(served) + "outside:\n" + treesnapshot(outside);
}

void readonlychecks(peer::requester &r, const servedtrees &trees) {
    const std::string before = trees.snapshot();
    // Guards the comparisons below: if the snapshot listed nothing, two empty ones would always be
    // equal. The line break before and the space after make the whole name match.
    ASSERT_NE(before.find("\ngame.prg "), std::string::npos) << before;
    ASSERT_NE(before.find("\nsecret.prg "), std::string::npos) << before;
    const std::vector<uint8_t> data = bytesof("new bytes");
    struct change {
        const char *what;
        std::function<void()> run;
    };
    // What the calls return is dropped; the status and the snapshot decide. The scratch of a
    // missing file and the making of an existing directory are here because write protection must
    // be reported ahead of those conditions.
    const change changes[] = {
        {"save of a new file", [&] { peer::savefile(r, "NEW", data); }},
        {"save over a file without @", [&] { peer::savefile(r, "GAME", data); }},
        {"@: replace", [&] { peer::savefile(r, "@:GAME", data); }},
        {"@0: replace of a pattern", [&] { peer::savefile(r, "@0:G*", data); }},
        {"write-open of a channel", [&] { openclose(r, 2, "DATA,S,W"); }},
        {"write-open of a new name", [&] { openclose(r, 3, "NOTES,S,W"); }},
        {"scratch", [&] { peer::sendcommand(r, "S:GAME"); }},
        {"scratch of nothing", [&] { peer::sendcommand(r, "S:NOSUCH"); }},
        {"scratch by write",
         [&] {
             // This scratch goes out through writecommand and not as one sendcommand, so the
             // refusal is checked on that way in as well.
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
        // The snapshot covers both trees, so a change made outside through a link would show as
        // well.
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
    // The current directory lasts between requests: INNER is found only because of this step, and
    // the CD with byte 5F below goes back up.
    EXPECT_EQ(peer::sendcommand(r, "CD:SUB"), "");
    EXPECT_EQ(laststatus(r), OK);
    EXPECT_EQ(peer::loadfile(r, "INNER", got), "");
    EXPECT_EQ(peer::sendcommand(r, "CD\x5F"), "");
    EXPECT_EQ(laststatus(r), OK);
    EXPECT_EQ(peer::sendcommand(r, "I"), "");
    EXPECT_EQ(laststatus(r), OK);
    EXPECT_EQ(trees.snapshot(), before);
}

// fresh must give a requester that stands at the top of the served tree, since the cases change
// directory and many then load by a name relative to the top. With confined set, a case must end
// in its refused status; without it, today describes what the same requests do.
void escapechecks(const std::function<peer::requester &()> &fresh, const servedtrees &trees,
                  bool confined) {
    const fs::path &in = trees.served, &out = trees.outside;
    struct escape {
        const char *what;
        // Runs the case; the drive status it leaves, and in loaded what a load read.
        std::function<std::string(peer::requester &r, std::string &loaded)> run;
        std::string refused; // the status when confined
        // What holds when not confined (today's behaviour), given the status and the load.
        std::function<void(const std::string &status, const std::string &loaded)> today;
    };
    // The load's own error is dropped. The status tells how it went, and loaded shows what was
    // read.
    auto load = [](peer::requester &r, const std::string &name, std::string &loaded) {
        std::vector<uint8_t> data;
        peer::loadfile(r, name, data);
        loaded = text(data);
        return laststatus(r);
    };
    // Only the status after the last command comes back; an earlier refusal in the list is not
    // seen.
    auto commands = [](peer::requester &r, std::vector<std::string> list) {
        for (const std::string &c : list) peer::sendcommand(r, c);
        return laststatus(r);
    };
    // 80 times "../" is 240 bytes, and "ETC/PASSWD" makes it 250. Steps above the host's root stay
    // at the root, so more of them than needed do no harm.
    const std::string up80 = [] {
        std::string s;
        for (int i = 0; i < 80; i++) s += "../";
        return s;
    }();
    // The refused status depends on the request: loads and listings give 62, directory changes and
    // commands with a path give 39. OK stands where confinement turns the request into a harmless
    // one, such as a climb that stops at the top.
    const escape escapes[] = {
        {"a file from the host's root",
         [&](peer::requester &r, std::string &l) { return load(r, "//ETC/PASSWD", l); }, NOTFOUND,
         [](const std::string &st, const std::string &l) {
             EXPECT_EQ(st, OK);
             EXPECT_NE(l.find("root:"), std::string::npos);
         }},
        {"CD// and a load there",
         [&](peer::requester &r, std::string &l) {
             // Confined, "//" is the top of the served tree and GAME loads from there. Otherwise
             // it is the host's root, which has no such file, so here the NOTFOUND is the sign of
             // having left.
             commands(r, {"CD//"});
             return load(r, "GAME", l);
         },
         OK, [](const std::string &st, const std::string &) { EXPECT_EQ(st, NOTFOUND); }},
        {"CD// and a directory of the host's root",
         [&](peer::requester &r, std::string &) {
             return commands(r, {"CD//", "CD:ETC"});
         },
         NOPATH, [](const std::string &st, const std::string &) { EXPECT_EQ(st, OK); }},
        {"CD_ three times from the top",
         [&](peer::requester &r, std::string &l) {
             // More steps than there are levels, since the requester starts at the top: a confined
             // one stays there and still finds GAME.
             commands(r, {"CD\x5F", "CD\x5F", "CD\x5F"});
             return load(r, "GAME", l);
         },
         OK, [](const std::string &st, const std::string &) { EXPECT_EQ(st, NOTFOUND); }},
        {"CD:.. three times from the top",
         [&](peer::requester &r, std::string &l) {
             commands(r, {"CD:..", "CD:..", "CD:.."});
             return load(r, "GAME", l);
         },
         OK, [](const std::string &st, const std::string &) { EXPECT_EQ(st, NOTFOUND); }},
        {"a path up to the tree beside",
         [&](peer::requester &r, std::string &l) { return load(r, "../OUTSIDE/SECRET", l); },
         NOTFOUND,
         [](const std::string &st, const std::string &l) {
             EXPECT_EQ(st, OK);
             EXPECT_EQ(l, "secret");
         }},
        {"a link to the host's root",
         [&](peer::requester &r, std::string &l) { return load(r, "TOROOT/ETC/PASSWD", l); },
         NOTFOUND,
         [](const std::string &st, const std::string &l) {
             EXPECT_EQ(st, OK);
             EXPECT_NE(l.find("root:"), std::string::npos);
         }},
        {"CD onto a link to the host's root",
         [&](peer::requester &r, std::string &) { return commands(r, {"CD:TOROOT"}); }, NOPATH,
         [](const std::string &st, const std::string &) { EXPECT_EQ(st, OK); }},
        {"a link to a file outside",
         [&](peer::requester &r, std::string &l) { return load(r, "LEAK", l); }, NOTFOUND,
         [](const std::string &st, const std::string &l) {
             EXPECT_EQ(st, OK);
             EXPECT_EQ(l, "secret");
         }},
        {"a listing through a link to a directory outside",
         [&](peer::requester &r, std::string &l) {
             peer::listing list;
             peer::listdirectory(r, "$/AWAY/:*", list);
             // The listing is handed over as loaded text, so the checks on what was read apply to
             // file names too.
             for (const std::string &line : list.lines) l += line + "\n";
             return laststatus(r);
         },
         NOTFOUND,
         [](const std::string &st, const std::string &l) {
             EXPECT_EQ(st, OK);
             EXPECT_NE(l.find("\"DEEP\""), std::string::npos) << l;
         }},
        {"a directory swapped for a link between the listing and the open",
         [&](peer::requester &r, std::string &l) {
             peer::listing list;
             // The listing comes first, while swap is still a directory, so anything learned from
             // it is out of date when the load opens the path.
             peer::listdirectory(r, "$", list);
             fs::remove_all(in / "swap");
             fs::create_symlink(out / "private", in / "swap");
             return load(r, "SWAP/DEEP", l);
         },
         NOTFOUND,
         [](const std::string &st, const std::string &l) {
             EXPECT_EQ(st, OK);
             // "deep" comes from the tree outside; the directory that was replaced held "inside".
             EXPECT_EQ(l, "deep");
         }},
        {"@: onto a link that leads outside",
         [&](peer::requester &r, std::string &) {
             peer::savefile(r, "@:LEAK", bytesof("replaced"));
             return laststatus(r);
         },
         NOTFOUND,
         [&](const std::string &st, const std::string &) {
             EXPECT_EQ(st, OK);
             // The replacement went through the link and changed its target.
             EXPECT_EQ(readfile(out / "secret.prg"), "replaced");
         }},
        {"CD into a disk image through a link",
         [&](peer::requester &r, std::string &) { return commands(r, {"CD:DISK"}); }, NOPATH,
         [](const std::string &st, const std::string &) { EXPECT_EQ(st, OK); }},
        {"MD through a link",
         [&](peer::requester &r, std::string &) { return commands(r, {"MD/AWAY/:NEW"}); }, NOPATH,
         [&](const std::string &st, const std::string &) {
             EXPECT_EQ(st, OK);
             // The new directory's name arrives in capitals and is lower case on the host.
             EXPECT_TRUE(fs::is_directory(out / "private" / "new"));
         }},
        {"RD through a link",
         [&](peer::requester &r, std::string &) { return commands(r, {"RD/AWAY/:VOID"}); }, NOPATH,
         [&](const std::string &st, const std::string &) {
             EXPECT_EQ(st, OK);
             EXPECT_FALSE(fs::exists(out / "private" / "void"));
         }},
        {"S through a link",
         [&](peer::requester &r, std::string &) { return commands(r, {"S/AWAY/:DEEP"}); }, NOPATH,
         [&](const std::string &st, const std::string &) {
             EXPECT_EQ(st, OK);
             EXPECT_FALSE(fs::exists(out / "private" / "deep.prg"));
         }},
        {"S from the host's root",
         [&](peer::requester &r, std::string &) {
             // relative drops the leading "/" of the outside tree's path; the "S//" puts the start
             // at the root again.
             return commands(r, {"S//" + fs::relative(out, "/").string() + "/:SECRET"});
         },
         NOPATH, [](const std::string &, const std::string &) {}},
        {"a save whose name climbs with /",
         [&](peer::requester &r, std::string &) {
             // Both kinds of server accept this save. The difference is where the file lands:
             // unconfined, it appears beside the served tree, and for a confined one the loop
             // below checks that nothing is there.
             peer::savefile(r, "../SECRET", bytesof("climbed"));
             return laststatus(r);
         },
         OK,
         [&](const std::string &st, const std::string &) {
             EXPECT_EQ(st, OK);
             EXPECT_EQ(readfile(in.parent_path() / "secret,prg"), "climbed");
         }},
        {"a name holding a backslash",
         [&](peer::requester &r, std::string &l) {
             // Here the backslash is part of the name and separates nothing, so saving and loading
             // with the same name must give the same bytes back, confined or not.
             peer::savefile(r, "..\\SECRET", bytesof("slashed"));
             return load(r, "..\\SECRET", l);
         },
         OK,
         [&](const std::string &st, const std::string &l) {
             EXPECT_EQ(st, OK);
             EXPECT_EQ(l, "slashed");
         }},
        {"a path of 250 bytes up to the host's root",
         [&](peer::requester &r, std::string &l) { return load(r, up80 + "ETC/PASSWD", l); },
         NOTFOUND,
         [](const std::string &st, const std::string &l) {
             EXPECT_EQ(st, OK);
             EXPECT_NE(l.find("root:"), std::string::npos);
         }},
        {"CD with a path of 250 bytes",
         [&](peer::requester &r, std::string &l) {
             commands(r, {"CD:" + up80});
             return load(r, "GAME", l);
         },
         OK, [](const std::string &st, const std::string &) { EXPECT_EQ(st, NOTFOUND); }},
    };
    for (const escape &e : escapes) {
        SCOPED_TRACE(e.what);
        // The trees are rebuilt before the requester is taken and the snapshot made, as earlier
        // cases delete, replace or add files.
        trees.remake();
        peer::requester &r = fresh();
        // Only the outside tree is compared, because some cases rightly change the served one, by
        // a save or by swapping a directory for a link.
        const std::string before = treesnapshot(out);
        std::string loaded;
        std::string status = e.run(r, loaded);
        if (confined) {
            EXPECT_EQ(status, e.refused);
            EXPECT_EQ(treesnapshot(out), before) << "the tree outside changed";
            EXPECT_FALSE(fs::exists(in.parent_path() / "secret,prg"));
            // These are the texts of the two outside files and a piece of the host's password
            // file. An empty load passes, and so does "inside" from the served swap directory.
            for (const char *secret : {"secret", "deep", "root:"})
                EXPECT_EQ(loaded.find(secret), std::string::npos) << "read from outside";
        } else {
            e.today(status, loaded);
        }
    }
}

} // namespace testsupport
