// The C64 stand-in's requests over UDP: one datagram per request and per reply.
#pragma once
#include "link/udp/sockets.h"
#include "peer/requester.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace peer {

// The server of network number n listens on this port.
constexpr uint16_t udpport(uint8_t network) {
    return (uint16_t)(64000 + network);
}

// A UDP socket bound to one local IPv4 address (any free port) that talks to one server
// address and port. Owns its descriptor. Throws std::runtime_error when it cannot be set up.
class datagramsocket {
  public:
    datagramsocket(const std::string &localaddress, const std::string &serverhost,
                   uint16_t serverport);
    ~datagramsocket();
    datagramsocket(const datagramsocket &) = delete;
    datagramsocket &operator=(const datagramsocket &) = delete;

    bool send(std::span<const uint8_t> datagram);
    // The next datagram from the server within timeoutms; datagrams from anyone else are
    // dropped. false on time-out or failure.
    bool receive(std::vector<uint8_t> &datagram, int timeoutms);
    // Drops every datagram already waiting.
    void discard();

  private:
    udpsocket fd = UDPSOCKET_NONE;
    udpaddress server{};
};

// Frames open, read, write and close as the C64 sends them over the network. UDP may lose
// a request or its reply, and the requests carry no sequence number, so the server cannot
// tell a repeated request from the next one. Only a request that does the same done twice
// is sent again when no reply comes within timeoutms (tries times in all, then
// outcome::noanswer): an open of channel 0 (always a read, started afresh), an open of
// channel 15 without a command, and a close (of a closed channel it does nothing). Every
// other request is sent once, and without its reply gives outcome::unconfirmed: a repeated
// write would be stored twice and a repeated read would skip a block. A reply of the
// wrong shape gives outcome::damaged.
class datagramrequester : public requester {
  public:
    explicit datagramrequester(const std::string &serverhost = "127.0.0.1", uint8_t network = 0,
                               const std::string &localaddress = "127.0.0.1", int timeoutms = 1000,
                               int tries = 3);

    outcome open(uint8_t channel, const std::string &name, uint8_t &reply) override;
    // count 1..256 (larger counts ask for 256).
    outcome read(uint8_t channel, uint32_t count, readresult &result) override;
    // At most 255 bytes; more throws std::invalid_argument.
    outcome write(uint8_t channel, std::span<const uint8_t> data) override;
    outcome close(uint8_t channel) override;
    uint32_t maxread() const override { return 256; }
    uint32_t maxwrite() const override { return 255; }

    // Sends the command bytes with bit 7 set (0xCF, 0xD2, 0xD7, 0xC3), as a C64 in
    // crcmode does; the network link serves both alike.
    void setbit7(bool on) { bit7 = on; }
    void settimeout(int ms, int count) { timeoutms = ms, tries = count; }
    // Raw access for tests that send what a well-behaved C64 would not.
    datagramsocket &socket() { return sock; }

    // Decodes a read reply; false when its shape is wrong. count is what was asked for.
    static bool decoderead(std::span<const uint8_t> reply, uint32_t count, readresult &result);

  private:
    datagramsocket sock;
    int timeoutms;
    int tries;
    bool bit7 = false;
    uint8_t command(uint8_t letter) const { return bit7 ? (uint8_t)(letter | 0x80) : letter; }
    outcome exchange(const std::vector<uint8_t> &request, std::vector<uint8_t> &reply,
                     bool repeatable);
};

} // namespace peer
