// The link contract: what the request loop and the request handlers may ask of a link.
//
// Every deliverable is linked with exactly one link, which defines the functions below.
// Byte-stream links (parallel, serial, USB, and the test pair link) define all of them;
// the network link defines linkkind, the lifecycle hooks and waitrequest, and frames the
// requests itself instead of providing getb and sendb.
#pragma once
#include <atomic>
#include <cstdint>

// The abort flag. 0: no abort; 1: the exchange in progress is aborted; 2: the idle read
// of the serial and USB links. Written by the link operations and by timeout, read by the
// handlers after every link operation; handlers never write it.
extern std::atomic<uint8_t> tout;
static_assert(std::atomic<uint8_t>::is_always_lock_free, "tout must be lock-free");

enum linkkinds { LINK_PARALLEL, LINK_SERIAL, LINK_USB, LINK_NETWORK };
extern const int linkkind; // which option set, help texts and version this build has

// Start-up step 5 of init: prepare the link from the settings, before the log exists.
// On failure it writes the link's message to standard error and exits with status 1.
void linkprepare();
// Shutdown: the serial link drains and closes its port; the others do nothing.
void linkshutdown();
// The drain of timeout: the serial link waits until its output is sent.
void linkdrain();
// The request loop's step after every dispatched request (serial: the drain step).
void linkafterrequest();

// Waits, idle, until the C64 begins a request; returns its command byte, or -1 when the
// beginning was abandoned. idledelay is the loop's back-off state (parallel links).
int waitrequest(int &idledelay);

// One byte each way; a failure leaves tout non-zero. A byte is valid only when tout is 0
// after the call.
int getb();
void sendb(uint8_t b);

// Data phases of read and write: count bytes, byte by byte with a tout test after each
// on most links, as one block on the USB link. Return 1 when complete, 0 when aborted.
int sendblock(const uint8_t *data, uint32_t count);
int getblock(uint8_t *data, uint32_t count);

// The read request's extra steps (serial: drains under alarm(3) and alarm(1)).
// Return 1 to go on, 0 when the request is to end here.
int linkaftercount();
int linkafterstatus();

// Shared implementations a link may forward to.
int sendblock_bytes(const uint8_t *data, uint32_t count);
int getblock_bytes(uint8_t *data, uint32_t count);
