// Disk images for the tests, read independently of the server: the tools that make and
// unpack them (cc1541, cbmconvert), the sector layout, and a check that the BAM agrees
// with the chains the directory holds.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// Runs a program in dir to its end, its output thrown away; its exit status.
int runquiet(const std::string &program, const std::vector<std::string> &args,
             const std::string &dir);

// The byte offset of a sector in an image of kind "d64", "d71" or "d81".
size_t sectorat(const std::string &kind, int track, int sector);

// What the check found: "" when the BAM marks exactly the sectors that the directory, the
// BAM and every entry's chain (and a REL file's side sectors) use, no sector is in two chains, and
// every chain ends well; otherwise the first fault. files counts the entries, blocksused the blocks
// of their chains. A 1541 image of 40 tracks has them in its extended BAM.
struct bamcheck {
    std::string fault;
    int files = 0;
    unsigned blocksused = 0;
};
bamcheck checkbam(const std::string &kind, const std::string &image);

// A game of three sides in dir, for the disk swap: side1.d64, side2.d64 and side3.d64
// (made by cc1541), each holding one PRG file, ONE, TWO and THREE, with the text "first
// side", "second side" and "third side"; and elite.lst naming them, with a comment, a
// blank line, a line end CR LF, blanks around a name and missing.d64, which is not there.
// false when an image could not be made.
bool makeswapgame(const std::string &dir);

// disk.d64 in dir (made by cc1541): the disk WORK holding OLD, a PRG file of 3,000 bytes of
// testsupport::pattern. false when it could not be made.
bool makeworkdisk(const std::string &dir);

// A Lynx archive made by cbmconvert at archive from the given files, each a host name that
// cbmconvert takes as the C64 name and type ("game.prg", "notes.seq", "table.rel") and its
// bytes; the files are written in a scratch directory beside the archive and removed.
// false when the archive could not be made.
struct lynxmember {
    std::string host;
    std::vector<uint8_t> bytes;
};
bool makelynx(const std::string &archive, const std::vector<lynxmember> &files);

} // namespace testsupport
