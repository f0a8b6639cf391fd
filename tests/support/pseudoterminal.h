// A serial line for a test: a new pseudo-terminal whose slave side a program is given as
// its port, while the test keeps both sides open and plays the C64 on the master side.
#pragma once
#include "wire/bytelink.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace testsupport {

class ptypair {
  public:
    // On failure both sides stay -1 and slavepath empty.
    ptypair();
    ~ptypair();
    ptypair(const ptypair &) = delete;
    ptypair &operator=(const ptypair &) = delete;

    bool opened() const { return slave >= 0; }
    // Polls until a program has set the line up (115200 baud, not canonical); false once
    // running() says it ended or limit has passed.
    bool waitconfigured(const std::function<bool()> &running,
                        std::chrono::steady_clock::duration limit);
    // The C64's end on the master side; the link owns the master descriptor from here.
    std::unique_ptr<peer::bytelink> peerlink();

    int master = -1;
    int slave = -1;
    std::string slavepath;
};

} // namespace testsupport
