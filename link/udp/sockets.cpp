// The UDP sockets' calls that read the same on every platform; the platform's file
// (sockets-posix.cpp, sockets-win32.cpp) has the calls that differ.
#include "link/udp/sockets.h"

// Only the headers that declare the socket calls differ.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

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

uint32_t udploopback() {
    return htonl(INADDR_LOOPBACK);
}
