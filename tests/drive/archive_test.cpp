// The archive reader on archives that the standard tools made: every kind holds the same
// files byte for byte, found by path and read in chunks; the bounds of a pass and of an
// entry; and archives that are broken, encrypted or climb out, each ending with its status.
#include "drive/status.h"
#include "drive/storage/archiveread.h"
#include "tests/drive/testtree.h"
#include "tests/support/archives.h"
#include "tests/support/diskimages.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <map>

namespace {

using bytes = std::vector<uint8_t>;

// The status code now (its first two digits).
int statuscode() {
    char message[STATUS_MESSAGEMAX];
    statusmessage(message, sizeof message);
    return atoi(message);
}

// The files of the tests' collection, by path.
std::map<std::string, bytes> collection() {
    std::string notes = "notes\rfor the c64\r";
    return {{"game.prg", testsupport::pattern(3000)},
            {"empty.prg", {}},
            {"sub/notes.seq", bytes(notes.begin(), notes.end())},
            {"sub/deep/big.usr", testsupport::pattern(70000)}};
}

// The collection written under dir, and an archive of it of kind made there.
std::string makecollection(const testtree &tree, const std::string &kind) {
    for (const auto &[path, data] : collection()) {
        tree.dir("src/" + std::filesystem::path(path).parent_path().string());
        testsupport::writefile(tree.at("src/" + path), data);
    }
    std::string archive = tree.at("games." + kind);
    EXPECT_TRUE(
        testsupport::makearchive(kind, archive, tree.at("src"), {"game.prg", "empty.prg", "sub"}))
        << kind;
    return archive;
}

// The current entry's data read in chunks of the given sizes in turn; -1 in failed when a
// read failed.
bytes readentry(archivereader &reader, std::vector<size_t> chunks, int &failed) {
    bytes out;
    uint8_t buf[5000];
    failed = 0;
    for (size_t i = 0;; i++) {
        long n = archivedata(reader, buf, chunks[i % chunks.size()]);
        if (n < 0) failed = -1;
        if (n <= 0) return out;
        out.insert(out.end(), buf, buf + n);
    }
}

TEST(ArchiveReader, EveryKindHoldsTheFilesByteForByte) {
    for (const auto &kind : testsupport::ARCHIVEKINDS) {
        SCOPED_TRACE(kind);
        testtree tree;
        std::string archive = makecollection(tree, kind);
        archivereader reader;
        ASSERT_TRUE(archiveopen(reader, archive.c_str(), ARCHIVE_SEVERAL));
        std::map<std::string, bytes> files;
        archivemember member;
        int result, folders = 0;
        while ((result = archivenext(reader, member)) == 1) {
            if (member.folder) {
                folders++;
                continue;
            }
            int failed;
            files[member.path] = readentry(reader, {7, 4096, 1}, failed);
            EXPECT_EQ(0, failed) << member.path;
            EXPECT_TRUE(member.sizeknown);
            EXPECT_EQ(files[member.path].size(), member.size) << member.path;
        }
        EXPECT_EQ(0, result);
        EXPECT_EQ(collection(), files);
        EXPECT_GE(folders, 2); // sub and sub/deep, as every one of the tools stores them
        archiveclose(reader);
    }
}

TEST(ArchiveReader, FindsAnEntryByPathFromTheStart) {
    for (const auto &kind : testsupport::ARCHIVEKINDS) {
        SCOPED_TRACE(kind);
        testtree tree;
        std::string archive = makecollection(tree, kind);
        archivereader reader;
        archivemember member;
        for (const auto &[path, data] : collection()) {
            ASSERT_TRUE(archiveopen(reader, archive.c_str(), ARCHIVE_SEVERAL));
            ASSERT_EQ(1, archivefind(reader, path.c_str(), member)) << path;
            int failed;
            EXPECT_EQ(data, readentry(reader, {4096}, failed)) << path;
            EXPECT_EQ(0, failed);
        }
        ASSERT_TRUE(archiveopen(reader, archive.c_str(), ARCHIVE_SEVERAL));
        EXPECT_EQ(0, archivefind(reader, "sub/missing.prg", member));
        EXPECT_EQ(62, statuscode());
        // A folder's entry is found as a folder; a path inside a file is nothing.
        ASSERT_TRUE(archiveopen(reader, archive.c_str(), ARCHIVE_SEVERAL));
        ASSERT_EQ(1, archivefind(reader, "sub/deep", member));
        EXPECT_TRUE(member.folder);
        archiveclose(reader);
    }
}

TEST(ArchiveReader, ChildOfAFolder) {
    const struct {
        const char *path, *folder;
        int below;
        const char *child;
        int childisfolder;
    } cases[] = {
        {"game.prg", "", 1, "game.prg", 0},
        {"sub/notes.seq", "", 1, "sub", 1},
        {"sub/notes.seq", "sub", 1, "notes.seq", 0},
        {"sub/deep/big.usr", "sub", 1, "deep", 1},
        {"sub", "sub", 0, "", 0},             // the folder itself
        {"subway/x.prg", "sub", 0, "", 0},    // a name that only begins like it
        {"other/notes.seq", "sub", 0, "", 0}, // elsewhere
    };
    for (const auto &c : cases) {
        char child[16] = "";
        int childisfolder = -1;
        EXPECT_EQ(c.below, archivechild(c.path, c.folder, child, sizeof child, childisfolder))
            << c.path << " in " << c.folder;
        if (!c.below) continue;
        EXPECT_STREQ(c.child, child);
        EXPECT_EQ(c.childisfolder, childisfolder);
    }
    char small[4];
    int isfolder;
    EXPECT_EQ(0, archivechild("longname.prg", "", small, sizeof small, isfolder));
}

// What a whole pass over an archive came to: the files it gave, and the status it ended
// with (0 when it ended well).
struct passed {
    std::map<std::string, bytes> files;
    int status = 0;
};

passed passover(const std::string &archive, int kind = ARCHIVE_SEVERAL) {
    passed out;
    archivereader reader;
    seterror(0, 0);
    if (!archiveopen(reader, archive.c_str(), kind)) {
        out.status = statuscode();
        return out;
    }
    archivemember member;
    int result;
    while ((result = archivenext(reader, member)) == 1) {
        if (member.folder) continue;
        int failed;
        out.files[member.path] = readentry(reader, {4096}, failed);
        if (failed) {
            out.status = statuscode();
            break;
        }
    }
    if (result < 0) out.status = statuscode();
    archiveclose(reader);
    return out;
}

void cut(const std::string &path, size_t size) {
    std::filesystem::resize_file(path, size);
}

TEST(ArchiveReader, BrokenArchivesEndWithTheirStatus) {
    testtree tree;
    std::string zip = makecollection(tree, "zip"), tgz = makecollection(tree, "tgz");
    std::string bytesofzip = testsupport::readfile(zip);

    // Cut short: the zip's directory at its end is gone, the tgz breaks off in a file.
    std::string shortzip = tree.at("short.zip"), shorttgz = tree.at("short.tgz");
    std::filesystem::copy_file(zip, shortzip);
    std::filesystem::copy_file(tgz, shorttgz);
    cut(shortzip, std::filesystem::file_size(zip) / 2);
    cut(shorttgz, std::filesystem::file_size(tgz) / 2);
    // A damaged byte in the middle of big.usr's packed data: its checksum catches it.
    std::string damaged = tree.at("damaged.zip");
    size_t at = bytesofzip.find("sub/deep/big.usr") + 200;
    bytesofzip[at] = (char)~bytesofzip[at];
    testsupport::writefile(damaged, bytesofzip);
    // Bytes of no archive at all under an archive's name.
    std::string random = tree.at("random.zip");
    bytes noise = testsupport::pattern(4096);
    for (size_t i = 0; i < noise.size(); i++) noise[i] = (uint8_t)(noise[i] * 37 + i * 11);
    testsupport::writefile(random, noise);

    const struct {
        std::string archive;
        std::vector<int> statuses; // either one, as the library finds it
    } cases[] = {
        {shortzip, {66, 23}}, // read on by its entries' own headers as far as they go
        {shorttgz, {66, 23}}, {damaged, {23}}, {random, {66}}, {tree.at("missing.zip"), {62}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.archive);
        passed p = passover(c.archive);
        EXPECT_NE(c.statuses.end(), std::find(c.statuses.begin(), c.statuses.end(), p.status))
            << p.status;
        // Whatever it gave before is what the collection holds, never more.
        for (const auto &[path, data] : p.files) {
            auto real = collection().at(path);
            ASSERT_LE(data.size(), real.size()) << path;
            EXPECT_TRUE(std::equal(data.begin(), data.end(), real.begin())) << path;
        }
    }
}

TEST(ArchiveReader, EncryptedEntryIsRefused) {
    testtree tree;
    makecollection(tree, "zip");
    std::string archive = tree.at("secret.zip");
    ASSERT_EQ(0, testsupport::runquiet("zip", {"-q", "-P", "secret", archive, "game.prg"},
                                       tree.at("src")));
    archivereader reader;
    archivemember member;
    ASSERT_TRUE(archiveopen(reader, archive.c_str(), ARCHIVE_SEVERAL));
    EXPECT_EQ(0, archivefind(reader, "game.prg", member));
    EXPECT_EQ(27, statuscode());
    EXPECT_TRUE(member.encrypted);
    uint8_t buf[64];
    EXPECT_EQ(-1, archivedata(reader, buf, sizeof buf));
    EXPECT_EQ(27, statuscode());
    archiveclose(reader);
}

TEST(ArchiveReader, OnlyFilesAndFoldersInsideAreSeen) {
    testtree tree;
    tree.dir("src/in");
    tree.file("src/in/ok.prg", "ok");
    tree.file("src/out.prg", "outside");
    std::filesystem::create_symlink("../out.prg", tree.at("src/in/link.prg"));
    std::filesystem::create_symlink(tree.at("src/out.prg"), tree.at("src/in/abs.prg"));
    // tar keeps the climbing and the absolute names only when told to (-P).
    std::string archive = tree.at("climb.tar");
    ASSERT_EQ(0, testsupport::runquiet("tar",
                                       {"-cPf", archive, "ok.prg", "link.prg", "abs.prg",
                                        "../out.prg", tree.at("src/out.prg")},
                                       tree.at("src/in")));
    passed p = passover(archive);
    EXPECT_EQ(0, p.status);
    EXPECT_EQ((std::map<std::string, bytes>{{"ok.prg", {'o', 'k'}}}), p.files);
    // The same through LHA's own headers, with "./" and doubled separators made plain.
    std::string lha = tree.at("climb.lha");
    ASSERT_TRUE(testsupport::makelha(
        lha,
        {{"../up.prg", {1}}, {"/root.prg", {2}}, {"./in//ok.prg", {3}}, {"in/../../x.prg", {4}}}));
    p = passover(lha);
    EXPECT_EQ(0, p.status);
    EXPECT_EQ((std::map<std::string, bytes>{{"in/ok.prg", {3}}}), p.files);
}

TEST(ArchiveReader, AnEntryOverTheBoundIsNotRead) {
    testtree tree;
    tree.dir("src");
    // A bomb: a zip of some 64 KiB whose entry unpacks to more than the bound.
    {
        std::ofstream big(tree.at("src/bomb.prg"), std::ios::binary);
        std::string zeros(1 << 20, '\0');
        for (int i = 0; i <= ARCHIVE_ENTRYMAX >> 20; i++) big.write(zeros.data(), zeros.size());
    }
    tree.file("src/after.prg", "after");
    std::string zip = tree.at("bomb.zip");
    ASSERT_TRUE(testsupport::makearchive("zip", zip, tree.at("src"), {"bomb.prg", "after.prg"}));
    EXPECT_LT(std::filesystem::file_size(zip), 1u << 20);
    archivereader reader;
    archivemember member;
    ASSERT_TRUE(archiveopen(reader, zip.c_str(), ARCHIVE_SEVERAL));
    EXPECT_EQ(0, archivefind(reader, "bomb.prg", member));
    EXPECT_EQ(52, statuscode());
    EXPECT_EQ((uint64_t)ARCHIVE_ENTRYMAX + (1 << 20), member.size);
    uint8_t buf[64];
    EXPECT_EQ(-1, archivedata(reader, buf, sizeof buf));
    EXPECT_EQ(52, statuscode());
    // Passing over it costs a zip nothing: the entry after it reads.
    EXPECT_EQ(1, archivefind(reader, "after.prg", member));
    int failed;
    EXPECT_EQ(bytes({'a', 'f', 't', 'e', 'r'}), readentry(reader, {64}, failed));
    archiveclose(reader);
}

TEST(ArchiveReader, APassUnpacksBoundedBytesOnly) {
    testtree tree;
    tree.dir("src");
    // A compressed tar in which a sparse file claims more than a pass unpacks: an entry
    // after it is out of reach, without the pass unpacking it.
    std::filesystem::resize_file(
        (testsupport::writefile(tree.at("src/huge.prg"), std::string()), tree.at("src/huge.prg")),
        (uint64_t)ARCHIVE_PASSMAX + 1);
    tree.file("src/after.prg", "after");
    std::string tgz = tree.at("huge.tgz");
    ASSERT_EQ(
        0, testsupport::runquiet("tar", {"-czSf", tgz, "huge.prg", "after.prg"}, tree.at("src")));
    archivereader reader;
    archivemember member;
    ASSERT_TRUE(archiveopen(reader, tgz.c_str(), ARCHIVE_SEVERAL));
    EXPECT_EQ(-1, archivefind(reader, "after.prg", member));
    EXPECT_EQ(52, statuscode());
    archiveclose(reader);
}

TEST(ArchiveReader, SingleGzipFile) {
    testtree tree;
    bytes data = testsupport::pattern(200000);
    testsupport::writefile(tree.at("game.d64"), data);
    ASSERT_TRUE(testsupport::makegzip(tree.at("game.d64")));
    passed p = passover(tree.at("game.d64.gz"), ARCHIVE_SINGLE);
    EXPECT_EQ(0, p.status);
    EXPECT_EQ((std::map<std::string, bytes>{{"data", data}}), p.files);
    // Unpacked into a file of its own, as an image inside is read.
    archivereader reader;
    archivemember member;
    ASSERT_TRUE(archiveopen(reader, tree.at("game.d64.gz").c_str(), ARCHIVE_SINGLE));
    ASSERT_EQ(1, archivenext(reader, member));
    uint64_t size = 0;
    FILE *unpacked = archiveunpack(reader, size);
    ASSERT_NE(nullptr, unpacked);
    EXPECT_EQ(data.size(), size);
    bytes back(data.size() + 1);
    EXPECT_EQ(data.size(), fread(back.data(), 1, back.size(), unpacked));
    back.resize(data.size());
    EXPECT_EQ(data, back);
    fclose(unpacked);
    archiveclose(reader);
    // A file that is not gzip's is no single file, whatever its name.
    EXPECT_EQ(66, passover(tree.at("game.d64"), ARCHIVE_SINGLE).status);
    // A zip is no single file either.
    makecollection(tree, "zip");
    EXPECT_EQ(66, passover(tree.at("games.zip"), ARCHIVE_SINGLE).status);
}

// A file compressed with gzip is checked whole when it is opened: a damaged one gives
// nothing of it and 23, one of several members or padded with zeros reads whole. What a
// check came to is kept only while the file stays as it was.
TEST(ArchiveReader, GzipFilesAreCheckedWhole) {
    testtree tree;
    tree.dir("gz");
    auto cases = testsupport::makegzipcases(tree.at("gz"));
    ASSERT_FALSE(cases.empty());
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(5);
    for (int round = 0; round < 2; round++) { // the second with the outcomes kept
        for (const auto &c : cases) {
            SCOPED_TRACE(c.file + (round ? " kept" : ""));
            std::string file = tree.at("gz/" + c.file);
            std::filesystem::last_write_time(file, old);
            int kind = c.file.ends_with(".tgz") ? ARCHIVE_SEVERAL : ARCHIVE_SINGLE;
            passed p = passover(file, kind);
            if (!c.refused.empty()) {
                EXPECT_NE(c.refused.end(), std::find(c.refused.begin(), c.refused.end(), p.status))
                    << p.status;
                EXPECT_TRUE(p.files.empty());
            } else {
                EXPECT_EQ(0, p.status);
                EXPECT_EQ((std::map<std::string, bytes>{{"data", c.whole}}), p.files);
            }
        }
    }
    // Mended, at another time: read whole, not refused as it was.
    std::string crc = tree.at("gz/crc.prg.gz"), twice = tree.at("gz/twice.prg.gz");
    std::string mended = testsupport::readfile(twice);
    testsupport::writefile(crc, mended);
    std::filesystem::last_write_time(crc, old - std::chrono::minutes(1));
    EXPECT_EQ(0, passover(crc, ARCHIVE_SINGLE).status);
}

} // namespace
