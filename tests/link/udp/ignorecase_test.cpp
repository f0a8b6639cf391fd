// Names as downloaded collections have them, in capitals: with --ignore-case the letters a
// C64 types find them for loads, wildcards, CD, S, @: and the check before a save, while
// listings and the names of new files stay as they are without it.
#include "peer/tasks.h"
#include "tests/support/udpharness.h"

#include <functional>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace udptest;

namespace {

const std::string OK = "00, OK,000,000,000,000";
const std::string NOTFOUND = "62, FILE NOT FOUND,000,000,000,000";

std::vector<std::string> listed(peer::requester &r) {
    peer::listing l;
    EXPECT_EQ(peer::listdirectory(r, "$", l), "");
    return l.lines;
}

// The collection: capitals, mixed case and small letters side by side.
void collection(const fs::path &dir) {
    writefile(dir / "ZAXXON.PRG", "zaxxon");
    writefile(dir / "Elite.prg", "elite");
    writefile(dir / "pitstop.prg", "pitstop");
    fs::create_directory(dir / "GAMES");
    writefile(dir / "GAMES" / "BOULDER.PRG", "boulder");
}

TEST(ignorecase, capitalsansweredtothelettersac64types) {
    tempdir dir;
    collection(dir.path);
    server s(dir.path, 76, {"-i", "127.0.0.1", "--ignore-case"});
    auto r = s.requester();
    const std::vector<uint8_t> saved(100, 9);
    struct step {
        const char *what;
        std::function<std::string()> run; // what the step gives back
        std::string gives, status;
    } steps[] = {
        {"load in capitals", [&] { return loaded(r, "ZAXXON"); }, "zaxxon", OK},
        {"load mixed case", [&] { return loaded(r, "ELITE"); }, "elite", OK},
        // shifted letters typed find small letters just as well
        {"load shifted", [&] { return loaded(r, "\xD0\xC9TSTOP"); }, "pitstop", OK},
        {"wildcard", [&] { return loaded(r, "ZAX*"); }, "zaxxon", OK},
        {"question mark", [&] { return loaded(r, "E?ITE"); }, "elite", OK},
        {"missing", [&] { return loaded(r, "NOTHING"); },
         "error: open \"NOTHING\": reply 6 (expected 0)", NOTFOUND},
        {"save over an existing name", [&] { return peer::savefile(r, "ZAXXON", saved); },
         "open \"ZAXXON\": reply 6 (expected 4)", "63, FILE EXISTS,000,000,000,000"},
        {"cd", [&] { return peer::writecommand(r, "CD:GAMES"); }, "", OK},
        {"load inside", [&] { return loaded(r, "BOULDER"); }, "boulder", OK},
        {"cd up", [&] { return peer::writecommand(r, "CD\x5F"); }, "", OK},
        {"replace", [&] { return peer::savefile(r, "@:ELITE", saved); }, "", OK},
        {"scratch", [&] { return peer::writecommand(r, "S:ZAX*"); }, "", OK},
        {"new file", [&] { return peer::savefile(r, "NEW", saved); }, "", OK},
    };
    for (const step &st : steps) {
        SCOPED_TRACE(st.what);
        std::string got = st.run();
        if (st.gives.starts_with("open "))
            EXPECT_TRUE(got.find(st.gives) != std::string::npos) << got;
        else
            EXPECT_EQ(got, st.gives);
        EXPECT_EQ(status(r), st.status);
    }
    std::string savedtext(saved.begin(), saved.end());
    EXPECT_FALSE(fs::exists(dir.path / "ZAXXON.PRG"));
    EXPECT_EQ(readfile(dir.path / "Elite.prg"), savedtext); // replaced under its own name
    EXPECT_FALSE(fs::exists(dir.path / "elite,prg"));
    EXPECT_EQ(readfile(dir.path / "new,prg"), savedtext); // named by the usual rule
    EXPECT_EQ(s.stop(), 0);
}

// Without the option the host's capitals are the C64's shifted letters, as ever; the
// listing reads the same either way.
TEST(ignorecase, offbydefaultandlistingsunchanged) {
    tempdir plain, folding;
    collection(plain.path);
    collection(folding.path);
    std::vector<std::string> lines[2];
    {
        server s(plain.path, 76);
        auto r = s.requester();
        EXPECT_EQ(loaded(r, "ZAXXON"), "error: open \"ZAXXON\": reply 6 (expected 0)");
        EXPECT_EQ(status(r), NOTFOUND);
        EXPECT_EQ(peer::writecommand(r, "CD:GAMES"), "");
        EXPECT_EQ(status(r), "39, PATH NOT FOUND,000,000,000,000");
        EXPECT_EQ(loaded(r, "\xDA\xC1\xD8\xD8\xCF\xCE"), "zaxxon"); // typed shifted, as listed
        lines[0] = listed(r);
        EXPECT_EQ(s.stop(), 0);
    }
    {
        server s(folding.path, 76, {"-i", "127.0.0.1", "-I"});
        auto r = s.requester();
        lines[1] = listed(r);
        EXPECT_EQ(s.stop(), 0);
    }
    // the logs differ in size, which shows in their own line and in the blocks used alone
    ASSERT_EQ(lines[0].size(), lines[1].size());
    for (size_t i = 0; i < lines[0].size(); i++) {
        if (lines[0][i].find("TAMARIND") != std::string::npos) continue;
        if (lines[0][i].find("BLOCKS USED") != std::string::npos) continue;
        EXPECT_EQ(lines[0][i], lines[1][i]);
    }
}

} // namespace
