// A server program run as a child process for a test: a fresh temporary directory with the
// working directory the program serves, its standard output and error in files beside
// it, the start, the stop by a signal, and the log it leaves. The link tests, the frame's
// test server and the packaging tests build their fixtures on it.
#pragma once
#include "tests/support/support.h"

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

class serverprocess {
  public:
    // The temporary directory is named after prefix; the program works in its "work"
    // directory, or in workdir when one is given (which must exist).
    explicit serverprocess(const std::string &prefix = "tamarind-server",
                           std::filesystem::path workdir = {});
    ~serverprocess() = default;
    serverprocess(const serverprocess &) = delete;
    serverprocess &operator=(const serverprocess &) = delete;

    // The temporary directory, for the test's own files beside the served tree.
    std::filesystem::path scratch() const { return dir.path; }
    std::filesystem::path workdir() const { return work; }
    // The log's name in the working directory: the program's default, or what its -l names.
    std::filesystem::path logname = "tamarind.log";
    std::filesystem::path logpath() const { return work / logname; }

    // Environment changes as childsetup takes them. Every program runs without a display
    // unless env names one, in a session of its own (so without a controlling terminal).
    using environment = std::vector<std::pair<std::string, std::optional<std::string>>>;
    // Starts program with args; a server of this fixture that still runs is killed first.
    // With pipes its standard input and output are pipes of the test's (input(), output()).
    void start(const std::string &program, std::vector<std::string> args, environment env = {},
               bool pipes = false);
    // The signal (SIGTERM unless another is named), then the exit status; the log is
    // complete afterwards.
    int stop(int sig = SIGTERM);
    // Waits (bounded) for the end by itself: the exit status, or -1 when it did not end.
    int waitexit() { return proc.wait(); }
    bool running() { return proc.running(); }
    pid_t pid() const { return proc.pid(); }
    int input() const { return proc.input(); }
    int output() const { return proc.output(); }

    std::string log() const { return readfile(logpath()); }
    std::string out() const { return readfile(dir.path / "stdout"); }
    // Standard error without the note of a start as root (testtexts::withoutrootnote);
    // allerr() with it.
    std::string err() const;
    std::string allerr() const { return readfile(dir.path / "stderr"); }
    // The log and the standard error together, for failure messages.
    std::string report() const;

  private:
    tempdir dir;
    std::filesystem::path work;
    child proc;
};

} // namespace testsupport
