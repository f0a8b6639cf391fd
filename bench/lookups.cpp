// Directory work through tamarind-udp beside a bare scan of the same directory: opening a
// file by name in a directory of 10,000 files, and the "$" listing of 50,000 files, of
// which only as many lines as the listing holds are kept.
//
// The references are measured by this process on the same directory in the same rounds:
// opendir, readdir to the end and a stat of every entry; and readdir alone.
//
// Then the same names as 10,000 PC64 files (f00000.p00 ... whose headers name them)
// beside 10,000 plain .prg files, both through tamarind-udp in turn: the "$" listing
// and the open of the name the host lists last.
#include "bench/bench.h"
#include "peer/tasks.h"
#include "tests/support/udpharness.h"

#include <cstring>
#include <dirent.h>
#include <ctime>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace bench {
namespace {

namespace fs = std::filesystem;

// n empty files f00000.prg ... in dir.
void makefiles(const fs::path &dir, int n) {
    fs::create_directories(dir);
    for (int i = 0; i < n; i++) {
        char name[32];
        snprintf(name, sizeof name, "f%05d.prg", i);
        int fd = open((dir / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) throw std::runtime_error("cannot create the files");
        close(fd);
    }
}

// Seconds for one pass over dir, with a stat of every entry or without.
double scan(const fs::path &dir, bool withstat, std::string *last = nullptr) {
    double start = now();
    DIR *d = opendir(dir.c_str());
    if (!d) throw std::runtime_error("cannot open the directory");
    long seen = 0;
    while (dirent *e = readdir(d)) {
        if (withstat) {
            struct stat st;
            if (fstatat(dirfd(d), e->d_name, &st, 0) == 0) seen++;
        }
        if (last && strncmp(e->d_name, "f", 1) == 0) *last = e->d_name;
    }
    closedir(d);
    double t = now() - start;
    if (withstat && seen == 0) throw std::runtime_error("no entry could be stat-ed");
    return t;
}

// n PC64 files f00000.p00 ... in dir, each a header naming it F00000 ... and one byte.
void makepc64files(const fs::path &dir, int n) {
    fs::create_directories(dir);
    for (int i = 0; i < n; i++) {
        char name[32], c64[17] = {};
        snprintf(name, sizeof name, "f%05d.p00", i);
        snprintf(c64, sizeof c64, "F%05d", i);
        std::string file("C64File\0", 8);
        file.append(c64, 16);
        file.append("\0\0x", 3);
        testsupport::writefile(dir / name, file);
    }
}

// A directory at rest, and its files: their last change an hour ago, as a collection's is.
void settle(const fs::path &dir) {
    struct timespec old[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    for (const auto &e : fs::directory_iterator(dir)) utimensat(AT_FDCWD, e.path().c_str(), old, 0);
    utimensat(AT_FDCWD, dir.c_str(), old, 0);
}

struct compared {
    std::vector<double> server, withstat, readdironly;
    void show(const std::string &name, const std::string &goal) const {
        double s = median(server), w = median(withstat), r = median(readdironly);
        report(name,
               format("%.2f of readdir+stat (readdir alone %.2f; %.2f ms over %.2f ms)", s / w,
                      r / w, s * 1e3, w * 1e3),
               goal);
    }
};

} // namespace

int lookups() {
    udptest::tempdir top;
    fs::path small = top.path / "d10000", large = top.path / "d50000";
    makefiles(small, 10000);
    makefiles(large, 50000);

    {
        // The file that the host lists last: the whole directory is scanned to find it.
        std::string last;
        scan(small, false, &last);
        std::string name = last.substr(0, last.find('.'));
        for (char &c : name) c = (char)toupper((unsigned char)c);
        udptest::server server(small, 204);
        auto r = server.requester();
        compared c;
        for (int round = 0; round < 15; round++) {
            c.withstat.push_back(scan(small, true));
            c.readdironly.push_back(scan(small, false));
            double start = now();
            uint8_t reply = 0xFF;
            if (r.open(0, name, reply) != peer::outcome::ok || reply != 0 ||
                r.close(0) != peer::outcome::ok)
                throw std::runtime_error("the server does not open " + name);
            c.server.push_back(now() - start);
        }
        server.stop();
        c.show("open by name among 10,000 files", "<= 0.5");
    }
    {
        udptest::server server(large, 208);
        auto r = server.requester();
        compared c;
        size_t lines = 0;
        for (int round = 0; round < 7; round++) {
            c.withstat.push_back(scan(large, true));
            c.readdironly.push_back(scan(large, false));
            double start = now();
            peer::listing out;
            std::string error = peer::listdirectory(r, "$", out);
            if (!error.empty()) throw std::runtime_error("listing: " + error);
            c.server.push_back(now() - start);
            lines = out.lines.size();
        }
        server.stop();
        c.show(format("\"$\" listing of 50,000 files (%zu lines)", lines),
               "stats only for the lines kept");
    }
    {
        fs::path pc64 = top.path / "p10000", prg = top.path / "f10000";
        makepc64files(pc64, 10000);
        makefiles(prg, 10000);
        // In each the name that the host lists last: both are scanned to their end.
        auto lastname = [](const fs::path &dir) {
            std::string last;
            scan(dir, false, &last);
            std::string name = last.substr(0, last.find('.'));
            for (char &c : name) c = (char)toupper((unsigned char)c);
            return name;
        };
        std::string lastp = lastname(pc64), lastf = lastname(prg);
        settle(pc64);
        settle(prg);
        udptest::server server(top.path, 212);
        auto r = server.requester();
        std::vector<double> listp, listf, openp, openf;
        auto list = [&](const std::string &dir) {
            double start = now();
            peer::listing out;
            std::string error = peer::listdirectory(r, "$/" + dir + "/:*", out);
            if (!error.empty() || out.lines.size() < 2000)
                throw std::runtime_error("listing of " + dir + ": " + error);
            return now() - start;
        };
        auto open = [&](const std::string &dir, const std::string &name) {
            double start = now();
            uint8_t reply = 0xFF;
            if (r.open(0, "/" + dir + "/:" + name, reply) != peer::outcome::ok || reply != 0 ||
                r.close(0) != peer::outcome::ok)
                throw std::runtime_error("the server does not open " + name + " in " + dir);
            return now() - start;
        };
        // Which goes first alternates.
        for (int round = 0; round < 15; round++) {
            for (int i = 0; i < 2; i++) {
                if ((round + i) % 2) {
                    listp.push_back(list("P10000"));
                    openp.push_back(open("P10000", lastp));
                } else {
                    listf.push_back(list("F10000"));
                    openf.push_back(open("F10000", lastf));
                }
            }
        }
        // A save looks its name up first: a directory of 10,000 files against an empty one.
        fs::create_directories(top.path / "empty");
        std::vector<double> savefull, saveempty;
        auto save = [&](const std::string &dir, int i) {
            double start = now();
            std::string error = peer::savefile(r, "/" + dir + "/:NEW" + std::to_string(i),
                                               std::vector<uint8_t>(10, 1));
            if (!error.empty()) throw std::runtime_error("save into " + dir + ": " + error);
            return now() - start;
        };
        for (int round = 0; round < 15; round++) {
            savefull.push_back(save("F10000", round));
            saveempty.push_back(save("EMPTY", round));
        }
        server.stop();
        report("save into a directory of 10,000 files",
               format("%.2f us per file already there (%.2f ms over %.2f ms into an empty one)",
                      (median(savefull) - median(saveempty)) / 10000 * 1e6, median(savefull) * 1e3,
                      median(saveempty) * 1e3),
               "measured");
        report("\"$\" of 10,000 PC64 files / the same as .prg",
               format("%.2f (%.2f ms over %.2f ms)", median(listp) / median(listf),
                      median(listp) * 1e3, median(listf) * 1e3),
               "<= 1.5");
        report("open among 10,000 PC64 files / the same as .prg",
               format("%.2f (%.2f ms over %.2f ms)", median(openp) / median(openf),
                      median(openp) * 1e3, median(openf) * 1e3),
               "<= 1.5");
    }
    return 0;
}

} // namespace bench
