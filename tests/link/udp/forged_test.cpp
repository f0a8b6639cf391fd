// Datagrams that no ordinary socket sends, forged on loopback with a raw socket, against the
// real tamarind-udp: one from UDP port 0, and requests whose replies the system refuses to
// send. A raw socket needs root (CAP_NET_RAW); the tests skip otherwise.
#include "peer/tasks.h"
#include "tests/support/udpharness.h"
#include "tests/support/texts.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace udptest;
using bytes = std::vector<uint8_t>;

namespace {

// A raw IPv4 socket that writes whole packets, headers included: any source address and
// port. fd is -1 when the system does not allow it.
class forger {
  public:
    forger() : fd(socket(AF_INET, SOCK_RAW, IPPROTO_RAW)) {}
    ~forger() {
        if (fd >= 0) close(fd);
    }
    bool usable() const { return fd >= 0; }
    // One UDP datagram from source to 127.0.0.1 at port; the UDP checksum 0 means none.
    bool send(const char *source, uint16_t sourceport, uint16_t port, const bytes &payload) {
        uint8_t packet[1500] = {};
        auto *ip = reinterpret_cast<iphdr *>(packet);
        auto *udp = reinterpret_cast<udphdr *>(packet + sizeof(iphdr));
        size_t total = sizeof(iphdr) + sizeof(udphdr) + payload.size();
        ip->version = 4;
        ip->ihl = sizeof(iphdr) / 4;
        ip->ttl = 64;
        ip->protocol = IPPROTO_UDP;
        ip->tot_len = htons((uint16_t)total);
        inet_pton(AF_INET, source, &ip->saddr);
        ip->daddr = htonl(INADDR_LOOPBACK);
        udp->source = htons(sourceport);
        udp->dest = htons(port);
        udp->len = htons((uint16_t)(sizeof(udphdr) + payload.size()));
        memcpy(packet + sizeof(iphdr) + sizeof(udphdr), payload.data(), payload.size());
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = ip->daddr;
        return sendto(fd, packet, total, 0, (const sockaddr *)&to, sizeof to) == (ssize_t)total;
    }

  private:
    int fd;
};

bytes request(std::initializer_list<uint8_t> head, const std::string &tail = "") {
    bytes b(head);
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

// A request from the C64's address but from UDP port 0, to which no reply can be sent, is
// not served at all: nothing is created, and the server goes on serving the C64.
TEST(forged, sourceportzeroisignored) {
    forger raw;
    if (!raw.usable()) GTEST_SKIP() << "a raw socket needs root (CAP_NET_RAW)";
    tempdir dir;
    server s(dir.path, 244);
    const uint16_t port = peer::udpport((uint8_t)s.network());
    ASSERT_TRUE(raw.send("127.0.0.1", 0, port, request({0x4F, 2}, std::string("ZERO,S,W", 9))));
    ASSERT_TRUE(raw.send("127.0.0.1", 0, port, request({0x57, 2, 3, 0}, "abc")));
    ASSERT_TRUE(raw.send("127.0.0.1", 0, port, request({0x43, 2})));
    // Served in order: the C64's answer comes after whatever the forged requests did.
    auto r = s.requester();
    std::string status;
    ASSERT_EQ(peer::sendcommand(r, ""), "");
    ASSERT_EQ(peer::readstatus(r, status), "");
    EXPECT_EQ(status, testtexts::IDENTIFY);
    EXPECT_FALSE(fs::exists(dir.path / "zero,seq"));
    EXPECT_EQ(s.stop(), 0);
    EXPECT_EQ(s.log().find("Open [2]"), std::string::npos) << s.log();
}

// Replies the system refuses to send (here to a broadcast address, which needs a permission
// the server's socket does not ask for) are lost as a dropped datagram would be: the server
// logs it, at most once a second, and goes on serving; the save is whole.
TEST(forged, refusedrepliesarelogged) {
    forger raw;
    if (!raw.usable()) GTEST_SKIP() << "a raw socket needs root (CAP_NET_RAW)";
    const char *c64 = "127.255.255.255";
    tempdir dir;
    auto started = std::chrono::steady_clock::now();
    server s(dir.path, 248, {"-i", c64}, false);
    const uint16_t port = peer::udpport((uint8_t)s.network());
    const int reads = 40;
    ASSERT_TRUE(raw.send(c64, 6464, port, request({0x4F, 2}, std::string("SAVED,S,W", 10))));
    for (int i = 0; i < reads; i++) ASSERT_TRUE(raw.send(c64, 6464, port, request({0x52, 9, 1})));
    ASSERT_TRUE(raw.send(c64, 6464, port, request({0x57, 2, 3, 0}, "abc")));
    ASSERT_TRUE(raw.send(c64, 6464, port, request({0x43, 2})));
    auto until = std::chrono::steady_clock::now() + testsupport::WAITLIMIT;
    while (s.running() && std::chrono::steady_clock::now() < until &&
           !(fs::exists(dir.path / "saved,seq") && readfile(dir.path / "saved,seq") == "abc" &&
             testsupport::occurrences(s.log(), "Close [2]") == 1))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(s.running()) << s.report();
    EXPECT_EQ(s.stop(), 0);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(readfile(dir.path / "saved,seq"), "abc");
    const std::string log = s.log();
    const std::string line =
        "Cannot send the reply to 127.255.255.255 port 6464: Permission denied";
    int lines = testsupport::occurrences(log, line);
    EXPECT_GE(lines, 1) << log;
    EXPECT_LE(lines, 1 + (int)seconds) << "more than one line a second:\n" << log;
    EXPECT_EQ(testsupport::occurrences(log, "Read [9] 1 bytes\n"), reads);
    EXPECT_TRUE(log.ends_with("Terminated.\n")) << log;
}

} // namespace
