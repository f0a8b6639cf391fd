// Fuzz target: the network link's datagram handler, through its real socket on loopback.
// An input is a run of datagrams, each a length byte and that many bytes (the length byte
// 0xFF: a two-byte length, low byte first, follows, for datagrams up to and past the
// longest the link takes). Each is sent from 127.0.0.1, the configured C64, taken by the
// link's own receive and served; the reply is read back and its shape checked. The first
// input byte sets relaxfiletypes.
#include "fuzz/served.h"
#include "link/link.h"
#include "link/udp/udp.h"
#include "request/loop.h"
#include "runtime/settings.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

enum { LENGTH_WIDE = 0xFF, DATAGRAM_SCRIPTMAX = 1100, READREPLY_MAX = 260, NETWORK_FIRST = 240 };

static int c64 = -1; // the C64's socket

static sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

// The first network number from NETWORK_FIRST on whose port nobody holds, so that fuzzers
// running side by side each find one.
static int freenetwork() {
    for (int n = NETWORK_FIRST; n < 256; n++) {
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = loopback((uint16_t)(UDP_PORTBASE + n));
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        int bound = fd >= 0 && bind(fd, (const sockaddr *)&a, sizeof a) == 0;
        if (fd >= 0) close(fd);
        if (bound) return n;
    }
    fputs("tamarind fuzz: no free network number\n", stderr);
    exit(1);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    servedsetup();
    arguments.networknumber = (uint8_t)freenetwork();
    arguments.c64address = htonl(INADDR_LOOPBACK);
    if (const char *failed = linkprepare().text) {
        fputs(failed, stderr);
        exit(1);
    }
    c64 = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in self = loopback(0), server = loopback(UDP_PORTBASE + arguments.networknumber);
    if (c64 < 0 || bind(c64, (const sockaddr *)&self, sizeof self) != 0 ||
        connect(c64, (const sockaddr *)&server, sizeof server) != 0) {
        perror("tamarind fuzz: the C64's socket");
        exit(1);
    }
    return 0;
}

// Every reply the request left: two bytes, or a read reply of its own shape.
static void checkreplies(uint8_t command) {
    uint8_t reply[UDP_DATAGRAM_MAX + 2];
    for (;;) {
        ssize_t n = recv(c64, reply, sizeof reply, MSG_DONTWAIT);
        if (n < 0) return;
        if ((command & ~CMD_CRC) == CMD_READ && n != 2) {
            uint32_t data = reply[0] ? (reply[1] ? reply[1] : 256u) : 0u;
            if (n > READREPLY_MAX || (uint32_t)n != ((data + 1) & ~1u) + 4)
                servedfinding("a read reply of the wrong length");
            // No data yet "more follows": a C64 loading this channel would read for ever.
            if (data == 0 && reply[2] == 0x00)
                servedfinding("a read without data that does not end");
        } else if (n != 2) {
            servedfinding("a two-byte reply of the wrong length");
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    servedreset(data[0] & 1);
    size_t at = 1;
    uint8_t datagram[DATAGRAM_SCRIPTMAX];
    while (at < size) {
        size_t n = data[at++];
        if (n == LENGTH_WIDE) {
            n = at < size ? data[at++] : 0;
            n |= (size_t)(at < size ? data[at++] : 0) << 8;
            if (n > DATAGRAM_SCRIPTMAX) n = DATAGRAM_SCRIPTMAX;
        }
        for (size_t i = 0; i < n; i++) datagram[i] = at < size ? data[at++] : 0;
        if (send(c64, datagram, n, 0) != (ssize_t)n) servedfinding("the C64's send failed");
        int idledelay = 1;
        int command = waitrequest(idledelay);
        servecommand(datagramrequests, command);
        checkreplies(n ? datagram[0] : 0);
        servedcheck();
    }
    servedleave();
    return 0;
}
