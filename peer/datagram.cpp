// The C64 stand-in's UDP socket and its framing of the four requests.
#include "peer/datagram.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netdb.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace peer {

static in_addr resolve(const std::string &host) {
    in_addr address{};
    if (inet_pton(AF_INET, host.c_str(), &address) == 1) return address;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found)
        throw std::runtime_error("cannot resolve host " + host);
    address = ((const sockaddr_in *)found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return address;
}

datagramsocket::datagramsocket(const std::string &localaddress, const std::string &serverhost,
                               uint16_t serverport) {
    server.sin_family = AF_INET;
    server.sin_addr = resolve(serverhost);
    server.sin_port = htons(serverport);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr = resolve(localaddress);
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error(std::string("cannot open a socket: ") + strerror(errno));
    if (bind(fd, (const sockaddr *)&local, sizeof local) != 0) {
        std::string why = strerror(errno);
        ::close(fd);
        throw std::runtime_error("cannot bind to " + localaddress + ": " + why);
    }
}

datagramsocket::~datagramsocket() {
    ::close(fd);
}

bool datagramsocket::send(std::span<const uint8_t> datagram) {
    ssize_t sent;
    do {
        sent = sendto(fd, datagram.data(), datagram.size(), 0, (const sockaddr *)&server,
                      sizeof server);
    } while (sent < 0 && errno == EINTR);
    return sent == (ssize_t)datagram.size();
}

bool datagramsocket::receive(std::vector<uint8_t> &datagram, int timeoutms) {
    using clock = std::chrono::steady_clock;
    auto deadline = clock::now() + std::chrono::milliseconds(timeoutms);
    uint8_t bytes[65536];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        pollfd p{fd, POLLIN, 0};
        int ready = poll(&p, 1, left.count() > 0 ? (int)left.count() : 0);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        sockaddr_in from{};
        socklen_t fromlen = sizeof from;
        ssize_t n = recvfrom(fd, bytes, sizeof bytes, 0, (sockaddr *)&from, &fromlen);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (from.sin_addr.s_addr != server.sin_addr.s_addr || from.sin_port != server.sin_port)
            continue;
        datagram.assign(bytes, bytes + n);
        return true;
    }
}

void datagramsocket::discard() {
    uint8_t byte;
    while (recv(fd, &byte, 1, MSG_DONTWAIT) >= 0) {
    }
}

datagramrequester::datagramrequester(const std::string &serverhost, uint8_t network,
                                     const std::string &localaddress, int timeoutms, int tries)
    : sock(localaddress, serverhost, udpport(network)), timeoutms(timeoutms), tries(tries) {}

outcome datagramrequester::exchange(const std::vector<uint8_t> &request,
                                    std::vector<uint8_t> &reply) {
    // A late reply to an earlier request must not pass for this one's.
    sock.discard();
    for (int attempt = 0; attempt < tries; attempt++) {
        if (!sock.send(request)) return outcome::noanswer;
        if (sock.receive(reply, timeoutms)) return outcome::ok;
    }
    return outcome::noanswer;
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
    outcome o = exchange(request, answer);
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
    size_t n = reply[0] == 0 ? 0 : reply[1] == 0 ? 256 : reply[1];
    if (n > count || reply.size() != ((n + 1) & ~(size_t)1) + 4) return false;
    result.status = reply[2 + n];
    for (size_t i = 2 + n; i < reply.size(); i++)
        if (reply[i] != result.status) return false;
    result.data.assign(reply.rend() - 2 - n, reply.rend() - 2);
    return true;
}

outcome datagramrequester::read(uint8_t channel, uint32_t count, readresult &result) {
    if (count == 0 || count > 256) count = 256;
    std::vector<uint8_t> request{command('R'), channel, (uint8_t)(count % 256), 0};
    std::vector<uint8_t> answer;
    outcome o = exchange(request, answer);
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
    outcome o = exchange(request, answer);
    if (o != outcome::ok) return o;
    if (!pair(answer) || (answer[0] != 0 && answer[0] != 2)) return outcome::damaged;
    return answer[0] == 0 ? outcome::ok : outcome::refused;
}

outcome datagramrequester::close(uint8_t channel) {
    std::vector<uint8_t> answer;
    outcome o = exchange({command('C'), channel, 0, 0}, answer);
    if (o != outcome::ok) return o;
    return pair(answer) && answer[0] == 0 ? outcome::ok : outcome::damaged;
}

} // namespace peer
