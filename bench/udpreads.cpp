// 256-byte reads through tamarind-udp beside a bare request/reply echo on loopback.
//
// The server and the echo run on one processor, the client on another. Blocks of
// BLOCK requests go to the echo and to the server in turn, ROUNDS times, so whatever else
// the machine does falls on both alike; the figure is the server's rate over the echo's.
// Beside it, the processor time each takes per request over the same blocks: the
// server's threads by the kernel's accounting, the echo's thread by its own clock.
#include "bench/bench.h"
#include "tests/support/udpharness.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <netinet/in.h>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace bench {
namespace {

constexpr int ROUNDS = 60;
constexpr int BLOCK = 1000;
constexpr int REPLYWAIT = 2000; // ms
enum { READ_REPLY = 260 };

// The bare loop's server: every 3-byte request is answered with a 260-byte reply at once,
// from a blocking receive, as little as a reply can cost.
class echo {
  public:
    echo() {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd < 0 || bind(fd, (const sockaddr *)&a, sizeof a) != 0 ||
            getsockname(fd, (sockaddr *)&a, &len) != 0)
            throw std::runtime_error("cannot set up the echo socket");
        self = a;
        port = ntohs(a.sin_port);
        worker = std::thread([this] { serve(); });
    }
    // The echo thread's processor time so far, in seconds.
    double cpuseconds() {
        clockid_t id;
        timespec t{};
        if (pthread_getcpuclockid(worker.native_handle(), &id) != 0 || clock_gettime(id, &t) != 0)
            return 0;
        return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
    }
    ~echo() {
        // A datagram of its own wakes the blocking receive.
        stopping = true;
        int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        uint8_t b = 0;
        sendto(s, &b, 1, 0, (const sockaddr *)&self, sizeof self);
        close(s);
        worker.join();
        close(fd);
    }
    uint16_t port = 0;

  private:
    int fd = -1;
    sockaddr_in self{};
    std::atomic<bool> stopping{false};
    std::thread worker;
    void serve() {
        uint8_t request[1024], reply[READ_REPLY] = {1, 0};
        for (;;) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t n = recvfrom(fd, request, sizeof request, 0, (sockaddr *)&from, &len);
            if (stopping) return;
            if (n == 3) sendto(fd, reply, sizeof reply, 0, (const sockaddr *)&from, len);
        }
    }
};

// The client's end, as lean as the echo: a connected socket, a blocking receive with a
// time limit, so that the client's own cost dilutes the figure as little as it can.
class client {
  public:
    explicit client(uint16_t port) {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval limit{REPLYWAIT / 1000, 0};
        if (fd < 0 || bind(fd, (const sockaddr *)&a, sizeof a) != 0 ||
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0)
            throw std::runtime_error("cannot set up the client socket");
        a.sin_port = htons(port);
        if (connect(fd, (const sockaddr *)&a, sizeof a) != 0)
            throw std::runtime_error("cannot set up the client socket");
    }
    ~client() { close(fd); }
    // The reply's length, or -1 when none came in time.
    ssize_t exchange(const uint8_t *request, size_t length) {
        if (send(fd, request, length, 0) != (ssize_t)length) return -1;
        return recv(fd, reply, sizeof reply, 0);
    }
    uint8_t reply[2048];

  private:
    int fd = -1;
};

void openfile(client &c) {
    const uint8_t open[] = {0x4F, 0, 'D', 'A', 'T', 'A', 0};
    if (c.exchange(open, sizeof open) != 2 || c.reply[0] != 0 || c.reply[1] != 0)
        throw std::runtime_error("the server does not open the file");
}

// Seconds for BLOCK reads of 256 bytes; at the end of the file (status byte not 0) the
// file is opened again.
double readblock(client &c, bool server) {
    const uint8_t request[3] = {0x52, 0, 0};
    double start = now();
    for (int i = 0; i < BLOCK; i++) {
        ssize_t n = c.exchange(request, sizeof request);
        if (n < 0) throw std::runtime_error("no reply within 2 s");
        if (n != READ_REPLY) throw std::runtime_error("reply of the wrong size");
        if (server && c.reply[READ_REPLY - 1] != 0) openfile(c);
    }
    return now() - start;
}

} // namespace

int udpreads() {
    udptest::tempdir dir;
    // 1 MiB: 4096 full reads before the file is opened again.
    udptest::writefile(dir.path / "data,prg", std::string(1 << 20, 'd'));
    std::vector<int> cpus = allowedcpus();
    bool pinned = cpus.size() >= 2;
    // The server and the echo inherit the processor the main thread has when they start.
    if (pinned) pinthread(cpus.back());
    // With a display in the environment the server opens its status window there, so the
    // figure shows what the window costs.
    const char *display = getenv("DISPLAY");
    udptest::server::environment env;
    if (display && *display) env.push_back({"DISPLAY", std::string(display)});
    udptest::server server(TAMARIND_UDP, dir.path, 200, {"-i", "127.0.0.1"}, true, env);
    echo bare;
    if (pinned) pinthread(cpus[cpus.size() - 2]);
    client tosrv(peer::udpport(server.network()));
    client tobare(bare.port);
    openfile(tosrv);
    readblock(tosrv, true); // warm up both
    readblock(tobare, false);
    double servertime = 0, baretime = 0, servercpu = 0, barecpu = 0;
    std::vector<double> ratios;
    auto serverblock = [&] {
        double before = processusage(server.pid()).cpuseconds;
        double t = readblock(tosrv, true);
        servercpu += processusage(server.pid()).cpuseconds - before;
        return t;
    };
    auto bareblock = [&] {
        double before = bare.cpuseconds();
        double t = readblock(tobare, false);
        barecpu += bare.cpuseconds() - before;
        return t;
    };
    for (int round = 0; round < ROUNDS; round++) {
        double s, b;
        if (round % 2) {
            s = serverblock();
            b = bareblock();
        } else {
            b = bareblock();
            s = serverblock();
        }
        servertime += s;
        baretime += b;
        ratios.push_back(b / s);
    }
    server.stop();
    double requests = (double)ROUNDS * BLOCK;
    double ratio = baretime / servertime;
    double low = *std::min_element(ratios.begin(), ratios.end());
    report("UDP 256-byte reads, tamarind-udp / bare echo",
           format("%.2f (min %.2f; %.0f/s over %.0f/s, %.1f MB/s of file data%s%s)", ratio, low,
                  requests / servertime, requests / baretime, requests / servertime * 256 / 1e6,
                  pinned ? "" : "; not pinned", env.empty() ? "" : "; status window open"),
           ">= 0.95");
    report("UDP 256-byte reads, server CPU per request / bare echo's",
           format("%.2fx (%.2f us over %.2f us)", servercpu / barecpu, servercpu / requests * 1e6,
                  barecpu / requests * 1e6),
           "<= 1.05x");
    return 0;
}

} // namespace bench
