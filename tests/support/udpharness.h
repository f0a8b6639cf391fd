// The real tamarind-udp as a process for the tests: a temporary served directory, a free
// network number, start-up detection, shutdown by SIGTERM and the log it leaves.
#pragma once
#include "peer/datagram.h"
#include "tests/support/server.h"
#include "tests/support/support.h"

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

namespace udptest {

// The shared helpers under the names the tests and the benchmark know here.
using testsupport::readfile;
using testsupport::tempdir;
using testsupport::writefile;

// Network numbers are what -N keeps, 0..255; the functions below and the server throw
// std::out_of_range for any other. Each test owns the numbers it names, four from a
// server's base: before taking one, grep the tests for those taken (server's bases,
// networkfree's and holdport's ranges).

// True when no socket holds UDP port 64000 + network.
bool portfree(int network);
// Binds UDP port 64000 + network for as long as the result lives (-1 on failure).
int holdport(int network);
// The first network number from from on, below below, whose port is free; 0 when none is
// (from is at least 1).
int networkfree(int from, int below = 256);

struct runresult {
    int status = -1;    // exit status, 128 + signal, -1 when it had to be killed
    std::string errors; // what it wrote to standard error
};

class server : public testsupport::serverprocess {
  public:
    // Starts tamarind-udp in dir with args, with -N n for the first free n from base on
    // (each test owns base .. base+3, below 256), and waits until it has bound its port;
    // with answers (the C64 at 127.0.0.1 configured) also until it answers a status
    // request.
    server(const std::filesystem::path &dir, int base,
           std::vector<std::string> args = {"-i", "127.0.0.1"}, bool answers = true);
    // The same with another tamarind-udp program, such as an installed one, and with
    // changes to its environment (a DISPLAY for the status window).
    server(const std::string &program, const std::filesystem::path &dir, int base,
           std::vector<std::string> args = {"-i", "127.0.0.1"}, bool answers = true,
           environment env = {});
    int network() const { return number; }
    // A requester from local address to this server.
    peer::datagramrequester requester(const std::string &local = "127.0.0.1",
                                      int timeoutms = testsupport::WAITLIMITMS,
                                      int tries = 1) const;

  private:
    int number = -1;
};

// Runs tamarind-udp in dir with args to its end (for start-up failures; bounded).
runresult runserver(const std::filesystem::path &dir, const std::vector<std::string> &args);

// Runs a program with args to its end, standard output and error captured.
struct toolresult {
    int status = -1;
    std::string out;
    std::string errors;
};
toolresult runtool(const std::string &program, const std::vector<std::string> &args,
                   const std::filesystem::path &dir);

// True when every piece occurs in text, each after the end of the one before.
bool inorder(const std::string &text, const std::vector<std::string> &pieces, std::string &missing);

// What the C64 is told, as text: the status message (channel 15 open), the status a command
// written to the open channel 15 leaves, and the data of a load; each "error: " and what
// went wrong when the exchange failed, so a comparison shows it.
std::string status(peer::requester &r);
std::string command(peer::requester &r, const std::string &text);
std::string loaded(peer::requester &r, const std::string &name);

} // namespace udptest
