// UDP sockets as the network link and the C64 stand-in use them: IPv4 only, one datagram
// per call. sockets.cpp holds what reads the same on every platform, one file per platform
// the rest (sockets-posix.cpp, sockets-win32.cpp). Names are looked up by hostipv4.
#pragma once
#include <cstddef>
#include <cstdint>

#ifdef _WIN32
typedef uintptr_t udpsocket;
#else
typedef int udpsocket;
#endif
extern const udpsocket UDPSOCKET_NONE;

// An IPv4 address in network byte order and a port in host byte order.
struct udpaddress {
    uint32_t ip;
    uint16_t port;
};

// A new UDP socket, not inherited by programs this one starts; UDPSOCKET_NONE on failure.
udpsocket udpopen();
void udpclose(udpsocket s);
// 1 when bound to ip and port (port 0: any free port).
int udpbind(udpsocket s, uint32_t ip, uint16_t port);
// The system's reason for the last socket call that failed on this thread, as a text
// that stays valid until the next call.
const char *udpreason();
// The address the socket is bound to; 1 on success.
int udplocal(udpsocket s, udpaddress &local);

// Sends one datagram; the bytes sent, or -1 when the send failed (interruptions retried).
long udpsend(udpsocket s, const void *data, size_t length, const udpaddress &to);
// Receives one datagram, waiting at most timeoutms milliseconds (-1: without a limit).
// The bytes received (a longer datagram is cut to length), 0 with from.port 0 when the
// time passed, or -1 when the receive failed (interruptions retried).
long udpreceive(udpsocket s, void *data, size_t length, udpaddress &from, int timeoutms);

// The loopback address, in network byte order.
uint32_t udploopback();
