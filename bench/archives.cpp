// Archives through tamarind-udp beside the same files in a host directory, in the same
// rounds: the "$" listing of a zip of 144 PRG files, and the load of a 170 KB file from a
// zip.
#include "bench/bench.h"
#include "peer/tasks.h"
#include "tests/support/archives.h"
#include "tests/support/udpharness.h"

#include <chrono>
#include <stdexcept>
#include <string>

namespace bench {
namespace {

namespace fs = std::filesystem;

struct compared {
    std::vector<double> archive, host;
    void show(const std::string &name, const char *goal) const {
        double a = median(archive), h = median(host);
        report(name,
               format("%.2f of the host directory (%.2f ms over %.2f ms)", a / h, a * 1e3, h * 1e3),
               goal);
    }
};

void zipped(const fs::path &archive, const fs::path &dir, const std::vector<std::string> &files) {
    if (!testsupport::makearchive("zip", archive.string(), dir.string(), files))
        throw std::runtime_error("zip could not make the archive (is it installed?)");
}

} // namespace

int archives() {
    udptest::tempdir top;
    fs::path host = top.path / "host", big = top.path / "big";
    fs::create_directories(host);
    fs::create_directories(big);
    std::vector<std::string> names;
    for (int i = 0; i < 144; i++) {
        char name[16];
        snprintf(name, sizeof name, "f%03d.prg", i);
        udptest::writefile(host / name, testsupport::pattern(200 + 10 * (size_t)i));
        names.push_back(name);
    }
    zipped(top.path / "games.zip", host, names);
    auto data = testsupport::pattern(170 * 1024);
    udptest::writefile(big / "big.prg", data);
    zipped(top.path / "bigzip.zip", big, {"big.prg"});
    // Made a while ago, as a collection served is: the drive keeps the listing of a folder
    // of an archive only for a file that has not changed in the last second.
    for (const char *name : {"games.zip", "bigzip.zip"})
        fs::last_write_time(top.path / name,
                            fs::last_write_time(top.path / name) - std::chrono::minutes(1));

    // The figures run one after another: the image figure's numbers are free again.
    udptest::server server(top.path, 212);
    auto r = server.requester();
    {
        compared c;
        for (int round = 0; round < 15; round++) {
            for (int which = 0; which < 2; which++) {
                double start = now();
                peer::listing out;
                std::string error = peer::listdirectory(r, which ? "$/HOST/:" : "$/GAMES/:", out);
                // Header, 144 files, footer; the host folder also lists "..".
                if (!error.empty() || out.lines.size() < 146)
                    throw std::runtime_error("listing: " + error);
                (which ? c.host : c.archive).push_back(now() - start);
            }
        }
        c.show("\"$\" listing of a zip of 144 PRG files", "<= 1.5");
    }
    {
        compared c;
        for (int round = 0; round < 9; round++) {
            for (int which = 0; which < 2; which++) {
                double start = now();
                std::vector<uint8_t> back;
                std::string error = peer::loadfile(r, which ? "/BIG/:BIG" : "/BIGZIP/:BIG", back);
                if (!error.empty() || back != data) throw std::runtime_error("load: " + error);
                (which ? c.host : c.archive).push_back(now() - start);
            }
        }
        c.show("load of 170 KB from a zip", "<= 2");
    }
    server.stop();
    return 0;
}

} // namespace bench
