// The simulated USB adapter: libtamarind-d2xx.so.0 for tests, a cable to the C64 stand-in
// over the local socket that TAMARIND_USB_SOCKET names (the wire is in wire/usbwire.h).
//
// There is one adapter, index 0. It exists when the variable names a path where a socket
// can be bound and no other adapter is listening; otherwise FT_Open reports no device.
// FT_Read and FT_Write honour the limits of FT_SetTimeouts. A stand-in attaches whenever
// it connects; while none is attached, reads wait out their limit and writes report that
// nothing was written, like a cable with nothing at its far end.
#include "link/usb/d2xx.h"
#include "wire/usbwire.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace usbwire;

namespace {

using steady = std::chrono::steady_clock;

enum {
    RECORD_WAITMS = 1000, // how long a record may wait for room on the socket
    RECORDSIZE = 9,
    HELDRECORDS = 64 // records of reads that got all they asked for, not sent yet
};

struct simadapter {
    bool open = false;
    int listener = -1;
    int cable = -1; // the attached stand-in
    unsigned readms = 0, writems = 0;
    unsigned latency = 16, resets = 0, purged = 0;
    // The data packet being read, from at to have.
    uint8_t packet[USBWIRE_MAXPACKET];
    size_t at = 0, have = 0;
    bool unplugged = false;
    bool shortarmed = false;
    uint32_t shortatleast = 0, shortdelivered = 0;
    // The records of reads that got all they asked for wait for the next packet to the
    // stand-in (a write's, or another read's record) and go with it, in order: a request
    // read byte by byte costs one system call, not one per byte. A read that waited
    // (returned fewer bytes than asked) sends its record and those held at once, so the
    // stand-in learns of an idle or a stalled server when it happens.
    uint8_t held[HELDRECORDS][RECORDSIZE];
    unsigned heldcount = 0;
};

simadapter sim;

simadapter *adapterof(FT_HANDLE handle) {
    return handle == &sim && sim.open ? &sim : nullptr;
}

// Milliseconds left until deadline (-1: no deadline), never below 0, rounded up: a wait
// for them ends at the deadline, not just before it, so a read that gets nothing lasts
// its whole limit and its caller has nothing left to wait out.
int leftms(const steady::time_point *deadline) {
    if (!deadline) return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - steady::now());
    return left.count() > 0 ? (int)left.count() : 0;
}

void detach() {
    if (sim.cable >= 0) close(sim.cable);
    sim.cable = -1;
    sim.at = sim.have = 0;
    sim.shortarmed = false;
    sim.heldcount = 0;
}

// Sends one packet whole before the deadline; false when it could not, or the cable broke.
bool sendpacket(const uint8_t *data, size_t size, const steady::time_point *deadline) {
    while (sim.cable >= 0) {
        ssize_t n = send(sim.cable, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n == (ssize_t)size) return true;
        if (n >= 0 || (errno != EAGAIN && errno != EINTR)) {
            detach();
            return false;
        }
        int left = leftms(deadline);
        if (left == 0) return false;
        pollfd p = {sim.cable, POLLOUT, 0};
        poll(&p, 1, left);
    }
    return false;
}

// Sends the packets in order, as many at a time as the socket takes, before the deadline;
// the number sent whole (fewer than n when the time ran out or the cable broke).
unsigned sendpackets(mmsghdr *packets, unsigned n, const steady::time_point *deadline) {
    unsigned done = 0;
    while (done < n && sim.cable >= 0) {
        int r = sendmmsg(sim.cable, packets + done, n - done, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (r > 0) {
            done += (unsigned)r;
            continue;
        }
        if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
            detach();
            break;
        }
        int left = leftms(deadline);
        if (left == 0) break;
        pollfd p = {sim.cable, POLLOUT, 0};
        poll(&p, 1, left);
    }
    return done;
}

void makerecord(uint8_t *record, uint8_t type, uint32_t count, uint32_t result) {
    record[0] = type;
    putnumber(record + 1, count);
    putnumber(record + 5, result);
}

// Puts the held records in front of packets (which has room for HELDRECORDS more), in
// iov (one part each); the number put there.
unsigned takeheld(mmsghdr *packets, iovec *iov) {
    unsigned n = sim.heldcount;
    for (unsigned i = 0; i < n; i++) {
        iov[i] = {sim.held[i], RECORDSIZE};
        packets[i] = {};
        packets[i].msg_hdr.msg_iov = &iov[i];
        packets[i].msg_hdr.msg_iovlen = 1;
    }
    sim.heldcount = 0;
    return n;
}

// Sends the held records and this one; a record that may wait is held while there is room.
void sendrecord(uint8_t type, uint32_t count, uint32_t result, bool canwait = false) {
    if (sim.cable < 0) {
        sim.heldcount = 0;
        return;
    }
    if (canwait && sim.heldcount < HELDRECORDS) {
        makerecord(sim.held[sim.heldcount++], type, count, result);
        return;
    }
    uint8_t record[RECORDSIZE];
    makerecord(record, type, count, result);
    mmsghdr packets[HELDRECORDS + 1];
    iovec iov[HELDRECORDS + 1];
    unsigned n = takeheld(packets, iov);
    iov[n] = {record, RECORDSIZE};
    packets[n] = {};
    packets[n].msg_hdr.msg_iov = &iov[n];
    packets[n].msg_hdr.msg_iovlen = 1;
    auto deadline = steady::now() + std::chrono::milliseconds(RECORD_WAITMS);
    sendpackets(packets, n + 1, &deadline);
}

// Takes a stand-in that has connected, and tells it the settings.
void attach() {
    if (sim.cable >= 0 || sim.listener < 0) return;
    int fd = accept4(sim.listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    sim.cable = fd;
    uint8_t setup[USBWIRE_SETUPSIZE] = {USBWIRE_SETUP};
    const uint32_t fields[] = {sim.readms, sim.writems, sim.latency, sim.resets, sim.purged};
    for (int i = 0; i < 5; i++) putnumber(setup + 1 + 4 * i, fields[i]);
    sendpacket(setup, sizeof setup, nullptr);
}

// Takes one packet from the stand-in if one is there; false when none was. With direct
// (room for a whole data packet's payload), a data packet's bytes go straight there and
// *direct tells how many: a read of a block takes them without a copy of its own.
bool receive(uint8_t *direct = nullptr, size_t *delivered = nullptr) {
    if (sim.cable < 0) return false;
    iovec parts[2] = {{sim.packet, 1}, {direct, USBWIRE_CHUNK}};
    if (!direct) parts[0].iov_len = sizeof sim.packet;
    msghdr m{};
    m.msg_iov = parts;
    m.msg_iovlen = direct ? 2 : 1;
    ssize_t n = recvmsg(sim.cable, &m, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        detach();
        return false;
    }
    if (n <= 0) return false;
    if (direct) {
        if (sim.packet[0] == USBWIRE_DATA) {
            *delivered = (size_t)n - 1;
            return true;
        }
        // The other packets are small: their payload goes where the rest expects it.
        memcpy(sim.packet + 1, direct, (size_t)n - 1);
    }
    if (sim.packet[0] == USBWIRE_DATA) {
        sim.at = 1;
        sim.have = (size_t)n;
    } else if (sim.packet[0] == USBWIRE_UNPLUG) {
        sim.unplugged = true;
    } else if (sim.packet[0] == USBWIRE_SHORT && n == 9) {
        sim.shortarmed = true;
        sim.shortatleast = getnumber(sim.packet + 1);
        sim.shortdelivered = getnumber(sim.packet + 5);
    }
    return true;
}

// Waits until the cable or a connecting stand-in has something, or the deadline.
void waitfor(const steady::time_point *deadline) {
    int fd = sim.cable >= 0 ? sim.cable : sim.listener;
    pollfd p = {fd, POLLIN, 0};
    poll(&p, 1, leftms(deadline));
}

} // namespace

extern "C" {

// The stand-in's failures are the tests' own: no reason beyond the status.
const char *FT_OpenReason(void) {
    return nullptr;
}

FT_STATUS FT_Open(int index, FT_HANDLE *handle) {
    if (!handle) return FT_INVALID_PARAMETER;
    *handle = nullptr;
    const char *path = getenv(SOCKETVARIABLE);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (index != 0 || !path || !*path || strlen(path) >= sizeof address.sun_path)
        return FT_DEVICE_NOT_FOUND;
    if (sim.open) return FT_DEVICE_NOT_OPENED;
    strcpy(address.sun_path, path);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return FT_DEVICE_NOT_FOUND;
    // An adapter listening there already is open in another process.
    if (connect(fd, (const sockaddr *)&address, sizeof address) == 0 || errno == EAGAIN) {
        close(fd);
        return FT_DEVICE_NOT_OPENED;
    }
    close(fd);
    struct stat st;
    if (lstat(path, &st) == 0 && S_ISSOCK(st.st_mode)) unlink(path);
    fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return FT_DEVICE_NOT_FOUND;
    if (bind(fd, (const sockaddr *)&address, sizeof address) != 0 || listen(fd, 4) != 0) {
        close(fd);
        return FT_DEVICE_NOT_FOUND;
    }
    sim = simadapter{};
    sim.listener = fd;
    sim.open = true;
    *handle = &sim;
    return FT_OK;
}

// The sockets close, as they do when the process ends.
FT_STATUS FT_Close(FT_HANDLE handle) {
    simadapter *a = adapterof(handle);
    if (!a) return FT_INVALID_HANDLE;
    if (a->heldcount) {
        // The last held record goes without waiting; the others go with it.
        a->heldcount--;
        uint8_t *last = a->held[a->heldcount];
        sendrecord(last[0], getnumber(last + 1), getnumber(last + 5));
    }
    detach();
    if (a->listener >= 0) close(a->listener);
    a->listener = -1;
    a->open = false;
    return FT_OK;
}

FT_STATUS FT_ResetDevice(FT_HANDLE handle) {
    simadapter *a = adapterof(handle);
    if (!a) return FT_INVALID_HANDLE;
    a->resets++;
    return FT_OK;
}

FT_STATUS FT_Purge(FT_HANDLE handle, unsigned int mask) {
    simadapter *a = adapterof(handle);
    if (!a) return FT_INVALID_HANDLE;
    a->purged |= mask;
    // Only the calls that move bytes attach a stand-in, so that it learns the settings
    // once the server has made them all.
    if (mask & FT_PURGE_RX) {
        a->at = a->have = 0;
        while (receive()) a->at = a->have = 0;
    }
    return FT_OK;
}

FT_STATUS FT_SetTimeouts(FT_HANDLE handle, unsigned int read_ms, unsigned int write_ms) {
    simadapter *a = adapterof(handle);
    if (!a) return FT_INVALID_HANDLE;
    a->readms = read_ms;
    a->writems = write_ms;
    return FT_OK;
}

FT_STATUS FT_SetLatencyTimer(FT_HANDLE handle, unsigned char ms) {
    simadapter *a = adapterof(handle);
    if (!a) return FT_INVALID_HANDLE;
    if (ms == 0) return FT_INVALID_PARAMETER;
    a->latency = ms;
    return FT_OK;
}

FT_STATUS FT_Read(FT_HANDLE handle, void *buffer, unsigned int count, unsigned int *returned) {
    simadapter *a = adapterof(handle);
    if (!a) return FT_INVALID_HANDLE;
    if (!returned || (count && !buffer)) return FT_INVALID_PARAMETER;
    *returned = 0;
    if (a->at >= a->have) receive();
    if (a->unplugged) {
        sendrecord(USBWIRE_READ, count, 0);
        return FT_IO_ERROR;
    }
    uint8_t *to = static_cast<uint8_t *>(buffer);
    unsigned got = 0;
    steady::time_point end = steady::now() + std::chrono::milliseconds(a->readms);
    const steady::time_point *deadline = a->readms ? &end : nullptr;
    while (got < count) {
        if (a->at < a->have) {
            size_t n = std::min<size_t>(count - got, a->have - a->at);
            memcpy(to + got, a->packet + a->at, n);
            a->at += n;
            got += (unsigned)n;
            continue;
        }
        attach();
        if (count - got >= USBWIRE_CHUNK) {
            size_t delivered = 0;
            if (receive(to + got, &delivered)) {
                got += (unsigned)delivered;
                continue;
            }
        } else if (receive()) {
            continue;
        }
        if (leftms(deadline) == 0) break;
        waitfor(deadline);
    }
    *returned = got;
    sendrecord(USBWIRE_READ, count, got, got == count);
    return FT_OK;
}

FT_STATUS FT_Write(FT_HANDLE handle, const void *buffer, unsigned int count,
                   unsigned int *written) {
    simadapter *a = adapterof(handle);
    if (!a) return FT_INVALID_HANDLE;
    if (!written || (count && !buffer)) return FT_INVALID_PARAMETER;
    *written = 0;
    attach();
    // A request to come up short that came before the bytes now being written counts.
    while (a->at >= a->have && !a->unplugged && receive()) {
    }
    if (a->unplugged) {
        sendrecord(USBWIRE_WROTE, count, 0);
        return FT_IO_ERROR;
    }
    if (a->cable < 0) return FT_OK;
    uint32_t limit = count;
    if (a->shortarmed && count >= a->shortatleast) {
        limit = std::min(count, a->shortdelivered);
        a->shortarmed = false;
    }
    steady::time_point end = steady::now() + std::chrono::milliseconds(a->writems);
    const steady::time_point *deadline = a->writems ? &end : nullptr;
    // The data packets go straight from the caller's buffer, behind their type byte, and
    // the record of the call with them: one system call for a block when the socket has
    // room for it.
    static const uint8_t datatype = USBWIRE_DATA;
    uint8_t *from = static_cast<uint8_t *>(const_cast<void *>(buffer));
    constexpr unsigned MOST = 65536 / USBWIRE_CHUNK + 2;
    iovec parts[MOST][2], heldparts[HELDRECORDS];
    mmsghdr packets[HELDRECORDS + MOST];
    uint32_t sizes[MOST];
    uint8_t record[9] = {USBWIRE_WROTE};
    putnumber(record + 1, count);
    putnumber(record + 5, limit);
    bool broken = false, recorded = false;
    uint32_t queued = 0;
    while (queued < limit) {
        // The held records first, in the first batch.
        unsigned h = takeheld(packets, heldparts), k = 0;
        mmsghdr *data = packets + h;
        uint32_t at = queued;
        for (; at < limit && k < MOST - 1; k++) {
            uint32_t n = std::min<uint32_t>(limit - at, USBWIRE_CHUNK);
            parts[k][0] = {const_cast<uint8_t *>(&datatype), 1};
            parts[k][1] = {from + at, n};
            data[k] = {};
            data[k].msg_hdr.msg_iov = parts[k];
            data[k].msg_hdr.msg_iovlen = 2;
            sizes[k] = n;
            at += n;
        }
        // The record, once it follows the last data packet; it says all were written.
        unsigned datapackets = k;
        if (at == limit) {
            parts[k][0] = {record, sizeof record};
            data[k] = {};
            data[k].msg_hdr.msg_iov = parts[k];
            data[k].msg_hdr.msg_iovlen = 1;
            k++;
        }
        unsigned sent = sendpackets(packets, h + k, deadline);
        sent = sent > h ? sent - h : 0;
        for (unsigned i = 0; i < sent && i < datapackets; i++) queued += sizes[i];
        recorded = sent > datapackets;
        if (sent < k) {
            broken = a->cable < 0;
            break;
        }
    }
    *written = queued;
    if (!recorded) sendrecord(USBWIRE_WROTE, count, *written);
    return broken ? FT_IO_ERROR : FT_OK;
}

} // extern "C"
