// The network link's socket, its datagram buffer and the reply path shared by its handlers.
//
// One request per datagram, one reply per request (byte offsets from the datagram start):
//   open   0x4F/0xCF  channel  name (up to 255 bytes, ended by 0x00 or the datagram end)
//   read   0x52/0xD2  channel  length (1..255, 0 meaning 256)
//   write  0x57/0xD7  channel  length (0..255)  (not read)  data from byte 4
//   close  0x43/0xC3  channel
// Replies: open  the open's result byte twice;  write and close  0x00 0x00 or 0x02 0x02;
//   read  a free channel 0x00 0x00, otherwise  n?1:0, n%256, the n data bytes last first,
//   then the end status repeated until the reply is n rounded up to even, plus 4, bytes.
#pragma once
#include "link/link.h"
#include "request/commandbytes.h"
#include "request/handlers.h"

#include <cstdint>

enum {
    UDP_PORTBASE = 64000,    // the server's port is this plus the network number
    UDP_DATAGRAM_MAX = 1024, // the longest request taken; longer ones are cut to this
    UDP_HEADER = 4,          // a request's fixed part; write data start here
    UDP_NAME_MAX = 255,
    UDP_READ_MAX = 256,
};
enum { UDP_ACK = 0x00, UDP_REFUSE = 0x02 };

// The received request, then the reply built in its place. The byte behind the request
// holds 0, and so does every header byte the request did not carry.
extern uint8_t ebuf[UDP_DATAGRAM_MAX + UDP_HEADER];
extern int ebuflen; // bytes of the received request

// Sends ebuf[0 .. length) to the C64 at the port the request came from. A send that fails
// is logged (at most once a second) and the server goes on, as after a lost reply.
void sendreply(int length);
// The two-byte replies: the byte twice.
void sendreply2(uint8_t byte);

// The four requests as this link frames them (datagrams.cpp).
extern const requesthandlers datagramrequests;

// The profile (profile.cpp), a library of its own so that tests can read every link's.
extern const linkprofile networkprofile;
