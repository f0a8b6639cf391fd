// The C64 stand-in's view of a drive: the four requests, whatever link carries them.
// A stream requester (byte-stream links, plain or crcmode) and a datagram requester
// (the network link) implement it; the user tasks in peer/tasks.h are written on it once.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace peer {

enum class outcome {
    ok,       // the server answered in full
    noanswer, // the server did not answer within the requester's own time-out
    refused,  // the server answered a write with 0x02 (acknowledge or final status)
    damaged,  // the reply arrived but its check byte or shape is wrong
    // No reply to a request that is not sent again because a second one would do more
    // than the first: a write would store its block twice, a read would skip one. Whether
    // the server carried it out is unknown.
    unconfirmed,
};

struct readresult {
    std::vector<uint8_t> data;
    uint8_t status = 0;  // end status: 0x00 more, 0x40 ends with this block, 0x42 short
    bool closed = false; // the closed-channel reply
};

class requester {
  public:
    virtual ~requester() = default;
    // name is sent as PETSCII bytes, as given, followed by its terminator.
    virtual outcome open(uint8_t channel, const std::string &name, uint8_t &reply) = 0;
    virtual outcome read(uint8_t channel, uint32_t count, readresult &result) = 0;
    virtual outcome write(uint8_t channel, std::span<const uint8_t> data) = 0;
    virtual outcome close(uint8_t channel) = 0;
    // The largest read and write one request of this link carries.
    virtual uint32_t maxread() const = 0;
    virtual uint32_t maxwrite() const = 0;
};

} // namespace peer
