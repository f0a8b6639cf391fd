// The network link: the UDP socket, the idle wait for a request datagram and the reply path.
#include "link/udp/udp.h"
#include "link/link.h"
#include "runtime/channels.h"
#include "runtime/log.h"
#include "runtime/settings.h"
#include "runtime/stop.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

const int linkkind = LINK_NETWORK;

static int sock = -1;
static sockaddr_in eserver;
static sockaddr_in eclient;
static socklen_t fromlen;

uint8_t ebuf[UDP_DATAGRAM_MAX + 1];
int ebuflen;

// The stop wakes the blocking receive with a datagram of the socket's own; the worker
// checks the stop before it looks at what it received, so that datagram is never served.
// Should it not arrive (a full receive queue), the queue itself keeps the receive from
// blocking and the next check ends the wait.
static void wakereceive() {
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    self.sin_port = eserver.sin_port;
    uint8_t none = 0;
    sendto(sock, &none, 1, MSG_DONTWAIT, (const sockaddr *)&self, sizeof self);
}

static const linksteps udpsteps = [] {
    linksteps s;
    s.wake = wakereceive;
    return s;
}();

void linkprepare() {
    sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        fputs("Cannot open socket\n", stderr);
        exit(1);
    }
    memset(&eserver, 0, sizeof eserver);
    eserver.sin_family = AF_INET;
    eserver.sin_addr.s_addr = htonl(INADDR_ANY);
    eserver.sin_port = htons(UDP_PORTBASE + arguments.networknumber);
    if (bind(sock, (const sockaddr *)&eserver, sizeof eserver) != 0) {
        fputs("Cannot bind\n", stderr);
        exit(1);
    }
    fromlen = sizeof eclient;
    setlinksteps(udpsteps);
}

// A receive or send that fails ends the server with status 1 and no message. The worker
// owns the channels, so it writes out their files and the log itself and leaves at once:
// the process-exit handlers must not run while the status window's thread is in FLTK.
[[noreturn]] static void linkfailed() {
    closeallchannels();
    if (lf) fflush(lf);
    _exit(1);
}

int waitrequest(int &) {
    for (;;) {
        checkstop();
        fromlen = sizeof eclient;
        ssize_t n = recvfrom(sock, ebuf, UDP_DATAGRAM_MAX, 0, (sockaddr *)&eclient, &fromlen);
        checkstop();
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) linkfailed();
        // Only the configured C64 is served; with no address configured nobody is.
        if (eclient.sin_family != AF_INET || arguments.c64address == 0 ||
            eclient.sin_addr.s_addr != arguments.c64address)
            continue;
        ebuflen = (int)n;
        // Header bytes a short request did not carry read as 0, never as a stale byte.
        int clear = ebuflen < UDP_HEADER ? UDP_HEADER : ebuflen + 1;
        memset(ebuf + ebuflen, 0, clear - ebuflen);
        return ebuf[0];
    }
}

void sendreply(int length) {
    sockaddr_in to = eclient;
    to.sin_addr.s_addr = arguments.c64address;
    for (;;) {
        ssize_t sent = sendto(sock, ebuf, length, 0, (const sockaddr *)&to, sizeof to);
        if (sent == length) return;
        if (sent < 0 && errno == EINTR) continue;
        linkfailed();
    }
}

void sendreply2(uint8_t byte) {
    ebuf[0] = byte;
    ebuf[1] = byte;
    sendreply(2);
}
