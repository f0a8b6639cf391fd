// A new pseudo-terminal pair, and the C64's end of it through the stand-in.
#include "tests/support/pseudoterminal.h"

#include "peer/serialport.h"

#include <gtest/gtest.h>

#include <climits>
#include <pty.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

// Opens a pseudo-terminal pair, waits for a program to set up the slave side, and hands the master
// to a peer link. The slave stays open here until the destructor, so waitconfigured() can read the
// line settings through it. peerlink() works once, since it gives the master away.
ptypair::ptypair() {
    char path[PATH_MAX];
    if (openpty(&master, &slave, path, nullptr, nullptr) != 0) {
        master = slave = -1;
        return;
    }
    slavepath = path;
}

ptypair::~ptypair() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
}

bool ptypair::waitconfigured(const std::function<bool()> &running,
                             std::chrono::steady_clock::duration limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        termios t;
        if (tcgetattr(slave, &t) == 0 && cfgetospeed(&t) == B115200 && !(t.c_lflag & ICANON))
            return true;
        // Asked after the settings, so a program that set the line up and then ended still counts
        // as having done so.
        if (!running()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

std::unique_ptr<peer::bytelink> ptypair::peerlink() {
    std::string error;
    auto link = peer::serialpeeronfd(master, error);
    master = -1;
    if (!link) ADD_FAILURE() << error;
    return link;
}

} // namespace testsupport
