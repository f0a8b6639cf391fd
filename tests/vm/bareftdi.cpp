// The bare reference of the virtual machine's USB figures: plain libftdi1 on QEMU's FTDI
// adapter, set up as the adapter library sets it up (1,000,000 baud, 8N1, RTS/CTS, a
// latency timer of 5 ms), with nothing of the server between the program and the chip.
//   tamarind-bareftdi idle
//       asks the adapter for a byte every 100 ms (each read waits up to 100 ms) until
//       SIGTERM
//   tamarind-bareftdi copy SIZE WRITECHUNK READCHUNK
//       waits for one byte, writes SIZE bytes in calls of WRITECHUNK bytes, reads SIZE
//       bytes in calls of READCHUNK bytes, and answers them with one byte
// Once the adapter is set up it says "@@bare ready" on its standard output; a failure
// is "@@bare failed WHAT" and exit status 1.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ftdi.h>
#include <thread>
#include <vector>

namespace {

using steady = std::chrono::steady_clock;

int fail(ftdi_context *ftdi, const char *what) {
    printf("@@bare failed %s: %s\n", what, ftdi ? ftdi_get_error_string(ftdi) : "no memory");
    fflush(stdout);
    return 1;
}

// Reads count bytes into at, in as many libftdi1 reads as it takes; false when a read fails.
bool readall(ftdi_context *ftdi, unsigned char *at, int count) {
    while (count > 0) {
        int got = ftdi_read_data(ftdi, at, count);
        if (got < 0) return false;
        at += got;
        count -= got;
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    bool copy = argc == 5 && strcmp(argv[1], "copy") == 0;
    if (!copy && !(argc == 2 && strcmp(argv[1], "idle") == 0)) {
        fprintf(stderr, "usage: tamarind-bareftdi idle | copy SIZE WRITECHUNK READCHUNK\n");
        return 2;
    }
    ftdi_context *ftdi = ftdi_new();
    if (!ftdi) return fail(ftdi, "ftdi_new");
    ftdi->module_detach_mode = AUTO_DETACH_REATACH_SIO_MODULE;
    if (ftdi_usb_open(ftdi, 0x0403, 0x6001) < 0) return fail(ftdi, "open");
    if (ftdi_set_line_property(ftdi, BITS_8, STOP_BIT_1, NONE) < 0 ||
        ftdi_set_baudrate(ftdi, 1000000) < 0 || ftdi_setflowctrl(ftdi, SIO_RTS_CTS_HS) < 0 ||
        ftdi_set_latency_timer(ftdi, 5) < 0 || ftdi_tciflush(ftdi) < 0 || ftdi_tcoflush(ftdi) < 0)
        return fail(ftdi, "setup");
    printf("@@bare ready\n");
    fflush(stdout);

    if (!copy) {
        unsigned char b;
        ftdi->usb_read_timeout = 100;
        for (;;) {
            auto start = steady::now();
            ftdi_read_data(ftdi, &b, 1);
            std::this_thread::sleep_until(start + std::chrono::milliseconds(100));
        }
    }

    long size = atol(argv[2]);
    int writechunk = atoi(argv[3]), readchunk = atoi(argv[4]);
    if (size <= 0 || writechunk <= 0 || readchunk <= 0) return fail(ftdi, "arguments");
    std::vector<unsigned char> buffer((size_t)std::max(writechunk, readchunk));
    for (size_t i = 0; i < buffer.size(); i++) buffer[i] = (unsigned char)(i * 7);
    ftdi->usb_read_timeout = 60000;
    ftdi->usb_write_timeout = 60000;
    unsigned char go;
    if (!readall(ftdi, &go, 1)) return fail(ftdi, "the first byte");
    for (long sent = 0; sent < size;) {
        int n = (int)std::min<long>(writechunk, size - sent);
        int done = ftdi_write_data(ftdi, buffer.data(), n);
        if (done != n) return fail(ftdi, "write");
        sent += n;
    }
    for (long got = 0; got < size;) {
        int n = (int)std::min<long>(readchunk, size - got);
        if (!readall(ftdi, buffer.data(), n)) return fail(ftdi, "read");
        got += n;
    }
    if (ftdi_write_data(ftdi, &go, 1) != 1) return fail(ftdi, "the answer");
    ftdi_usb_close(ftdi);
    ftdi_free(ftdi);
    return 0;
}
