// tamarind-usb-bare: the bare references of tamarind-usb-bench, over the same adapter
// library as tamarind-usb (the simulated adapter, through LD_LIBRARY_PATH).
//
//   tamarind-usb-bare serve   answers the bench's bare requests in the working directory
//   tamarind-usb-bare idle    polls the adapter for a byte, one read of 100 ms after another
//
// It does what any server of the C64's loads and saves must do, and nothing more: it takes
// each request from the adapter, reads or writes the host file with one system call per
// block, and moves the block through the adapter library in the chunks tamarind-usb uses.
// A request is five bytes, as long as a read or write request of the C64:
//   'O' 0 0 0 0      opens data.prg for reading                    -> one byte
//   'O' 1 n 0 0      creates copy<n>.prg, which must not exist      -> one byte
//   'R' 0 lo hi 0    reads the next lo + 256 hi bytes (0: 65536)   -> the bytes, in writes
//                                                                     of at most 32768
//   'W' 1 lo hi 0    -> one byte; then lo + 256 hi bytes, written to the file -> one byte
//   'C' ch 0 0 0     closes the file (a saved one on the disk first: its data and its
//                    directory entry, as the server's close of a save) -> one byte
// The reply byte is 0 when the request worked.
#include "link/usb/d2xx.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

enum { READMS = 100, WRITEMS = 10000, LATENCYMS = 5, REQUEST = 5, HALF = 32768, BLOCK = 65536 };

FT_HANDLE adapter;
uint8_t block[BLOCK];

// Reads exactly count bytes, one library read of the rest after another.
bool readall(uint8_t *to, unsigned count) {
    while (count) {
        unsigned got = 0;
        if (FT_Read(adapter, to, count, &got) != FT_OK || got > count) return false;
        to += got;
        count -= got;
    }
    return true;
}

bool writeall(const uint8_t *from, unsigned count) {
    unsigned written = 0;
    return FT_Write(adapter, from, count, &written) == FT_OK && written == count;
}

bool reply(bool ok) {
    const uint8_t b = ok ? 0 : 1;
    return writeall(&b, 1);
}

int serve() {
    int fd = -1;
    bool saving = false;
    for (;;) {
        uint8_t request[REQUEST];
        if (!readall(request, REQUEST)) return 1;
        unsigned n = request[2] | request[3] << 8;
        bool ok = true;
        switch (request[0]) {
        case 'O': {
            if (fd >= 0) close(fd);
            saving = request[1] != 0;
            std::string name = "copy" + std::to_string(n) + ".prg";
            fd = request[1] == 0
                     ? open("data.prg", O_RDONLY | O_CLOEXEC)
                     : open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            ok = reply(fd >= 0);
            break;
        }
        case 'R': {
            if (n == 0) n = BLOCK;
            ssize_t got = fd >= 0 ? read(fd, block, n) : -1;
            unsigned count = got > 0 ? (unsigned)got : 0;
            for (unsigned at = 0; ok && at < count; at += HALF)
                ok = writeall(block + at, std::min<unsigned>(count - at, HALF));
            break;
        }
        case 'W':
            // The C64 sends a write's data once it has its acknowledge.
            ok = reply(fd >= 0) && readall(block, n) &&
                 reply(fd >= 0 && write(fd, block, n) == (ssize_t)n);
            break;
        case 'C': {
            bool closed = fd >= 0 && (!saving || fsync(fd) == 0) && close(fd) == 0;
            if (closed && saving) {
                int dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                closed = dir >= 0 && fsync(dir) == 0;
                if (dir >= 0) close(dir);
            }
            ok = reply(closed);
            fd = -1;
            saving = false;
            break;
        }
        default: ok = reply(false);
        }
        if (!ok) return 1;
    }
}

// The least an idle server on this adapter does: a read of one byte that the read limit
// ends, again and again.
int idle() {
    for (;;) {
        uint8_t b;
        unsigned got = 0;
        FT_Read(adapter, &b, 1, &got);
    }
}

} // namespace

int main(int argc, char **argv) {
    bool serving = argc == 2 && strcmp(argv[1], "serve") == 0;
    if (!serving && !(argc == 2 && strcmp(argv[1], "idle") == 0)) {
        fprintf(stderr, "usage: tamarind-usb-bare serve|idle\n");
        return 2;
    }
    if (FT_Open(0, &adapter) != FT_OK) {
        fprintf(stderr, "tamarind-usb-bare: no adapter\n");
        return 1;
    }
    FT_ResetDevice(adapter);
    FT_Purge(adapter, FT_PURGE_RX | FT_PURGE_TX);
    FT_SetTimeouts(adapter, READMS, WRITEMS);
    FT_SetLatencyTimer(adapter, LATENCYMS);
    return serving ? serve() : idle();
}
