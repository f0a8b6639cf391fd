// The adapter library over libftdi1: FTDI adapters as tamarind-usb expects them.
//
// Index 0 is the first FTDI adapter in bus order: FTDI's vendor id with the product id of
// the FT232R and FT245R, the FT2232, the FT232H or the FT230X families, sorted by bus
// number and then by the ports that lead to it. Opening it detaches the kernel's serial
// driver from it, as libftdi1 does by default. The chip is set to its own interface (no
// bit-bang mode): a FIFO chip such as the FT245R moves bytes as they come; a UART chip
// runs at 1,000,000 baud, 8 data bits, no parity, one stop bit, RTS/CTS handshake, the
// same handshake as the serial program.
#include "link/usb/d2xx.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ftdi.h>
#include <libusb.h>
#include <new>
#include <thread>

namespace {

enum {
    FTDI_VENDOR = 0x0403,
    FTDI_BAUD = 1000000,
    FTDI_MAXDEVICES = 64,
    FTDI_MAXPORTS = 8,
    USB_TIMEOUT = -7 // LIBUSB_ERROR_TIMEOUT: nothing moved within the limit
};

// FT232R and FT245R; FT2232; FT232H; FT230X and its family.
const int productids[] = {0x6001, 0x6010, 0x6014, 0x6015};

struct adapter {
    ftdi_context *ftdi;
    unsigned readms = 0;  // 0: no limit
    unsigned writems = 0; // 0: no limit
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

adapter *adapterof(FT_HANDLE handle) {
    return static_cast<adapter *>(handle);
}

// What is left of a limit started at start, in milliseconds for one USB transfer (at
// least 1); 0 once it has passed. limitms 0 has no end.
int leftms(steady::time_point start, unsigned limitms) {
    if (limitms == 0) return 0x7FFFFFFF;
    auto used = std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - start);
    long long left = (long long)limitms - used.count();
    return left > 0 ? (int)left : 0;
}

// A failed transfer that ran into the limit: libftdi1 reports a USB time-out either as
// its own code or as a plain failure, so the clock decides as well.
bool timedout(int result, steady::time_point start, unsigned limitms) {
    return result == USB_TIMEOUT || (limitms && leftms(start, limitms) <= 1);
}

// The chip's own interface with the line settings a UART chip needs; a FIFO chip takes
// the line requests and ignores them.
bool setinterface(ftdi_context *ftdi) {
    if (ftdi_set_bitmode(ftdi, 0x00, BITMODE_RESET) < 0) return false;
    if (ftdi_set_line_property(ftdi, BITS_8, STOP_BIT_1, NONE) < 0) return false;
    if (ftdi_set_baudrate(ftdi, FTDI_BAUD) < 0) return false;
    return ftdi_setflowctrl(ftdi, SIO_RTS_CTS_HS) >= 0;
}

} // namespace

extern "C" {

FT_STATUS FT_Open(int index, FT_HANDLE *handle) {
    if (!handle || index < 0) return FT_INVALID_PARAMETER;
    *handle = nullptr;
    ftdi_context *ftdi = ftdi_new();
    if (!ftdi) return FT_DEVICE_NOT_OPENED;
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
    FT_STATUS status = FT_DEVICE_NOT_FOUND;
    if (index < count) {
        status = FT_DEVICE_NOT_OPENED;
        if (ftdi_usb_open_dev(ftdi, found[index].dev) == 0) {
            if (setinterface(ftdi)) {
                adapter *a = new (std::nothrow) adapter{ftdi};
                if (a) {
                    *handle = a;
                    status = FT_OK;
                }
            }
            if (status != FT_OK) ftdi_usb_close(ftdi);
        }
    }
    for (int i = 0; i < count; i++) libusb_unref_device(found[i].dev);
    if (status != FT_OK) ftdi_free(ftdi);
    return status;
}

FT_STATUS FT_ResetDevice(FT_HANDLE handle) {
    adapter *a = adapterof(handle);
    if (!a) return FT_INVALID_HANDLE;
    if (ftdi_usb_reset(a->ftdi) < 0 || !setinterface(a->ftdi)) return FT_IO_ERROR;
    return FT_OK;
}

FT_STATUS FT_Purge(FT_HANDLE handle, unsigned int mask) {
    adapter *a = adapterof(handle);
    if (!a) return FT_INVALID_HANDLE;
    if ((mask & FT_PURGE_RX) && ftdi_tciflush(a->ftdi) < 0) return FT_IO_ERROR;
    if ((mask & FT_PURGE_TX) && ftdi_tcoflush(a->ftdi) < 0) return FT_IO_ERROR;
    return FT_OK;
}

FT_STATUS FT_SetTimeouts(FT_HANDLE handle, unsigned int read_ms, unsigned int write_ms) {
    adapter *a = adapterof(handle);
    if (!a) return FT_INVALID_HANDLE;
    a->readms = read_ms;
    a->writems = write_ms;
    return FT_OK;
}

FT_STATUS FT_SetLatencyTimer(FT_HANDLE handle, unsigned char ms) {
    adapter *a = adapterof(handle);
    if (!a) return FT_INVALID_HANDLE;
    if (ms == 0) return FT_INVALID_PARAMETER;
    return ftdi_set_latency_timer(a->ftdi, ms) < 0 ? FT_IO_ERROR : FT_OK;
}

// libftdi1's read returns what one round of USB transfers brings, which is nothing when
// the adapter's latency timer runs out first; the limit is the loop's.
FT_STATUS FT_Read(FT_HANDLE handle, void *buffer, unsigned int count, unsigned int *returned) {
    adapter *a = adapterof(handle);
    if (!a) return FT_INVALID_HANDLE;
    if (!returned || (count && !buffer)) return FT_INVALID_PARAMETER;
    *returned = 0;
    unsigned char *at = static_cast<unsigned char *>(buffer);
    auto start = steady::now();
    while (*returned < count) {
        int left = leftms(start, a->readms);
        if (left == 0) break;
        a->ftdi->usb_read_timeout = left;
        unsigned want = std::min(count - *returned, 1u << 20);
        int got = ftdi_read_data(a->ftdi, at + *returned, (int)want);
        if (got < 0 && timedout(got, start, a->readms)) break;
        if (got < 0) return FT_IO_ERROR;
        *returned += (unsigned)got;
        // An adapter that answers at once with nothing must not make this spin.
        if (got == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return FT_OK;
}

// Written chunk by chunk, so that a write cut off by its limit tells how far it came.
FT_STATUS FT_Write(FT_HANDLE handle, const void *buffer, unsigned int count,
                   unsigned int *written) {
    adapter *a = adapterof(handle);
    if (!a) return FT_INVALID_HANDLE;
    if (!written || (count && !buffer)) return FT_INVALID_PARAMETER;
    *written = 0;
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
        if (sent < 0) return FT_IO_ERROR;
        *written += (unsigned)sent;
    }
    return FT_OK;
}

} // extern "C"
