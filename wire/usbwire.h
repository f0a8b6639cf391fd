// The simulated USB adapter's cable: how the adapter library inside tamarind-usb and the
// C64 stand-in talk over a local socket.
//
// The socket is an AF_UNIX SOCK_SEQPACKET socket whose path the environment variable
// TAMARIND_USB_SOCKET names. The adapter library binds and listens on it when the server
// opens the adapter (FT_Open); a C64 stand-in connects, and one stand-in at a time is
// attached. Every packet is one type byte and its payload; numbers are 32-bit unsigned in
// the machine's own byte order (both ends run on the same machine).
//
// Adapter to stand-in:
//   USBWIRE_SETUP  read limit ms, write limit ms, latency ms, resets, purge mask: the
//                  adapter's settings, sent once when a stand-in attaches
//   USBWIRE_DATA   bytes the server wrote, at most USBWIRE_CHUNK per packet
//   USBWIRE_WROTE  count, written: one FT_Write has returned (after its data packets)
//   USBWIRE_READ   count, returned: one FT_Read has returned
// The records come in the order of the calls. A read's record comes at once when the read
// returned fewer bytes than asked for; one that got them all may wait for the next packet
// (the next write's, or the record of a read that waited) and comes just before it.
// Stand-in to adapter:
//   USBWIRE_DATA   bytes for the server to read, at most USBWIRE_CHUNK per packet
//   USBWIRE_SHORT  at least, delivered: the next FT_Write of at least that many bytes
//                  writes only the first `delivered` of them and reports that number
//   USBWIRE_UNPLUG the adapter is pulled out: from now on every call fails at once with
//                  FT_IO_ERROR (reads and writes are still recorded)
#pragma once
#include <cstdint>
#include <cstring>

namespace usbwire {

constexpr const char *SOCKETVARIABLE = "TAMARIND_USB_SOCKET";

enum : uint8_t {
    USBWIRE_SETUP = 'H',
    USBWIRE_DATA = 'D',
    USBWIRE_WROTE = 'W',
    USBWIRE_READ = 'R',
    USBWIRE_SHORT = 'S',
    USBWIRE_UNPLUG = 'U'
};

enum : uint32_t {
    USBWIRE_CHUNK = 16384,
    USBWIRE_MAXPACKET = 1 + USBWIRE_CHUNK,
    USBWIRE_SETUPSIZE = 1 + 5 * 4
};

inline void putnumber(uint8_t *at, uint32_t value) {
    memcpy(at, &value, sizeof value);
}

inline uint32_t getnumber(const uint8_t *at) {
    uint32_t value;
    memcpy(&value, at, sizeof value);
    return value;
}

} // namespace usbwire
