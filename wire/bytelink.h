// The C64's end of a byte-stream link: single bytes out and in, with a time-out of the
// stand-in's own. The pair link (in-process, for tests), the serial link and the parallel
// cables implement it.
#pragma once
#include <cstdint>

namespace peer {

class bytelink {
  public:
    virtual ~bytelink() = default;
    // Sends one byte; false when the link failed.
    virtual bool put(uint8_t byte) = 0;
    // Receives one byte within timeoutms milliseconds; false on time-out or failure.
    virtual bool get(uint8_t &byte, int timeoutms) = 0;
    // Drops whatever the server sent that has not been read yet.
    virtual void discard() = 0;
    // The next byte put is the command byte of a new request. A link whose C64 announces a
    // request on a line of its own (the two-line parallel cables' atn) does that first.
    virtual void beginrequest() {}
};

} // namespace peer
