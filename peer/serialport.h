// The C64's end of a serial line: a peer::bytelink over a tty device or a pseudo-terminal's
// master side, with the server's line settings, and a request client on top of it.
#pragma once
#include "link/serial/line.h"
#include "wire/bytelink.h"
#include "peer/requester.h"

#include <memory>
#include <string>

namespace peer {

// Opens device (a path, or "COMn" for the n-th serial port) and sets the line up as the
// server does. nullptr with a one-line reason in error when that fails.
std::unique_ptr<bytelink> openserialpeer(const char *device, std::string &error);

// The same on a descriptor that is already open, such as a pseudo-terminal's master side;
// the link takes it over and closes it. nullptr with a reason when it cannot be set up
// (the descriptor is closed then too).
std::unique_ptr<bytelink> serialpeeronfd(linehandle fd, std::string &error);

// A request client on its own serial line: open, read, write and close in plain or in
// crcmode, every reply byte awaited for at most timeoutms. Throws std::runtime_error with
// the reason when the device cannot be set up.
std::unique_ptr<requester> serialrequester(const std::string &device, bool crcmode, int timeoutms);

} // namespace peer
