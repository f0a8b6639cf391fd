// Archives for the tests, made by the standard tools from files in a directory: zip, 7z (of
// p7zip), tar and gzip; LHA archives (which Debian has no tool to make) by a small maker
// here that stores its members uncompressed.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// The archive kinds by their usual extension: "zip", "7z", "tar", "tgz", "lha".
extern const std::vector<std::string> ARCHIVEKINDS;

// Makes archive (a path) of the given kind from members, paths relative to dir of files and
// folders there (a folder takes what it holds), in that order. false when the tool failed.
bool makearchive(const std::string &kind, const std::string &archive, const std::string &dir,
                 const std::vector<std::string> &members);

// Compresses the file path into path.gz with gzip, keeping path. false on failure.
bool makegzip(const std::string &path);

// gzip files made by gzip in dir, most of them damaged afterwards in a way libarchive's
// gzip filter reads on through: in a member's CRC-32 or length, in data stored as they are
// (so the deflate stream still decodes), cut short, with bytes after the last member, and
// a .tgz whose CRC-32 is wrong. Beside them files that are whole: two members one after
// the other, and a member padded with zeros. Each case: the host file's name, and for a
// whole one what it unpacks to; for a damaged one the statuses it may answer (23, or 66
// where libarchive finds the file cut short first).
struct gzipcase {
    std::string file;
    std::vector<uint8_t> whole;
    std::vector<int> refused;
};
std::vector<gzipcase> makegzipcases(const std::string &dir);

// An LHA archive of stored members (-lh0-, header level 0): each a path inside it and its
// bytes, or a folder (a path ending in '/'). Written as given, so a test may name members
// that climb out ("../x").
struct lhamember {
    std::string path;
    std::vector<uint8_t> bytes;
};
bool makelha(const std::string &archive, const std::vector<lhamember> &members);

} // namespace testsupport
