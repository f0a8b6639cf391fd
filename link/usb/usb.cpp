// The USB link: link operations over the adapter library (link/usb/d2xx.h).
//
// Bytes travel whole. Single bytes go through getb and sendb; a read reply after its
// acknowledge goes as blocks through sendbytes, the write request's data phase as one
// block through getbytes. The adapter's read limit
// of 100 ms bounds every read, so a byte that does not come fails silently; the one-second
// alarm bounds a whole block, whose expiry logs "Timeout.".
//
// An adapter pulled out fails the request in progress like any failed transfer; the log
// says once that it has gone and once that it is back, and the idle wait goes on until
// then (the production adapter library finds it again by itself). The end of the server
// closes the adapter, which gives it back to the system's own driver.
#include "link/usb/usb.h"

#include "host/host.h"
#include "link/link.h"
#include "link/usb/d2xxload.h"
#include "request/stream.h"
#include "runtime/alarm.h"
#include "runtime/log.h"
#include "runtime/stop.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

enum {
    USB_READMS = 100,    // each library read returns after this at the latest
    USB_WRITEMS = 10000, // each library write
    USB_LATENCYMS = 5,   // how long the adapter holds back a short packet
    USB_STOPPOLLMS = 10  // how often a wait looks for the server's stop
};

const linkprofile &thislink = usbprofile;
const requesthandlers &linkrequests = streamrequests;

FT_HANDLE ftHandle;
FT_STATUS ftStatus;

static bool adapteraway; // a call has said that the adapter has gone, none since has worked

// Every library transfer's status: the adapter's going and coming back, once each.
static FT_STATUS noted(FT_STATUS status) {
    if (status == FT_DEVICE_NOT_FOUND && !adapteraway) {
        adapteraway = true;
        logprintf("USB adapter gone.\n");
    } else if (status == FT_OK && adapteraway) {
        adapteraway = false;
        logprintf("USB adapter back.\n");
    }
    return status;
}

linkfailure initusb() {
    ftStatus = FT_Open(0, &ftHandle);
    if (ftStatus != FT_OK) {
        const char *missing = d2xxrefusal();
        if (missing) return {missing, LINKFAILURE_STDERR};
        // The described line first, then the adapter library's reason where it tells one.
        static char said[512];
        const char *reason = FT_OpenReason();
        if (!reason) return {"FT_Open failed\n", LINKFAILURE_STDERR};
        snprintf(said, sizeof said, "FT_Open failed\ntamarind: %s\n", reason);
        return {said, LINKFAILURE_STDERR};
    }
    // Their outcomes are not looked at: an adapter that refuses a setting still moves
    // bytes, and a transfer that fails later aborts its request.
    FT_ResetDevice(ftHandle);
    FT_Purge(ftHandle, FT_PURGE_RX | FT_PURGE_TX);
    FT_SetTimeouts(ftHandle, USB_READMS, USB_WRITEMS);
    FT_SetLatencyTimer(ftHandle, USB_LATENCYMS);
    return {};
}

// A successful byte leaves its alarm pending, until the next link operation restarts or
// cancels it.
int getb() {
    setalarm(1);
    uint8_t b = 0;
    unsigned got = 0;
    if (noted(FT_Read(ftHandle, &b, 1, &got)) == FT_OK && got == 1) {
        tout = 0;
        return b;
    }
    setalarm(0);
    tout = 1;
    return 0;
}

void sendb(uint8_t b) {
    setalarm(1);
    unsigned written = 0;
    if (noted(FT_Write(ftHandle, &b, 1, &written)) != FT_OK || written != 1) tout = 1;
    setalarm(0);
}

// Each library read returns within the read limit with what has come, so a block that
// arrives in pieces is put together until the alarm's second is over.
void getbytes(uint16_t count, uint8_t *buffer) {
    setalarm(1);
    unsigned remaining = count;
    uint8_t *at = buffer;
    do {
        unsigned got = 0;
        if (noted(FT_Read(ftHandle, at, remaining, &got)) != FT_OK || got > remaining) {
            tout = 1;
            got = 0;
        }
        remaining -= got;
        at += got;
        if (remaining) checkstop();
    } while (tout == 0 && remaining > 0);
    setalarm(0);
}

void sendbytes(uint16_t count, const uint8_t *buffer) {
    setalarm(1);
    unsigned written = 0;
    if (noted(FT_Write(ftHandle, buffer, count, &written)) != FT_OK || written != count) tout = 1;
    setalarm(0);
}

// Waits out what is left of the read limit after an attempt that began at start (the
// host's monotonic clock, in nanoseconds).
static void restofread(int64_t start) {
    const int64_t end = start + (int64_t)USB_READMS * 1000000;
    for (;;) {
        checkstop();
        int64_t now = hostmonotonicns();
        if (now >= end) return;
        int64_t waitns = std::min<int64_t>(end - now, (int64_t)USB_STOPPOLLMS * 1000000);
        hostsleepus((unsigned)((waitns + 999) / 1000));
    }
}

// One idle attempt at the command byte: getb without the alarm around a read that fails,
// which the read limit ends long before the alarm's second. Arming and cancelling it ten
// times a second would wake the alarm's thread once a second for nothing; a byte that
// comes starts it, as getb leaves it.
static int idleget() {
    uint8_t b = 0;
    unsigned got = 0;
    if (noted(FT_Read(ftHandle, &b, 1, &got)) == FT_OK && got == 1) {
        setalarm(1);
        tout = 0;
        return b;
    }
    tout = 1;
    return 0;
}

// Each failed attempt lasts the read limit and is silent; one that the adapter fails at
// once (when it has been pulled out, say) is made to last as long, so that the wait never
// spins. On return the alarm of the command byte is pending; the handler's first link
// operation takes it over. The command byte of a request that was not served (an unknown
// one, or 0x00) has left its alarm pending too: it goes first.
int waitrequest(int &) {
    setalarm(0);
    int b;
    do {
        checkstop();
        int64_t start = hostmonotonicns();
        tout = 2;
        b = idleget();
        if (tout) restofread(start);
    } while (tout);
    return b;
}

// A read reply after its acknowledge, gathered into fbuf and written in as few library
// writes as it takes: one for a reply of up to USB_CHUNK bytes, two for one of 65536 data
// bytes (the count and the first half, the second half and the status). Each write on a
// real adapter is a USB transfer of its own; the bytes and their order are the reply's.
enum { USB_CHUNK = 32768 + 2 };
static uint8_t fbuf[65536 + 4];

static int sendreply(const replypiece *pieces, int count) {
    uint32_t total = 0;
    for (int i = 0; i < count; i++) {
        if (pieces[i].count > sizeof fbuf - total) return 0; // never: a reply fits
        memcpy(fbuf + total, pieces[i].data, pieces[i].count);
        total += pieces[i].count;
    }
    for (uint32_t at = 0; at < total;) {
        uint32_t n = std::min<uint32_t>(total - at, USB_CHUNK);
        sendbytes((uint16_t)n, fbuf + at);
        if (tout) return 0;
        at += n;
    }
    return 1;
}

// The write request's data phase: straight into the channel's buffer, one block.
static int getblock(uint8_t *data, uint32_t count) {
    getbytes((uint16_t)count, data);
    return tout == 0;
}

// Gives the adapter back to the system's driver; a call the worker still has in progress
// keeps it (the library waits a little for it).
static void closeadapter() {
    FT_Close(ftHandle);
}

static const linksteps usbsteps = {
    .shutdown = closeadapter,
    .getblock = getblock,
    .sendreply = sendreply,
};

linkfailure linkprepare() {
    linkfailure failed = initusb();
    if (!failed.text) setlinksteps(usbsteps);
    return failed;
}
