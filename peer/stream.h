// The C64 stand-in's requests over a byte-stream link, plain or in crcmode.
#pragma once
#include "wire/bytelink.h"
#include "peer/requester.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace peer {

// Frames open, read, write and close as the C64 sends them over a byte link: argument
// block, check byte (crcmode), trailing byte, then the replies. Every reply byte must
// arrive within timeoutms, so a silent server gives outcome::noanswer, never a hang.
// The link is borrowed and must outlive the requester.
class streamrequester : public requester {
  public:
    explicit streamrequester(bytelink &link, bool crcmode = false, int timeoutms = 2500);

    outcome open(uint8_t channel, const std::string &name, uint8_t &reply) override;
    // count 1..65536; 65536 goes out as the length 0. A request of 65535 or more cannot
    // tell the closed-channel reply from data and reads it as data (then noanswer).
    outcome read(uint8_t channel, uint32_t count, readresult &result) override;
    // At most 65535 bytes.
    outcome write(uint8_t channel, std::span<const uint8_t> data) override;
    outcome close(uint8_t channel) override;
    uint32_t maxread() const override { return 65536; }
    uint32_t maxwrite() const override { return 65535; }

    bool crcmode() const { return crc; }
    void setcrcmode(bool on) { crc = on; }
    void settimeout(int ms) { timeoutms = ms; }

    // A write's data block, by default sent once the acknowledge has come, goes out with
    // the request in one burst instead. The drive reads the same bytes in the same order,
    // but it no longer waits for the stand-in to be scheduled between the acknowledge and
    // the data, which a link with a short byte limit (the serial line's 10 ms) does not
    // forgive on a loaded machine. Only for a C64 that knows the channel takes data (open
    // for writing, or the command channel): a refused write leaves its block to be read as
    // requests.
    void setwriteahead(bool on) { ahead = on; }

    // Raw access for tests that send what a well-behaved C64 would not: damaged check
    // bytes, odd channel bytes, requests cut off in the middle.
    bytelink &link() { return bytes; }
    bool rawsend(std::span<const uint8_t> data);
    // The next byte from the server within the requester's time-out.
    bool rawget(uint8_t &byte);
    // Up to count bytes, stopping at the first time-out.
    std::vector<uint8_t> rawgetsome(size_t count);

    // The CRC-8 check byte the C64 appends to bytes.
    static uint8_t checkbyte(std::span<const uint8_t> bytes);
    // The value sent as every trailing byte.
    static constexpr uint8_t TRAILING = 0x00;

  private:
    bytelink &bytes;
    bool crc;
    int timeoutms;
    bool ahead = false;
    uint8_t command(char letter) const { return (uint8_t)(crc ? letter | 0x80 : letter); }
    // Sends an argument block and then what follows it in the same burst.
    bool sendargs(std::vector<uint8_t> block, std::span<const uint8_t> then = {});
};

namespace detail {
// The link first, so that it is built before the requester that borrows it.
struct ownedlink {
    std::unique_ptr<bytelink> owned;
};
} // namespace detail

// A stream requester that owns its byte link, for a link opened just for it.
class ownedstreamrequester : private detail::ownedlink, public streamrequester {
  public:
    ownedstreamrequester(std::unique_ptr<bytelink> link, bool crcmode, int timeoutms)
        : ownedlink{std::move(link)}, streamrequester(*owned, crcmode, timeoutms) {}
};

} // namespace peer
