// The adapter library over libftdi1: FTDI adapters as tamarind-usb expects them.
//
// Index 0 is the first FTDI adapter in bus order: FTDI's vendor id with the product id of
// the FT232R and FT245R, the FT2232, the FT232H or the FT230X families, sorted by bus
// number and then by the ports that lead to it. Opening it detaches the kernel's serial
// driver from it; FT_Close, or an open that fails once the driver is detached, gives the
// adapter back to that driver. The chip is set to its own interface (no bit-bang mode): a
// FIFO chip such as the FT245R moves bytes as they come; a UART chip runs at 1,000,000
// baud, 8 data bits, no parity, one stop bit, RTS/CTS handshake, the same handshake as
// the serial program.
//
// An adapter pulled out makes the calls on its handle fail with FT_DEVICE_NOT_FOUND. Each
// call looks for the adapter of the handle's index again, and once one is back the handle
// reaches it, set up as before: interface, latency timer and limits.
#include "link/usb/d2xx.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ftdi.h>
#include <libusb.h>
#include <mutex>
#include <new>
#include <thread>

namespace {

enum {
    FTDI_VENDOR = 0x0403,
    FTDI_BAUD = 1000000,
    FTDI_MAXDEVICES = 64,
    FTDI_MAXPORTS = 8,
    USB_TIMEOUT = -7,     // LIBUSB_ERROR_TIMEOUT: nothing moved within the limit
    USB_NODEVICE = -4,    // LIBUSB_ERROR_NO_DEVICE: the adapter has gone
    FTDI_NODEVICE = -666, // libftdi1's own code for a context without a device
    CLOSE_WAITMS = 500,   // how long FT_Close waits for a call in progress on another thread
    FTDI_STATUSBYTES = 2, // the modem and line status that begin every packet the chip sends
    FTDI_LATENCYMS = 16,  // the chip's latency timer until FT_SetLatencyTimer sets one
    FTDI_INBUFFER = 4096  // one read transfer: a whole number of packets of every chip
};

// FT232R and FT245R; FT2232; FT232H; FT230X and its family.
const int productids[] = {0x6001, 0x6010, 0x6014, 0x6015};

// A handle's adapter. Every call holds use while it works, so that FT_Close, which a
// shutdown may make on another thread, never closes the device under a transfer. The
// handle outlives FT_Close, closed, so that a late call is refused rather than reaching
// freed memory.
struct adapter {
    int index = 0;
    ftdi_context *ftdi = nullptr; // null while the adapter is away
    unsigned readms = 0;          // 0: no limit
    unsigned writems = 0;         // 0: no limit
    unsigned char latencyms = 0;  // 0: the chip's own
    // The bytes of the last read transfer that no FT_Read has taken yet.
    unsigned char in[FTDI_INBUFFER];
    unsigned inat = 0, inleft = 0;
    std::mutex use;
    bool closed = false;
};

using steady = std::chrono::steady_clock;

struct busplace {
    libusb_device *dev;
    int bus;
    int nports;
    uint8_t ports[FTDI_MAXPORTS];
};

bool before(const busplace &a, const busplace &b) {
    if (a.bus != b.bus) return a.bus < b.bus;
    return std::lexicographical_compare(a.ports, a.ports + a.nports, b.ports, b.ports + b.nports);
}

// What is left of a limit started at start, in milliseconds for one USB transfer (at
// least 1); 0 once it has passed. limitms 0 has no end.
int leftms(steady::time_point start, unsigned limitms) {
    if (limitms == 0) return 0x7FFFFFFF;
    auto used = std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - start);
    long long left = (long long)limitms - used.count();
    return left > 0 ? (int)left : 0;
}

bool gone(int result) {
    return result == USB_NODEVICE || result == FTDI_NODEVICE;
}

// A failed transfer that ran into the limit: libftdi1 reports a USB time-out either as
// its own code or as a plain failure, so the clock decides as well. An adapter that has
// gone never counts as a time-out.
bool timedout(int result, steady::time_point start, unsigned limitms) {
    if (gone(result)) return false;
    return result == USB_TIMEOUT || (limitms && leftms(start, limitms) <= 1);
}

// Takes the status bytes out of the packets of a transfer that brought moved bytes into
// data, each packet packetsize bytes but the last; the data bytes that are left, moved
// to the front.
unsigned packetdata(unsigned char *data, unsigned moved, unsigned packetsize) {
    if (packetsize <= FTDI_STATUSBYTES) return 0;
    unsigned kept = 0;
    for (unsigned packet = 0; packet < moved; packet += packetsize) {
        unsigned end = std::min(moved, packet + packetsize);
        if (end <= packet + FTDI_STATUSBYTES) continue;
        memmove(data + kept, data + packet + FTDI_STATUSBYTES, end - packet - FTDI_STATUSBYTES);
        kept += end - packet - FTDI_STATUSBYTES;
    }
    return kept;
}

// The chip's own interface with the line settings a UART chip needs; a FIFO chip takes
// the line requests and ignores them. Leaving a bit-bang mode matters only to a chip
// that has the modes and was left in one: a chip without them may refuse the request
// (QEMU's emulated FT232 does), and that does no harm.
bool setinterface(ftdi_context *ftdi) {
    ftdi_set_bitmode(ftdi, 0x00, BITMODE_RESET);
    if (ftdi_set_line_property(ftdi, BITS_8, STOP_BIT_1, NONE) < 0) return false;
    if (ftdi_set_baudrate(ftdi, FTDI_BAUD) < 0) return false;
    return ftdi_setflowctrl(ftdi, SIO_RTS_CTS_HS) >= 0;
}

// Why the last open failed, for FT_OpenReason: libftdi1's own words, what they mean for
// the user, and the adapter tried (bus and ports).
char openreason[320];

void noteopenfailure(ftdi_context *ftdi, const busplace &p, int result) {
    char where[64];
    int at = snprintf(where, sizeof where, "bus %d, port ", (int)p.bus);
    for (int i = 0; i < p.nports && at > 0 && at < (int)sizeof where - 4; i++)
        at += snprintf(where + at, sizeof where - (size_t)at, i ? ".%d" : "%d", (int)p.ports[i]);
    // ftdi_usb_open_dev: -4 the device could not be opened (no permission: the udev rule
    // and the group plugdev), -5 its interface could not be claimed (the kernel's serial
    // driver was not detached, or another program holds it).
    const char *meaning = result == -4   ? "no permission to open it (install the udev rule, join "
                                           "plugdev, plug it in again)"
                          : result == -5 ? "the kernel's serial driver could not be detached, or "
                                           "another program holds it"
                                         : "it could not be set up";
    snprintf(openreason, sizeof openreason, "the FTDI adapter on USB %s: %s (libftdi1: %s)", where,
             meaning, ftdi_get_error_string(ftdi));
}

// The index-th adapter, opened and set to its interface; null with the reason in status
// when there is none or it cannot be opened.
ftdi_context *openadapter(int index, FT_STATUS &status) {
    ftdi_context *ftdi = ftdi_new();
    status = FT_DEVICE_NOT_OPENED;
    if (!ftdi) return nullptr;
    busplace found[FTDI_MAXDEVICES];
    int count = 0;
    for (int product : productids) {
        ftdi_device_list *list = nullptr;
        if (ftdi_usb_find_all(ftdi, &list, FTDI_VENDOR, product) > 0) {
            for (ftdi_device_list *d = list; d && count < FTDI_MAXDEVICES; d = d->next) {
                busplace &p = found[count++];
                p.dev = libusb_ref_device(d->dev);
                p.bus = libusb_get_bus_number(d->dev);
                p.nports = std::max(0, libusb_get_port_numbers(d->dev, p.ports, FTDI_MAXPORTS));
            }
        }
        ftdi_list_free(&list);
    }
    std::sort(found, found + count, before);
    status = FT_DEVICE_NOT_FOUND;
    snprintf(openreason, sizeof openreason,
             count ? "no FTDI adapter number %d on the USB buses (%d found)"
                   : "no FTDI adapter with FTDI's ids on the USB buses",
             index + 1, count);
    if (index < count) {
        status = FT_DEVICE_NOT_OPENED;
        // The kernel's driver is detached when the interface is claimed, and attached
        // again when it is released by ftdi_usb_close.
        ftdi->module_detach_mode = AUTO_DETACH_REATACH_SIO_MODULE;
        int opened = ftdi_usb_open_dev(ftdi, found[index].dev);
        if (opened == 0) {
            if (setinterface(ftdi))
                status = FT_OK;
            else
                ftdi_usb_close(ftdi);
        }
        if (status != FT_OK) noteopenfailure(ftdi, found[index], opened);
    }
    for (int i = 0; i < count; i++) libusb_unref_device(found[i].dev);
    if (status == FT_OK) return ftdi;
    ftdi_free(ftdi);
    return nullptr;
}

void closeadapter(adapter &a) {
    if (!a.ftdi) return;
    ftdi_usb_close(a.ftdi);
    ftdi_free(a.ftdi);
    a.ftdi = nullptr;
}

// A call's hold on its handle's adapter. ready() is false for no handle or a closed one;
// present() also looks for an adapter that has gone and sets it up again once it is back.
class inuse {
  public:
    explicit inuse(FT_HANDLE handle) : a(static_cast<adapter *>(handle)) {
        if (a) a->use.lock();
    }
    ~inuse() {
        if (a) a->use.unlock();
    }
    inuse(const inuse &) = delete;
    inuse &operator=(const inuse &) = delete;
    bool ready() const { return a && !a->closed; }
    bool present() const {
        if (a->ftdi) return true;
        FT_STATUS status;
        a->ftdi = openadapter(a->index, status);
        if (a->ftdi && a->latencyms) ftdi_set_latency_timer(a->ftdi, a->latencyms);
        return a->ftdi != nullptr;
    }
    // The status of a failed libftdi1 call; an adapter that has gone is closed.
    FT_STATUS failed(int result) const {
        if (!gone(result)) return FT_IO_ERROR;
        closeadapter(*a);
        return FT_DEVICE_NOT_FOUND;
    }
    adapter *operator->() const { return a; }
    adapter &operator*() const { return *a; }

  private:
    adapter *a;
};

} // namespace

extern "C" {

const char *FT_OpenReason(void) {
    return openreason[0] ? openreason : nullptr;
}

FT_STATUS FT_Open(int index, FT_HANDLE *handle) {
    if (!handle || index < 0) return FT_INVALID_PARAMETER;
    *handle = nullptr;
    FT_STATUS status;
    ftdi_context *ftdi = openadapter(index, status);
    if (!ftdi) return status;
    adapter *a = new (std::nothrow) adapter;
    if (!a) {
        ftdi_usb_close(ftdi);
        ftdi_free(ftdi);
        return FT_DEVICE_NOT_OPENED;
    }
    a->index = index;
    a->ftdi = ftdi;
    *handle = a;
    return FT_OK;
}

FT_STATUS FT_Close(FT_HANDLE handle) {
    adapter *a = static_cast<adapter *>(handle);
    if (!a) return FT_INVALID_HANDLE;
    // Tried again every millisecond rather than waited for with a limit: the limited
    // lock has no counterpart that the thread sanitizer follows.
    auto until = steady::now() + std::chrono::milliseconds(CLOSE_WAITMS);
    while (!a->use.try_lock()) {
        if (steady::now() >= until) return FT_IO_ERROR;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    FT_STATUS status = a->closed ? FT_INVALID_HANDLE : FT_OK;
    closeadapter(*a);
    a->closed = true;
    a->use.unlock();
    return status;
}

FT_STATUS FT_ResetDevice(FT_HANDLE handle) {
    inuse a(handle);
    if (!a.ready()) return FT_INVALID_HANDLE;
    if (!a.present()) return FT_DEVICE_NOT_FOUND;
    a->inleft = 0;
    int result = ftdi_usb_reset(a->ftdi);
    if (result < 0) return a.failed(result);
    return setinterface(a->ftdi) ? FT_OK : FT_IO_ERROR;
}

FT_STATUS FT_Purge(FT_HANDLE handle, unsigned int mask) {
    inuse a(handle);
    if (!a.ready()) return FT_INVALID_HANDLE;
    if (!a.present()) return FT_DEVICE_NOT_FOUND;
    int result = 0;
    if (mask & FT_PURGE_RX) {
        a->inleft = 0;
        result = ftdi_tciflush(a->ftdi);
    }
    if (result >= 0 && (mask & FT_PURGE_TX)) result = ftdi_tcoflush(a->ftdi);
    if (result < 0) return a.failed(result);
    return FT_OK;
}

FT_STATUS FT_SetTimeouts(FT_HANDLE handle, unsigned int read_ms, unsigned int write_ms) {
    inuse a(handle);
    if (!a.ready()) return FT_INVALID_HANDLE;
    a->readms = read_ms;
    a->writems = write_ms;
    return FT_OK;
}

FT_STATUS FT_SetLatencyTimer(FT_HANDLE handle, unsigned char ms) {
    inuse a(handle);
    if (!a.ready()) return FT_INVALID_HANDLE;
    if (ms == 0) return FT_INVALID_PARAMETER;
    a->latencyms = ms;
    if (!a.present()) return FT_DEVICE_NOT_FOUND;
    int result = ftdi_set_latency_timer(a->ftdi, ms);
    if (result < 0) return a.failed(result);
    return FT_OK;
}

// After an answer without data to a transfer asked at asked: a chip that gave it well
// before its latency timer ran out is asked again only once the timer would have, or at
// the end of the read's limit (started at start) if that comes first. A chip that holds
// its answer back for the timer is asked again at once.
void waitlatency(const adapter &a, steady::time_point start, steady::time_point asked) {
    auto latency = std::chrono::milliseconds(a.latencyms ? (int)a.latencyms : (int)FTDI_LATENCYMS);
    if (steady::now() - asked >= latency / 2) return;
    auto until = asked + latency;
    if (a.readms) until = std::min(until, start + std::chrono::milliseconds(a.readms));
    std::this_thread::sleep_until(until);
}

// Each transfer waits in libusb for the chip's next packets, for at most what is left of
// the limit: a chip with nothing to send answers when its latency timer runs out, with
// its status alone, or not at all until the limit (QEMU's emulated one). An answer with
// no data that comes sooner than the latency timer is made to last it, so that such a
// chip is not asked again at once. A transfer that the limit ends keeps what it brought.
FT_STATUS FT_Read(FT_HANDLE handle, void *buffer, unsigned int count, unsigned int *returned) {
    inuse a(handle);
    if (!a.ready()) return FT_INVALID_HANDLE;
    if (!returned || (count && !buffer)) return FT_INVALID_PARAMETER;
    *returned = 0;
    if (!a.present()) return FT_DEVICE_NOT_FOUND;
    unsigned char *at = static_cast<unsigned char *>(buffer);
    auto start = steady::now();
    for (;;) {
        unsigned n = std::min(count - *returned, a->inleft);
        if (n) memcpy(at + *returned, a->in + a->inat, n);
        *returned += n;
        a->inat += n;
        a->inleft -= n;
        if (*returned == count) break;
        int left = leftms(start, a->readms);
        if (left == 0) break;
        auto asked = steady::now();
        int moved = 0;
        int result =
            libusb_bulk_transfer(a->ftdi->usb_dev, (unsigned char)a->ftdi->out_ep, a->in,
                                 (int)sizeof a->in, &moved, a->readms ? (unsigned)left : 0);
        if (result < 0 && result != USB_TIMEOUT) return a.failed(result);
        a->inleft = packetdata(a->in, (unsigned)moved, a->ftdi->max_packet_size);
        a->inat = 0;
        if (result == USB_TIMEOUT) {
            if (a->inleft) continue;
            break;
        }
        if (a->inleft == 0) waitlatency(*a, start, asked);
    }
    return FT_OK;
}

// Written chunk by chunk, so that a write cut off by its limit tells how far it came.
FT_STATUS FT_Write(FT_HANDLE handle, const void *buffer, unsigned int count,
                   unsigned int *written) {
    inuse a(handle);
    if (!a.ready()) return FT_INVALID_HANDLE;
    if (!written || (count && !buffer)) return FT_INVALID_PARAMETER;
    *written = 0;
    if (!a.present()) return FT_DEVICE_NOT_FOUND;
    const unsigned char *at = static_cast<const unsigned char *>(buffer);
    unsigned chunk = a->ftdi->writebuffer_chunksize ? a->ftdi->writebuffer_chunksize : 4096;
    auto start = steady::now();
    while (*written < count) {
        int left = leftms(start, a->writems);
        if (left == 0) break;
        a->ftdi->usb_write_timeout = left;
        unsigned n = std::min(count - *written, chunk);
        int sent = ftdi_write_data(a->ftdi, at + *written, (int)n);
        if (sent < 0 && timedout(sent, start, a->writems)) break;
        if (sent < 0) return a.failed(sent);
        *written += (unsigned)sent;
    }
    return FT_OK;
}

} // extern "C"
