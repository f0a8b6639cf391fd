// A parallel-port program run as a process on the simulated port, with the C64 stand-in
// at the other end of the cable. Shared by the parallel tests and the benchmark.
#pragma once
#include "peer/parallelport.h"
#include "tests/support/server.h"

#include <filesystem>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

namespace paralleltest {

// One cable and the library-form program built for it.
struct cablecase {
    const char *cable;   // the stand-in's name for it
    const char *program; // the program's file name
    bool twoline;        // a two-line cable (with atn); otherwise the nibble cable
};
extern const cablecase cables[5];
// How GoogleTest shows a case.
void PrintTo(const cablecase &c, std::ostream *out);
// For test names: the cable's name without dashes.
std::string cablename(const cablecase &c);

// The built programs and libraries.
std::filesystem::path programpath(const std::string &name);
std::filesystem::path simportdir();

// One server process in a fresh working directory on a fresh simulated port at base, the
// C64's end of the cable already on it.
class parallelserver : public testsupport::serverprocess {
  public:
    explicit parallelserver(const cablecase &c, uint16_t base = 0x378);

    std::filesystem::path portfile() const { return scratch() / "port"; }

    // Starts the cable's program (or another one) with args on the simulated port.
    void start(std::vector<std::string> args = {}, const std::string &program = "");

    peer::parallelpeer &c64() { return *link; }
    sim::simregisters &port() { return link->registers(); }
    const cablecase &cable;

  private:
    std::unique_ptr<peer::parallelpeer> link;
};

} // namespace paralleltest
