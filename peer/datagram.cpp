// The C64 stand-in's UDP socket and its framing of the four requests.
#include "peer/datagram.h"
#include "host/host.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace peer {

// Carries open, read, write and close requests to one server as UDP datagrams. Each request method
// builds its bytes and passes them to exchange, which first empties the socket, then sends and
// waits until a reply comes or the tries run out. The shape of a reply is checked only after that,
// so a damaged one is reported and not asked for again. A host that does not resolve, or a socket
// that cannot be opened or bound, throws during construction.
static uint32_t resolve(const std::string &host) {
    uint32_t ip = 0;
    if (!hostipv4(host.c_str(), ip)) throw std::runtime_error("cannot resolve host " + host);
    return ip;
}

datagramsocket::datagramsocket(const std::string &localaddress, const std::string &serverhost,
                               uint16_t serverport) {
    // Both names are resolved before the socket is opened, so a throw from resolve leaves no
    // descriptor behind.
    server = {resolve(serverhost), serverport};
    uint32_t local = resolve(localaddress);
    fd = udpopen();
    if (fd == UDPSOCKET_NONE)
        throw std::runtime_error(std::string("cannot open a socket: ") + strerror(errno));
    if (!udpbind(fd, local, 0)) {
        // The reason is copied before udpclose can change errno. The close is needed here because
        // the destructor does not run when the constructor throws.
        std::string why = strerror(errno);
        udpclose(fd);
        throw std::runtime_error("cannot bind to " + localaddress + ": " + why);
    }
}

datagramsocket::~datagramsocket() {
    udpclose(fd);
}

bool datagramsocket::send(std::span<const uint8_t> datagram) {
    return udpsend(fd, datagram.data(), datagram.size(), server) == (long)datagram.size();
}

bool datagramsocket::receive(std::vector<uint8_t> &datagram, int timeoutms) {
    using clock = std::chrono::steady_clock;
    // The deadline is fixed once, so datagrams from other senders use up the wait instead of
    // restarting it.
    auto deadline = clock::now() + std::chrono::milliseconds(timeoutms);
    uint8_t bytes[65536];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        udpaddress from;
        long n =
            udpreceive(fd, bytes, sizeof bytes, from, left.count() > 0 ? (int)left.count() : 0);
        if (n < 0 || from.port == 0) return false;
        if (from.ip != server.ip || from.port != server.port) continue;
        datagram.assign(bytes, bytes + n);
        return true;
    }
}

void datagramsocket::discard() {
    uint8_t byte;
    udpaddress from;
    while (udpreceive(fd, &byte, 1, from, 0) >= 0 && from.port != 0) {
    }
}

datagramrequester::datagramrequester(const std::string &serverhost, uint8_t network,
                                     const std::string &localaddress, int timeoutms, int tries)
    : sock(localaddress, serverhost, udpport(network)), timeoutms(timeoutms), tries(tries) {}

outcome datagramrequester::exchange(const std::vector<uint8_t> &request,
                                    std::vector<uint8_t> &reply, bool repeatable) {
    // A late reply to an earlier request must not pass for this one's.
    sock.discard();
    int attempts = repeatable ? tries : 1;
    for (int attempt = 0; attempt < attempts; attempt++) {
        if (!sock.send(request)) return outcome::noanswer; // it never left
        if (sock.receive(reply, timeoutms)) return outcome::ok;
    }
    return repeatable ? outcome::noanswer : outcome::unconfirmed;
}

// The two-byte replies carry one byte twice.
static bool pair(const std::vector<uint8_t> &reply) {
    return reply.size() == 2 && reply[0] == reply[1];
}

outcome datagramrequester::open(uint8_t channel, const std::string &name, uint8_t &reply) {
    std::vector<uint8_t> request(2 + name.size() + 1, 0);
    request[0] = command('O');
    request[1] = channel;
    std::copy(name.begin(), name.end(), request.begin() + 2);
    std::vector<uint8_t> answer;
    // Channel 0 always reads: a second open starts the file over. Channel 15 with a name
    // carries out a command, and any other channel may create or replace a file.
    bool repeatable = (channel & 0x0F) == 0 || ((channel & 0x0F) == 15 && name.empty());
    outcome o = exchange(request, answer, repeatable);
    if (o != outcome::ok) return o;
    if (!pair(answer)) return outcome::damaged;
    reply = answer[0];
    return outcome::ok;
}

bool datagramrequester::decoderead(std::span<const uint8_t> reply, uint32_t count,
                                   readresult &result) {
    result = readresult{};
    if (reply.size() == 2) {
        result.closed = true;
        return reply[0] == 0 && reply[1] == 0;
    }
    if (reply.size() < 4 || reply[0] > 1 || (reply[0] == 0 && reply[1] != 0)) return false;
    // The first byte tells an empty block from a full one: 0, 0 is no data, 1, 0 is 256 bytes and
    // 1, 5 is 5 bytes.
    size_t n = reply[0] == 0 ? 0 : reply[1] == 0 ? 256 : reply[1];
    // Copies of the status follow the data, three after an odd count and two after an even one: 5
    // data bytes make 10 in all, 4 make 8.
    if (n > count || reply.size() != ((n + 1) & ~(size_t)1) + 4) return false;
    result.status = reply[2 + n];
    for (size_t i = 2 + n; i < reply.size(); i++)
        if (reply[i] != result.status) return false;
    // The data arrives last byte first, so it is copied backwards, from index n + 1 down to 2.
    result.data.assign(reply.rend() - 2 - n, reply.rend() - 2);
    return true;
}

outcome datagramrequester::read(uint8_t channel, uint32_t count, readresult &result) {
    if (count == 0 || count > 256) count = 256;
    std::vector<uint8_t> request{command('R'), channel, (uint8_t)(count % 256), 0};
    std::vector<uint8_t> answer;
    outcome o = exchange(request, answer, false);
    if (o != outcome::ok) return o;
    return decoderead(answer, count, result) ? outcome::ok : outcome::damaged;
}

outcome datagramrequester::write(uint8_t channel, std::span<const uint8_t> data) {
    if (data.size() > maxwrite()) throw std::invalid_argument("a write datagram holds 255 bytes");
    std::vector<uint8_t> request(4 + data.size(), 0);
    request[0] = command('W');
    request[1] = channel;
    request[2] = (uint8_t)data.size();
    std::copy(data.begin(), data.end(), request.begin() + 4);
    std::vector<uint8_t> answer;
    outcome o = exchange(request, answer, false);
    if (o != outcome::ok) return o;
    if (!pair(answer) || (answer[0] != 0 && answer[0] != 2)) return outcome::damaged;
    return answer[0] == 0 ? outcome::ok : outcome::refused;
}

outcome datagramrequester::close(uint8_t channel) {
    std::vector<uint8_t> answer;
    outcome o = exchange({command('C'), channel, 0, 0}, answer, true);
    if (o != outcome::ok) return o;
    return pair(answer) && answer[0] == 0 ? outcome::ok : outcome::damaged;
}

} // namespace peer
