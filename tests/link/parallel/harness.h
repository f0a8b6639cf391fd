// A parallel-port program run as a process on the simulated port, with the C64 stand-in
// at the other end of the cable. Shared by the parallel tests and the benchmark.
#pragma once
#include "peer/parallelport.h"
#include "tests/support/support.h"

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
class parallelserver {
  public:
    explicit parallelserver(const cablecase &c, uint16_t base = 0x378);

    std::filesystem::path workdir() const { return dir.path / "work"; }
    std::filesystem::path logpath() const { return workdir() / "tamarind.log"; }
    std::filesystem::path portfile() const { return dir.path / "port"; }
    std::filesystem::path scratch() const { return dir.path; }

    // Starts the cable's program (or another one) with args on the simulated port.
    void start(std::vector<std::string> args = {}, const std::string &program = "");
    // SIGTERM, then the exit status; the log is complete afterwards.
    int stop();
    int waitexit() { return proc.wait(); }
    bool running() { return proc.running(); }
    pid_t pid() const { return proc.pid(); }
    std::string log() const { return testsupport::readfile(logpath()); }
    std::string err() const { return testsupport::readfile(dir.path / "stderr"); }
    // The log and the standard error together, for failure messages.
    std::string report() const;

    peer::parallelpeer &c64() { return *link; }
    peer::simregisters &port() { return link->registers(); }
    const cablecase &cable;

  private:
    testsupport::tempdir dir{"tamarind-parallel"};
    testsupport::child proc;
    std::unique_ptr<peer::parallelpeer> link;
};

} // namespace paralleltest
