// Starting, waiting for and stopping the real tamarind-udp; ports held for the tests.
#include "tests/support/udpharness.h"

#include "peer/tasks.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace udptest {

namespace fs = std::filesystem;
using clock = std::chrono::steady_clock;

// The server keeps the low 8 bits of -N, so a larger number would name another test's
// port.
static void checknetwork(int network) {
    if (network < 0 || network > 255)
        throw std::out_of_range("network number " + std::to_string(network) + " is not in 0..255");
}

int holdport(int network) {
    checknetwork(network);
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(peer::udpport(uint8_t(network)));
    if (fd >= 0 && bind(fd, (const sockaddr *)&a, sizeof a) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
}

bool portfree(int network) {
    int fd = holdport(network);
    if (fd < 0) return false;
    close(fd);
    return true;
}

int networkfree(int from, int below) {
    for (int n = from; n < below; n++)
        if (portfree(n)) return n;
    return 0;
}

// Runs program in dir to its end (bounded), its standard output and error into the two
// files.
static int runto(const std::string &program, const std::vector<std::string> &args,
                 const fs::path &dir, const fs::path &out, const fs::path &err) {
    testsupport::childsetup setup;
    setup.program = program;
    setup.args = args;
    setup.dir = dir;
    setup.outfile = out;
    setup.errfile = err;
    testsupport::child c(setup);
    return c.wait();
}

// Files of the harness's own live beside the served directory, never inside it.
static fs::path sidefile(const fs::path &dir, const char *what) {
    return dir.parent_path() / (dir.filename().string() + what);
}

runresult runserver(const fs::path &dir, const std::vector<std::string> &args) {
    fs::path out = sidefile(dir, ".out"), err = sidefile(dir, ".err");
    runresult r;
    r.status = runto(TAMARIND_UDP, args, dir, out, err);
    r.errors = readfile(err);
    fs::remove(out);
    fs::remove(err);
    return r;
}

toolresult runtool(const std::string &program, const std::vector<std::string> &args,
                   const fs::path &dir) {
    fs::path out = sidefile(dir, ".tool-out"), err = sidefile(dir, ".tool-err");
    toolresult r;
    r.status = runto(program, args, dir, out, err);
    r.out = readfile(out);
    r.errors = readfile(err);
    fs::remove(out);
    fs::remove(err);
    return r;
}

server::server(const fs::path &served, int base, std::vector<std::string> args, bool answers)
    : server(TAMARIND_UDP, served, base, std::move(args), answers) {}

server::server(const std::string &program, const fs::path &served, int base,
               std::vector<std::string> args, bool answers, environment env)
    : serverprocess("tamarind-udp", served) {
    // The log the server is given with -l, or its default in the served directory.
    for (size_t i = 0; i + 1 < args.size(); i++)
        if (args[i] == "-l") logname = args[i + 1];
    checknetwork(base);
    checknetwork(base + 3);
    for (int n = base; n < base + 4 && number < 0; n++) {
        if (!portfree(n)) continue;
        std::vector<std::string> with = args;
        with.insert(with.end(), {"-N", std::to_string(n)});
        std::error_code ignored;
        fs::remove(logpath(), ignored);
        start(program, with, env);
        // The log is created only once the port is bound; a port taken by someone else
        // meanwhile ends the child with "Cannot bind" instead.
        auto until = clock::now() + testsupport::WAITLIMIT;
        while (running() && !fs::exists(logpath()) && clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (running() && fs::exists(logpath()))
            number = n;
        else
            stop(SIGKILL);
    }
    if (number < 0) throw std::runtime_error("tamarind-udp did not start: " + err());
    if (answers) {
        auto r = requester();
        uint8_t reply = 0;
        if (r.open(15, "", reply) != peer::outcome::ok)
            throw std::runtime_error("tamarind-udp does not answer");
    }
}

peer::datagramrequester server::requester(const std::string &local, int timeoutms,
                                          int tries) const {
    return peer::datagramrequester("127.0.0.1", (uint8_t)number, local, timeoutms, tries);
}

bool inorder(const std::string &text, const std::vector<std::string> &pieces,
             std::string &missing) {
    size_t at = 0;
    for (const std::string &piece : pieces) {
        size_t found = text.find(piece, at);
        if (found == std::string::npos) {
            missing = piece;
            return false;
        }
        at = found + piece.size();
    }
    return true;
}

std::string status(peer::requester &r) {
    std::string text;
    std::string error = peer::readstatus(r, text);
    return error.empty() ? text : "error: " + error;
}

std::string command(peer::requester &r, const std::string &text) {
    std::string error = peer::writecommand(r, text);
    return error.empty() ? status(r) : "error: " + error;
}

std::string loaded(peer::requester &r, const std::string &name) {
    std::vector<uint8_t> data;
    std::string error = peer::loadfile(r, name, data);
    return error.empty() ? std::string(data.begin(), data.end()) : "error: " + error;
}

} // namespace udptest
