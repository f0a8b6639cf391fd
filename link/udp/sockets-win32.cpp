// UDP sockets on Windows, through Winsock 2: what sockets.cpp leaves to the platform.
#include "link/udp/sockets.h"

#include <cstdio>
#include <winsock2.h>
#include <ws2tcpip.h>

const udpsocket UDPSOCKET_NONE = INVALID_SOCKET;

// Windows reports an ICMP "port unreachable" for an earlier send as a failing receive
// unless this is turned off; the control code is Windows' own (_WSAIOW(IOC_VENDOR, 12)).
static const DWORD UDP_CONNRESET = 0x9800000C;

// Winsock is started once, with the first socket, and stays up for the process.
static int started() {
    static int ok = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ok;
}

udpsocket udpopen() {
    if (!started()) return UDPSOCKET_NONE;
    SOCKET s = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s != INVALID_SOCKET) {
        // A reply whose port is closed must not fail the next receive.
        BOOL off = FALSE;
        DWORD ignored = 0;
        WSAIoctl(s, UDP_CONNRESET, &off, sizeof off, nullptr, 0, &ignored, nullptr, nullptr);
    }
    return s;
}

const char *udpreason() {
    static char text[256];
    int code = WSAGetLastError();
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             (DWORD)code, 0, text, sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == '.')) n--;
    if (n == 0)
        snprintf(text, sizeof text, "socket error %d", code);
    else
        text[n] = 0;
    return text;
}

void udpclose(udpsocket s) {
    closesocket(s);
}

long udpsend(udpsocket s, const void *data, size_t length, const udpaddress &to) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = to.ip;
    a.sin_port = htons(to.port);
    int n = sendto(s, (const char *)data, (int)length, 0, (const sockaddr *)&a, sizeof a);
    return n == SOCKET_ERROR ? -1 : n;
}

long udpreceive(udpsocket s, void *data, size_t length, udpaddress &from, int timeoutms) {
    from = {0, 0};
    if (timeoutms >= 0) {
        WSAPOLLFD p{s, POLLRDNORM, 0};
        int ready = WSAPoll(&p, 1, timeoutms);
        if (ready == SOCKET_ERROR) return -1;
        if (ready == 0) return 0;
    }
    sockaddr_in a{};
    int len = sizeof a;
    int n = recvfrom(s, (char *)data, (int)length, 0, (sockaddr *)&a, &len);
    // A datagram longer than the buffer arrives cut, as elsewhere.
    if (n == SOCKET_ERROR && WSAGetLastError() == WSAEMSGSIZE) n = (int)length;
    if (n == SOCKET_ERROR && WSAGetLastError() == WSAETIMEDOUT) return 0; // the limit passed
    if (n == SOCKET_ERROR) return -1;
    from = {a.sin_addr.s_addr, ntohs(a.sin_port)};
    return n;
}
