// Disk images read the way the tests check them, apart from the server's own code.
#include "tests/support/diskimages.h"
#include "tests/support/support.h"

#include <filesystem>
#include <set>

namespace testsupport {

// Runs outside tools without showing their output, makes disk images and Lynx archives with them,
// and checks the block map of an image. A tool's output goes to two files in its working
// directory, which are removed after it ends, and its exit status is returned. checkbam follows
// the directory and the file chains, collects each sector they use in a set, and then compares
// that set with the free bits on the disk. sectorsof and tracksof give the geometry, and sectorat
// turns a track and sector into an offset.
int runquiet(const std::string &program, const std::vector<std::string> &args,
             const std::string &dir) {
    childsetup setup;
    setup.program = program;
    setup.args = args;
    setup.dir = dir;
    setup.outfile = dir + "/.tool-out";
    setup.errfile = dir + "/.tool-err";
    child tool(setup);
    int status = tool.wait();
    std::filesystem::remove(setup.outfile);
    std::filesystem::remove(setup.errfile);
    return status;
}

static int sectorsof(const std::string &kind, int track) {
    if (kind == "d81") return 40;
    // The second side of a 1571 disk repeats the zones of the first: track 53 counts as 18 and has
    // 19 sectors.
    if (kind == "d71" && track > 35) track -= 35;
    return track <= 17 ? 21 : track <= 24 ? 19 : track <= 30 ? 18 : 17;
}

static int tracksof(const std::string &kind, size_t size) {
    // 174848 bytes are the 683 sectors of 35 tracks; five more tracks of 17 sectors make 196608.
    // Comparing with >= leaves a 35-track image with 683 error bytes added, 175531 in all, at 35
    // tracks.
    return kind == "d81" ? 80 : kind == "d71" ? 70 : size >= 174848 + 5 * 17 * 256 ? 40 : 35;
}

size_t sectorat(const std::string &kind, int track, int sector) {
    // Tracks count from 1 and sectors from 0. On a d64, 18/0 comes after 17 tracks of 21 sectors,
    // so it is sector 357, at offset 91392.
    size_t index = 0;
    for (int t = 1; t < track; t++) index += (size_t)sectorsof(kind, t);
    return (index + (size_t)sector) * 256;
}

bamcheck checkbam(const std::string &kind, const std::string &image) {
    bamcheck out;
    std::string d = readfile(image);
    // Past the end of the image a byte reads as 0, so a link there ends its chain and no access
    // leaves the string.
    auto byte = [&](size_t at) { return at < d.size() ? (uint8_t)d[at] : 0; };
    int tracks = tracksof(kind, d.size()), dir = kind == "d81" ? 40 : 18;
    // Tracks 36 to 40 of a 1541 disk in SpeedDOS's table at 0xC0, else in DolphinDOS's at
    // 0xAC (when SpeedDOS's is all zero, the disk's tracks there are all in use either way).
    size_t extended = sectorat(kind, 18, 0) + 0xAC;
    // Five tracks of four bytes make the 20 bytes looked at, and one that is not zero selects this
    // table. The offset is used only for tracks above 35 on an image that is neither d71 nor d81.
    for (size_t i = 0; i < 20; i++)
        if (byte(sectorat(kind, 18, 0) + 0xC0 + i)) extended = sectorat(kind, 18, 0) + 0xC0;
    std::set<std::pair<int, int>> used;
    // Claims a sector for one owner. A second claim is refused, which finds files that share a
    // sector and also ends a chain that loops back on itself.
    auto use = [&](int t, int s, const std::string &what) {
        if (t < 1 || t > tracks || s < 0 || s >= sectorsof(kind, t)) {
            out.fault = what + " leaves the disk at " + std::to_string(t) + "/" + std::to_string(s);
            return false;
        }
        if (!used.insert({t, s}).second) {
            out.fault = what + " uses " + std::to_string(t) + "/" + std::to_string(s) + " again";
            return false;
        }
        return true;
    };
    use(dir, 0, "the header");
    // A d64 keeps its whole BAM in the header sector claimed above, so only the other two kinds
    // have further sectors to claim.
    if (kind == "d81") use(40, 1, "the BAM"), use(40, 2, "the BAM");
    if (kind == "d71") use(53, 0, "the BAM");
    int t = byte(sectorat(kind, dir, 0)), s = byte(sectorat(kind, dir, 0) + 1);
    // The first two bytes of a sector link to the next one, and track 0 ends the chain.
    while (t != 0) {
        if (!use(t, s, "the directory")) return out;
        size_t at = sectorat(kind, t, s);
        for (int i = 0; i < 8; i++) {
            size_t e = at + 32 * (size_t)i;
            // A type byte of 0 marks an empty or scratched entry, whose links must not be
            // followed.
            if (byte(e + 2) == 0) continue;
            out.files++;
            std::string name = "the chain of entry " + std::to_string(out.files);
            unsigned blocks = 0;
            // A REL file's side sectors are a second chain, counted in its blocks.
            bool rel = (byte(e + 2) & 7) == 4;
            // The links to the data and to the side sectors. Only a REL file's second link is
            // followed.
            for (size_t link : {e + 3, e + 21}) {
                if (link == e + 21 && !rel) break;
                int ft = byte(link), fs = byte(link + 1);
                while (ft != 0) {
                    if (!use(ft, fs, name)) return out;
                    blocks++;
                    size_t b = sectorat(kind, ft, fs);
                    ft = byte(b);
                    fs = byte(b + 1);
                }
            }
            // The entry holds its block count low byte first; the side sectors were counted along
            // with the data.
            if (blocks != (unsigned)(byte(e + 30) | byte(e + 31) << 8)) {
                out.fault =
                    name + " has " + std::to_string(blocks) + " blocks, its entry says otherwise";
                return out;
            }
            out.blocksused += blocks;
        }
        t = byte(at);
        s = byte(at + 1);
    }
    // Every sector is free in the BAM exactly when nothing uses it.
    for (int tr = 1; tr <= tracks; tr++) {
        // Offset of the track's first bitmap byte. The + 1 skips the count of free sectors in
        // front of the bitmap, so track 18 of a d64 is at 4 + 4 * 17 + 1 = 73 in 18/0. The second
        // side of a d71 has bare three-byte bitmaps in 53/0, with no count to skip.
        size_t bits;
        if (kind == "d81")
            bits = sectorat(kind, 40, tr <= 40 ? 1 : 2) + 0x10 + 6 * (size_t)((tr - 1) % 40) + 1;
        else if (tr > 35 && kind == "d71")
            bits = sectorat(kind, 53, 0) + 3 * (size_t)(tr - 36);
        else if (tr > 35)
            bits = extended + 4 * (size_t)(tr - 36) + 1;
        else
            bits = sectorat(kind, 18, 0) + 4 + 4 * (size_t)(tr - 1) + 1;
        for (int se = 0; se < sectorsof(kind, tr); se++) {
            // A set bit means free, lowest bit first: sector 10 is bit 2 of the second byte.
            bool free = (byte(bits + (size_t)se / 8) >> (se % 8)) & 1;
            bool inuse = used.count({tr, se}) > 0;
            // The directory and BAM tracks are the drive's own: only what is used there
            // must be marked so.
            bool own = tr == dir || (kind == "d71" && tr == 53);
            // On the drive's own tracks a sector marked in use without an owner is accepted;
            // elsewhere the bit and the set must agree both ways.
            if ((own && inuse && free) || (!own && free == inuse)) {
                out.fault = "the BAM has " + std::to_string(tr) + "/" + std::to_string(se) +
                            (free ? " free" : " in use") + " where it is " +
                            (inuse ? "in use" : "free");
                return out;
            }
        }
    }
    return out;
}

bool makeworkdisk(const std::string &dir) {
    writefile(std::filesystem::path(dir) / "old.bin", pattern(3000));
    int made =
        runquiet("cc1541", {"-q", "-n", "work", "-f", "old", "-w", "old.bin", "disk.d64"}, dir);
    // The host copy goes whether or not cc1541 succeeded, so the directory keeps only the image.
    std::filesystem::remove(std::filesystem::path(dir) / "old.bin");
    return made == 0;
}

bool makeswapgame(const std::string &dir) {
    const char *sides[][3] = {{"side1.d64", "one", "first side"},
                              {"side2.d64", "two", "second side"},
                              {"side3.d64", "three", "third side"}};
    for (const auto &side : sides) {
        // Named after the image, as in side1.d64.bin, so it cannot collide with one of the sides.
        std::string scratch = std::string(side[0]) + ".bin";
        writefile(std::filesystem::path(dir) / scratch, side[2]);
        int made =
            runquiet("cc1541", {"-q", "-n", "side", "-f", side[1], "-w", scratch, side[0]}, dir);
        std::filesystem::remove(std::filesystem::path(dir) / scratch);
        if (made != 0) return false;
    }
    // The list mixes a comment, an empty line, an image not made here, a CR LF ending and blanks
    // around a name, so its reader meets each of them.
    writefile(std::filesystem::path(dir) / "elite.lst",
              "# Elite, three sides\nside1.d64\n\nmissing.d64\nside2.d64\r\n  side3.d64  \n");
    return true;
}

bool makelynx(const std::string &archive, const std::vector<lynxmember> &files) {
    std::filesystem::path scratch = archive + ".members";
    std::filesystem::create_directories(scratch);
    // The archive's path is made absolute because cbmconvert runs in the scratch directory, where
    // a relative one would lead elsewhere.
    std::vector<std::string> args = {"-v0", "-n", "-L",
                                     std::filesystem::absolute(archive).string()};
    for (const auto &f : files) {
        writefile(scratch / f.host, f.bytes);
        args.push_back(f.host);
    }
    int made = runquiet("cbmconvert", args, scratch.string());
    // Removes the members and the directory whatever the result was.
    std::filesystem::remove_all(scratch);
    return made == 0 && std::filesystem::exists(archive);
}

} // namespace testsupport
