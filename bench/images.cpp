// Disk images through tamarind-udp beside the same files in a host directory, in the same
// rounds: the "$" listing of a full D64 (144 entries) and the load of a 170 KB file from a
// D81 (a D64 holds 168 KB at most).
#include "bench/bench.h"
#include "peer/tasks.h"
#include "tests/support/udpharness.h"
#include "tests/support/diskimages.h"

#include <stdexcept>
#include <string>

namespace bench {
namespace {

namespace fs = std::filesystem;

// Holds the seconds of each timed request, one entry per round and side. The verdict rests on
// medians, so a single slow round hardly moves the ratio: 12 ms over 10 ms shows as 1.20, just at
// the goal.
struct compared {
    std::vector<double> image, host;
    void show(const std::string &name) const {
        double i = median(image), h = median(host);
        report(name,
               format("%.2f of the host directory (%.2f ms over %.2f ms)", i / h, i * 1e3, h * 1e3),
               "<= 1.2");
    }
};

// Runs in dir, so the relative "host/..." paths and the image names in args resolve there. A
// non-zero exit throws, which ends the figure before anything is timed.
void tool(const std::vector<std::string> &args, const fs::path &dir) {
    if (testsupport::runquiet("cc1541", args, dir.string()) != 0)
        throw std::runtime_error("cc1541 could not make the image (is it installed?)");
}

} // namespace

int images() {
    udptest::tempdir top;
    fs::path host = top.path / "host";
    fs::create_directories(host);
    std::vector<std::string> args = {"-q", "-m"};
    for (int i = 0; i < 144; i++) {
        char name[16];
        snprintf(name, sizeof name, "f%03d", i);
        // At 200 bytes each file fits in one 254-byte block, so it is the directory of the D64
        // that fills up (18 sectors of 8 entries make 144), not its data area.
        udptest::writefile(host / (std::string(name) + ".prg"), testsupport::pattern(200));
        args.insert(args.end(), {"-f", name, "-w", "host/" + std::string(name) + ".prg"});
    }
    args.push_back("full.d64");
    tool(args, top.path);
    auto big = testsupport::pattern(170 * 1024);
    udptest::writefile(host / "big.prg", big);
    // This puts big.prg into the host folder as well, so the host listing below needs the pattern
    // F* to match the image's 144 entries.
    tool({"-q", "-f", "big", "-w", "host/big.prg", "big.d81"}, top.path);

    udptest::server server(top.path, 212);
    auto r = server.requester();
    {
        compared c;
        for (int round = 0; round < 15; round++) {
            // Image and host take turns within a round, so a change in the machine's load falls on
            // both.
            for (int which = 0; which < 2; which++) {
                double start = now();
                peer::listing out;
                std::string error = peer::listdirectory(r, which ? "$/HOST/:F*" : "$/FULL/:", out);
                // Header, 144 files and footer, exactly: a line more or less would mean the two
                // sides list different things.
                if (!error.empty() || out.lines.size() != 146)
                    throw std::runtime_error("listing: " + error);
                (which ? c.host : c.image).push_back(now() - start);
            }
        }
        c.show("\"$\" listing of a full D64 (144 entries)");
    }
    {
        compared c;
        for (int round = 0; round < 9; round++) {
            for (int which = 0; which < 2; which++) {
                double start = now();
                std::vector<uint8_t> data;
                std::string error = peer::loadfile(r, which ? "/HOST/:BIG" : "/BIG/:BIG", data);
                // The comparison with the original bytes falls inside the timed span, equally for
                // both sides.
                if (!error.empty() || data != big) throw std::runtime_error("load: " + error);
                (which ? c.host : c.image).push_back(now() - start);
            }
        }
        c.show("load of 170 KB from a D81");
    }
    server.stop();
    return 0;
}

} // namespace bench
