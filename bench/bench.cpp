// tamarind-bench: 256-byte reads per second through tamarind-udp on loopback, beside a bare
// UDP request/reply loop of the same sizes, and the ratio of the two.
#include "tests/udp/harness.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using clock = std::chrono::steady_clock;
constexpr int ROUNDS = 5;
constexpr long REQUESTS = 20000;                    // per round at most
constexpr auto ROUNDTIME = std::chrono::seconds(2); // per round at most
constexpr int REPLYWAIT = 2000;                     // ms

// The 256 bytes of file data and four bytes more; readloop() takes the last of the 260 as the
// status byte.
enum { READ_REPLY = 260 };

// The bare loop's server: every 3-byte request is answered with a 260-byte reply.
class echo {
  public:
    echo() {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // The port in the address is left at 0, so bind() lets the kernel pick a free one, and
        // getsockname() writes the one chosen back into a.
        if (fd < 0 || bind(fd, (const sockaddr *)&a, sizeof a) != 0 ||
            getsockname(fd, (sockaddr *)&a, &len) != 0)
            throw std::runtime_error("cannot set up the echo socket");
        port = ntohs(a.sin_port);
        // Started last, since serve() uses fd from another thread and needs it bound by then.
        worker = std::thread([this] { serve(); });
    }
    // The order matters: the worker has to see the flag and end before fd is closed, or it would
    // go on polling a closed descriptor. The join can take up to about 100 ms, the time limit of
    // the poll in serve().
    ~echo() {
        stopping = true;
        worker.join();
        close(fd);
    }
    uint16_t port = 0;

  private:
    int fd = -1;
    std::atomic<bool> stopping{false};
    std::thread worker;
    void serve() {
        // The bytes not listed are zero, the last one included, so readloop() never finds an end
        // of file in the bare loop.
        uint8_t request[1024], reply[READ_REPLY] = {1, 0};
        while (!stopping) {
            pollfd p{fd, POLLIN, 0};
            // The time limit brings an idle worker back to the check of stopping ten times a
            // second.
            if (poll(&p, 1, 100) <= 0) continue;
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t n = recvfrom(fd, request, sizeof request, 0, (sockaddr *)&from, &len);
            if (n == 3) sendto(fd, reply, sizeof reply, 0, (const sockaddr *)&from, len);
        }
    }
};

struct figure {
    long requests = 0;
    double seconds = 0;
    // A figure not yet filled has rate 0, so in main() any round with a higher rate replaces it.
    double rate() const { return seconds > 0 ? requests / seconds : 0; }
};

// Sends 3-byte reads of 256 bytes and waits for each 260-byte reply; at the end of the
// file (status byte not 0) reopen() starts it again.
template <class reopen> figure readloop(peer::datagramsocket &sock, reopen again) {
    const uint8_t request[3] = {0x52, 0, 0};
    std::vector<uint8_t> reply;
    figure f;
    auto start = clock::now();
    // Whichever limit comes first ends the round: below 10,000 requests/s it is the two seconds,
    // above that the 20,000 requests. The clock is read only between exchanges, so a round may run
    // over by the last one.
    while (f.requests < REQUESTS && clock::now() - start < ROUNDTIME) {
        // One request is under way at a time, so the rate measures round trips and not how much
        // the socket can queue.
        if (!sock.send(request) || !sock.receive(reply, REPLYWAIT))
            throw std::runtime_error("no reply within 2 s");
        if (reply.size() != READ_REPLY) throw std::runtime_error("reply of the wrong size");
        f.requests++;
        // The reopening exchange falls inside the measured time but is not counted as a request.
        if (reply.back() != 0) again();
    }
    f.seconds = std::chrono::duration<double>(clock::now() - start).count();
    return f;
}

void openfile(peer::datagramsocket &sock) {
    const uint8_t open[] = {0x4F, 0, 'D', 'A', 'T', 'A', 0};
    std::vector<uint8_t> reply;
    if (!sock.send(open) || !sock.receive(reply, REPLYWAIT) || reply != std::vector<uint8_t>{0, 0})
        throw std::runtime_error("the server does not open the file");
}

} // namespace

int main() {
    try {
        udptest::tempdir dir;
        // 1 MiB: 4096 full reads before the file is opened again.
        udptest::writefile(dir.path / "data,prg", std::string(1 << 20, 'd'));
        udptest::server server(dir.path, 200);
        echo bare;
        peer::datagramsocket tosrv("127.0.0.1", "127.0.0.1", peer::udpport(server.network()));
        peer::datagramsocket tobare("127.0.0.1", "127.0.0.1", bare.port);
        openfile(tosrv);
        figure best_server, best_bare;
        // Both loops run in every round, close together in time. The best round of each is kept on
        // its own, so the two may come from different rounds.
        for (int round = 0; round < ROUNDS; round++) {
            figure b = readloop(tobare, [] {});
            figure s = readloop(tosrv, [&] { openfile(tosrv); });
            if (b.rate() > best_bare.rate()) best_bare = b;
            if (s.rate() > best_server.rate()) best_server = s;
        }
        server.stop();
        printf("bare UDP loop:  %9.0f requests/s (%ld in %.2f s)\n", best_bare.rate(),
               best_bare.requests, best_bare.seconds);
        // Only the 256 data bytes of a reply count here, and a MB is 1,000,000 bytes: 50,000
        // requests/s make 12.8 MB/s.
        printf("tamarind-udp:   %9.0f requests/s (%ld in %.2f s), %.1f MB/s of file data\n",
               best_server.rate(), best_server.requests, best_server.seconds,
               best_server.rate() * 256 / 1e6);
        printf("ratio:          %9.2f (goal: at least 0.80)\n",
               best_server.rate() / best_bare.rate());
        return 0;
    } catch (const std::exception &e) {
        fprintf(stderr, "tamarind-bench: %s\n", e.what());
        return 1;
    }
}
