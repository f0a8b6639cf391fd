// A server on a thread behind the pair link, in a temporary directory, with its log.
#pragma once
#include "sim/pairlink.h"
#include "peer/stream.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

class session : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // The log so far.
    std::string log();
    // Waits (bounded) until the server idles with nothing left to read.
    void waitidle();
    // Waits (bounded) until the log holds text count times.
    void waitlog(const std::string &text, int count = 1);

    // Host files in the served directory.
    void makefile(const std::string &name, const std::string &content);
    void makesized(const std::string &name, uint64_t size);
    std::string content(const std::string &name);
    bool exists(const std::string &name);
    // The drive status message as it stands, without its carriage return.
    std::string status();

    sim::pairend link;
    peer::streamrequester plain{link, false};
    peer::streamrequester crc{link, true};
    testsupport::tempdir scratch{"tamarind-channels"};
    std::string base, root, logpath;

  private:
    std::thread server;
    std::string previous;
};

// The same tests in plain mode and in crcmode.
class bothmodes : public session, public ::testing::WithParamInterface<bool> {
  protected:
    peer::streamrequester &r() { return GetParam() ? crc : plain; }
};

std::vector<uint8_t> bytes(const std::string &text);
