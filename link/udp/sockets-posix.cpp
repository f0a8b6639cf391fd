// UDP sockets on POSIX systems: what sockets.cpp leaves to the platform.
#include "link/udp/sockets.h"

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// Wraps the POSIX socket calls so that a signal restarts a transfer instead of failing it. Ports
// are converted between host and network order here, while IP addresses pass through unchanged.
// The value is what socket() returns on failure, so udpopen hands its result straight back.
const udpsocket UDPSOCKET_NONE = -1;

udpsocket udpopen() {
    return socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}

const char *udpreason() {
    return strerror(errno);
}

void udpclose(udpsocket s) {
    close(s);
}

long udpsend(udpsocket s, const void *data, size_t length, const udpaddress &to) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = to.ip;
    a.sin_port = htons(to.port);
    for (;;) {
        ssize_t n = sendto(s, data, length, 0, (const sockaddr *)&a, sizeof a);
        if (n < 0 && errno == EINTR) continue;
        return (long)n;
    }
}

long udpreceive(udpsocket s, void *data, size_t length, udpaddress &from, int timeoutms) {
    from = {0, 0};
    for (;;) {
        if (timeoutms >= 0) {
            pollfd p{s, POLLIN, 0};
            int ready = poll(&p, 1, timeoutms);
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) return -1;
            if (ready == 0) return 0;
        }
        sockaddr_in a{};
        socklen_t len = sizeof a;
        ssize_t n = recvfrom(s, data, length, 0, (sockaddr *)&a, &len);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0; // the limit passed
        if (n < 0) return -1;
        from = {a.sin_family == AF_INET ? a.sin_addr.s_addr : 0, ntohs(a.sin_port)};
        return (long)n;
    }
}
