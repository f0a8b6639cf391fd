// UDP sockets on POSIX systems.
#include "link/udp/sockets.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

const udpsocket UDPSOCKET_NONE = -1;

udpsocket udpopen() {
    return socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}

void udpclose(udpsocket s) {
    close(s);
}

int udpbind(udpsocket s, uint32_t ip, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = ip;
    a.sin_port = htons(port);
    return bind(s, (const sockaddr *)&a, sizeof a) == 0;
}

int udplocal(udpsocket s, udpaddress &local) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getsockname(s, (sockaddr *)&a, &len) != 0) return 0;
    local = {a.sin_addr.s_addr, ntohs(a.sin_port)};
    return 1;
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
        if (n < 0) return -1;
        from = {a.sin_family == AF_INET ? a.sin_addr.s_addr : 0, ntohs(a.sin_port)};
        return (long)n;
    }
}

int udpresolve(const char *name, uint32_t &ip) {
    in_addr a{};
    if (inet_pton(AF_INET, name, &a) == 1) {
        ip = a.s_addr;
        return 1;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0 || !found) return 0;
    ip = ((const sockaddr_in *)found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
    return 1;
}

uint32_t udploopback() {
    return htonl(INADDR_LOOPBACK);
}
