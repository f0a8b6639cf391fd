// tamarind-peer, the real program, through a relay on loopback that loses datagrams on
// their way to and from the real tamarind-udp. The requests carry no sequence number, so a
// lost reply cannot be told from a lost request: the stand-in either succeeds with exactly
// the right data or fails, saying the transfer is incomplete, and never reports success
// with wrong data.
#include "tests/support/udpharness.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace udptest;

namespace {

// Listens on UDP port 64000 + network() of 127.0.0.1 for the stand-in and passes each
// datagram on, to the server's port and back, but for those lost: a request whose number
// (from 1, in the order they came) lost() names, or with replies set a reply so numbered.
class lossyrelay {
  public:
    lossyrelay(int servernetwork, int base, bool replies, std::function<bool(int)> lost)
        : replies(replies), lost(std::move(lost)) {
        server = address(peer::udpport((uint8_t)servernetwork));
        front = socket(AF_INET, SOCK_DGRAM, 0);
        back = socket(AF_INET, SOCK_DGRAM, 0);
        for (int n = base; n < base + 4 && number < 0; n++) {
            sockaddr_in a = address(peer::udpport((uint8_t)n));
            if (bind(front, (const sockaddr *)&a, sizeof a) == 0) number = n;
        }
        sockaddr_in any = address(0);
        if (number < 0 || bind(back, (const sockaddr *)&any, sizeof any) != 0)
            throw std::runtime_error("the relay cannot bind its ports");
        worker = std::thread([this] { run(); });
    }
    ~lossyrelay() {
        stop = true;
        worker.join();
        close(front);
        close(back);
    }
    int network() const { return number; }
    int dropped() const { return losses; }

  private:
    static sockaddr_in address(uint16_t port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        return a;
    }
    // Counts one more datagram of a kind; true when it is to be lost.
    bool losing(bool thiskind, int &count) {
        count++;
        if (!thiskind || !lost(count)) return false;
        losses++;
        return true;
    }
    void run() {
        uint8_t datagram[2048];
        sockaddr_in client{};
        int requests = 0, answers = 0;
        while (!stop) {
            pollfd p[2] = {{front, POLLIN, 0}, {back, POLLIN, 0}};
            if (poll(p, 2, 50) <= 0) continue;
            if (p[0].revents & POLLIN) {
                socklen_t len = sizeof client;
                ssize_t n =
                    recvfrom(front, datagram, sizeof datagram, 0, (sockaddr *)&client, &len);
                if (n >= 0 && !losing(!replies, requests))
                    sendto(back, datagram, (size_t)n, 0, (const sockaddr *)&server, sizeof server);
            }
            if (p[1].revents & POLLIN) {
                ssize_t n = recv(back, datagram, sizeof datagram, 0);
                if (n >= 0 && !losing(replies, answers))
                    sendto(front, datagram, (size_t)n, 0, (const sockaddr *)&client, sizeof client);
            }
        }
    }

    bool replies;
    std::function<bool(int)> lost;
    sockaddr_in server{};
    int front = -1, back = -1, number = -1;
    std::atomic<int> losses{0};
    std::atomic<bool> stop{false};
    std::thread worker;
};

// Every 20th request or reply lost: a transfer of 20,000 bytes (80 blocks) loses a read or
// a write, which the stand-in must not send again. Only the first one lost: the open's,
// which it may send again, since an open of channel 0 or of channel 15 without a command
// does the same twice.
TEST(lossylink, neverwrongdatawithsuccess) {
    tempdir served, user;
    server s(served.path, 64);
    std::string game(20000, 0);
    for (size_t i = 0; i < game.size(); i++) game[i] = (char)(i * 7 % 253);
    writefile(user.path / "game.prg", game);
    writefile(served.path / "data.prg", game);
    auto every20th = [](int n) { return n % 20 == 0; };
    auto first = [](int n) { return n == 1; };
    struct lossycase {
        const char *what;
        bool replies;
        std::function<bool(int)> lost;
        std::vector<std::string> args;
        fs::path result;      // what must hold exactly the data after a success
        bool mustfail;        // a read or write is lost: the transfer cannot be whole
        std::string repeated; // the log line of the open, there twice in a row
    } cases[] = {
        {"save, every 20th reply lost",
         true,
         every20th,
         {"save", "game.prg", "lost1"},
         served.path / "lost1,prg",
         true,
         ""},
        {"save, every 20th request lost",
         false,
         every20th,
         {"save", "game.prg", "lost2"},
         served.path / "lost2,prg",
         true,
         ""},
        {"load, every 20th reply lost",
         true,
         every20th,
         {"load", "data", "back1.prg"},
         user.path / "back1.prg",
         true,
         ""},
        {"load, every 20th request lost",
         false,
         every20th,
         {"load", "data", "back2.prg"},
         user.path / "back2.prg",
         true,
         ""},
        {"load, the open's reply lost",
         true,
         first,
         {"load", "data", "back3.prg"},
         user.path / "back3.prg",
         false,
         "Open [0]: \"data.prg\": ready.\n"},
        {"status, the open's reply lost",
         true,
         first,
         {"status"},
         "",
         false,
         "Open [15]: \"\": \nready.\n"},
    };
    for (const lossycase &c : cases) {
        SCOPED_TRACE(c.what);
        lossyrelay relay(s.network(), 68, c.replies, c.lost);
        std::vector<std::string> args = {"-N", std::to_string(relay.network())};
        args.insert(args.end(), c.args.begin(), c.args.end());
        toolresult r = runtool(TAMARIND_PEER, args, user.path);
        EXPECT_GE(relay.dropped(), 1);
        if (r.status == 0) {
            EXPECT_FALSE(c.mustfail) << r.errors;
            if (!c.result.empty()) {
                const std::string got = readfile(c.result);
                EXPECT_TRUE(got == game) << "success with wrong data: " << got.size() << " bytes";
            }
        } else {
            EXPECT_EQ(r.status, 1);
            if (c.mustfail) {
                EXPECT_NE(r.errors.find(" is incomplete: "), std::string::npos) << r.errors;
                EXPECT_NE(r.errors.find("not sent again (the requests carry no sequence number"),
                          std::string::npos)
                    << r.errors;
            }
            if (c.args[0] == "load") {
                EXPECT_FALSE(fs::exists(c.result)) << "a load cut off";
            }
        }
    }
    EXPECT_EQ(s.stop(), 0);
    // The opens whose replies were lost were sent again, and only they.
    const std::string log = s.log();
    for (const lossycase &c : cases) {
        if (!c.repeated.empty()) {
            EXPECT_NE(log.find(c.repeated + c.repeated), std::string::npos) << c.what;
        }
    }
    EXPECT_EQ(testsupport::occurrences(log, "Open [0]: \"data.prg\""), 4) << log;
    EXPECT_EQ(testsupport::occurrences(log, "Open [15]: \"\": \nready.\nOpen [15]"), 1) << log;
}

} // namespace
