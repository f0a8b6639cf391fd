// The C64's end of the simulated USB adapter on Windows: the adapter's local socket is a
// POSIX one, so a request client cannot attach to it here.
#include "peer/usblink.h"

#include <stdexcept>

namespace peer {

std::unique_ptr<requester> usbrequester(const std::string &, bool, int) {
    throw std::runtime_error("the simulated USB adapter is not available on Windows");
}

} // namespace peer
