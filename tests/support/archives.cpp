// Archives made for the tests: the standard tools run in the members' directory, and an
// LHA maker of stored members.
#include "tests/support/archives.h"
#include "tests/support/diskimages.h"
#include "tests/support/support.h"

#include <filesystem>
#include <fstream>

namespace testsupport {

// Builds archives and gzip files for the tests. makearchive chooses a command line by kind and
// runs it in the members' directory; for "lha" it has lhaof collect the members and makelha write
// the bytes itself. makegzipcases compresses two files of noise, then damages, cuts or joins
// copies of the results and pairs each with what a reader should answer. Failure is reported by
// false or, from makegzipcases, by an empty list.
const std::vector<std::string> ARCHIVEKINDS = {"zip", "7z", "tar", "tgz", "lha"};

// The members as LHA entries, read from dir: a folder's files after its own entry.
static bool lhaof(const std::string &dir, const std::string &member, std::vector<lhamember> &out) {
    std::filesystem::path at = std::filesystem::path(dir) / member;
    if (std::filesystem::is_directory(at)) {
        // The trailing slash is what makelha recognises a folder by.
        out.push_back({member + "/", {}});
        // directory_iterator promises no order, so the entries within a folder may come in a
        // different order from one machine to the next.
        for (const auto &e : std::filesystem::directory_iterator(at))
            if (!lhaof(dir, member + "/" + e.path().filename().string(), out)) return false;
        return true;
    }
    std::string bytes = readfile(at.string());
    out.push_back({member, std::vector<uint8_t>(bytes.begin(), bytes.end())});
    // Checked after the entry was added, so out is usable only when the result is true;
    // makearchive gives up on false and writes nothing.
    return std::filesystem::is_regular_file(at);
}

bool makearchive(const std::string &kind, const std::string &archive, const std::string &dir,
                 const std::vector<std::string> &members) {
    std::vector<std::string> args;
    std::string program;
    if (kind == "zip") {
        program = "zip";
        args = {"-q", "-r", archive};
    } else if (kind == "7z") {
        program = "7z";
        args = {"a", "-bd", "-y", archive};
    } else if (kind == "tar" || kind == "tgz") {
        program = "tar";
        args = {kind == "tar" ? "-cf" : "-czf", archive};
    } else if (kind == "lha") {
        std::vector<lhamember> all;
        for (const auto &m : members)
            if (!lhaof(dir, m, all)) return false;
        return makelha(archive, all);
    } else {
        return false;
    }
    args.insert(args.end(), members.begin(), members.end());
    // An archive left from before would be added to by zip and 7z, and would satisfy the exists
    // check even if the tool wrote nothing. The tool runs in dir but this check runs in the
    // caller's directory, so archive should be an absolute path.
    std::filesystem::remove(archive);
    return runquiet(program, args, dir) == 0 && std::filesystem::exists(archive);
}

bool makegzip(const std::string &path) {
    std::filesystem::path file(path);
    // -n leaves the name and time out of the header, so the same input gives the same bytes; -f
    // overwrites an earlier result without asking.
    return runquiet("gzip", {"-k", "-n", "-f", file.filename().string()},
                    file.parent_path().string()) == 0;
}

// Bytes gzip cannot make smaller, so it stores them as they are.
static std::vector<uint8_t> noise(size_t n, uint32_t seed) {
    std::vector<uint8_t> out(n);
    for (auto &b : out) {
        seed = seed * 1103515245u + 12345u;
        // Takes bits 23 to 30, because the low bits of such a generator repeat after a short
        // period. The same seed gives the same bytes on each run.
        b = (uint8_t)(seed >> 23);
    }
    return out;
}

std::vector<gzipcase> makegzipcases(const std::string &dir) {
    namespace fs = std::filesystem;
    fs::path at(dir);
    const auto first = noise(3000, 1), second = noise(2000, 2);
    writefile(at / "first.prg", first);
    writefile(at / "second.prg", second);
    if (!makegzip((at / "first.prg").string()) || !makegzip((at / "second.prg").string()) ||
        runquiet("tar", {"-czf", "trailer.tgz", "first.prg"}, dir) != 0)
        return {};
    // Kept in memory, because the files are removed next and only the altered copies stay in dir.
    const std::string gz = readfile(at / "first.prg.gz"), other = readfile(at / "second.prg.gz");
    fs::remove(at / "first.prg");
    fs::remove(at / "second.prg");
    fs::remove(at / "first.prg.gz");
    fs::remove(at / "second.prg.gz");
    auto flipped = [](std::string bytes, size_t offset) {
        // Inverting all eight bits guarantees that the byte changes, whatever it was.
        bytes[offset] = (char)~bytes[offset];
        return bytes;
    };
    // The trailer: CRC-32, then the length, four bytes each.
    writefile(at / "crc.prg.gz", flipped(gz, gz.size() - 8));
    // The length is stored low byte first, so 3000 is B8 0B 00 00; size - 3 is the 0B, which
    // becomes F4.
    writefile(at / "length.prg.gz", flipped(gz, gz.size() - 3));
    // The middle lies well inside the 3000 stored bytes, so the stream still decodes and only the
    // CRC-32 can tell.
    writefile(at / "data.prg.gz", flipped(gz, gz.size() / 2));
    // Cuts off exactly the length field and leaves the CRC-32 in place.
    writefile(at / "short.prg.gz", gz.substr(0, gz.size() - 4));
    writefile(at / "trailing.prg.gz", gz + "junk");
    const std::string tgz = readfile(at / "trailer.tgz");
    // size - 6 is the third byte of the CRC-32, which lies just before the length.
    writefile(at / "trailer.tgz", flipped(tgz, tgz.size() - 6));
    writefile(at / "twice.prg.gz", gz + other);
    writefile(at / "padded.prg.gz", gz + std::string(512, '\0'));
    std::vector<uint8_t> both = first;
    both.insert(both.end(), second.begin(), second.end());
    return {{"crc.prg.gz", {}, {23}},      {"length.prg.gz", {}, {23}},
            {"data.prg.gz", {}, {23}},     {"short.prg.gz", {}, {23, 66}},
            {"trailing.prg.gz", {}, {23}}, {"trailer.tgz", {}, {23}},
            {"twice.prg.gz", both, {}},    {"padded.prg.gz", first, {}}};
}

// CRC-16 as LHA checks its data (reflected 0x8005, starting at 0).
static uint16_t crc16(const std::vector<uint8_t> &bytes) {
    // Without bytes the result stays 0, as for a folder; the single byte 0x01 gives 0xC0C1.
    uint16_t crc = 0;
    for (uint8_t b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; i++) crc = (uint16_t)(crc & 1 ? (crc >> 1) ^ 0xA001 : crc >> 1);
    }
    return crc;
}

bool makelha(const std::string &archive, const std::vector<lhamember> &members) {
    std::string out;
    auto le = [&](uint32_t v, int n) {
        for (int i = 0; i < n; i++) out.push_back((char)(v >> (8 * i)));
    };
    for (const auto &m : members) {
        bool folder = !m.path.empty() && m.path.back() == '/';
        std::string name = m.path;
        // The header's size has to fit in one byte. The fixed fields it counts take 22, so a name
        // of 200 gives 222.
        if (name.size() > 200) return false;
        size_t start = out.size();
        out.push_back(0); // the header's size and checksum, filled in below
        out.push_back(0);
        out += folder ? "-lhd-" : "-lh0-";
        le((uint32_t)m.bytes.size(), 4); // stored: packed as large as it is
        le((uint32_t)m.bytes.size(), 4);
        le(0x5A210000, 4); // 1 January 2025, in DOS's date and time
        // The DOS attributes: 0x10 for a directory, 0x20 for an ordinary file.
        out.push_back(folder ? 0x10 : 0x20);
        out.push_back(0); // header level 0
        out.push_back((char)name.size());
        out += name;
        le(crc16(m.bytes), 2);
        // Counts from the method on, without the size and checksum bytes themselves: 26 for the
        // name "game". The checksum covers the same range, so it has to be computed after the last
        // header field and before the data is appended.
        size_t size = out.size() - start - 2;
        uint8_t sum = 0;
        for (size_t i = start + 2; i < out.size(); i++) sum = (uint8_t)(sum + (uint8_t)out[i]);
        out[start] = (char)size;
        out[start + 1] = (char)sum;
        out.append(m.bytes.begin(), m.bytes.end());
    }
    out.push_back(0); // the end of the archive
    std::ofstream file(archive, std::ios::binary | std::ios::trunc);
    file.write(out.data(), (std::streamsize)out.size());
    // Also false when the file could not be opened, since a write to such a stream fails.
    return (bool)file;
}

} // namespace testsupport
