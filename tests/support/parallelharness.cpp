// The parallel programs on the simulated port, for the tests and the benchmark.
#include "tests/support/parallelharness.h"

#include <stdexcept>

namespace fs = std::filesystem;

namespace paralleltest {

// Runs a parallel-port program on a simulated port, with a peer at the other end of the cable. The
// constructor opens the peer on portfile(), and start() passes that same path to the program in
// its environment, so both ends meet in one file.
const cablecase cables[5] = {
    {"control-only", "tamarind-control-only", true},
    {"status-busy", "tamarind-status-busy", true},
    {"status-ack", "tamarind-status-ack", true},
    {"status-ack-inverted", "tamarind-status-ack-inverted", true},
    {"nibble", "tamarind-nibble", false},
};

std::string cablename(const cablecase &c) {
    std::string name;
    for (const char *p = c.cable; *p; p++)
        if (*p != '-') name += *p;
    return name;
}

void PrintTo(const cablecase &c, std::ostream *out) {
    *out << c.cable;
}

fs::path programpath(const std::string &name) {
    return fs::path(TEST_PROGRAMS) / name;
}

fs::path simportdir() {
    return TEST_SIMPORT;
}

// Keeps a reference to c, not a copy, so the case must outlive this object, as the entries of
// cables do.
parallelserver::parallelserver(const cablecase &c, uint16_t base)
    : serverprocess("tamarind-parallel"), cable(c) {
    std::string error;
    link = peer::parallelpeer::open(c.cable, portfile(), base, true, error);
    if (!link) throw std::runtime_error(error);
}

void parallelserver::start(std::vector<std::string> args, const std::string &program) {
    serverprocess::start(
        programpath(program.empty() ? cable.program : program).string(), std::move(args),
        {{sim::SIMPORT_VARIABLE, portfile().string()}, {"LD_LIBRARY_PATH", simportdir().string()}});
}

} // namespace paralleltest
