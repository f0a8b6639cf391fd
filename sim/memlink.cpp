// The byte-stream link of the stream fuzz target, in memory: the C64's bytes come from the
// fuzz input, the server's replies are counted and dropped. A C64 that has sent its last
// byte falls silent, which the server sees as the time-out of a real cable.
#include "sim/memlink.h"
#include "link/link.h"

#include <cstring>

static const uint8_t *input;
static size_t inputsize, inputat;
static unsigned long sent;

void memlinkfeed(const uint8_t *bytes, size_t size) {
    input = bytes;
    inputsize = size;
    inputat = 0;
    sent = 0;
    tout = 0;
}

size_t memlinkleft() {
    return inputsize - inputat;
}

unsigned long memlinksent() {
    return sent;
}

// Whole blocks at once, as a link with block transfers moves them.
static int sendblock(const uint8_t *, uint32_t count) {
    sent += count;
    return 1;
}

static int getblock(uint8_t *data, uint32_t count) {
    size_t n = count < memlinkleft() ? count : memlinkleft();
    memcpy(data, input + inputat, n);
    inputat += n;
    if (n == count) return 1;
    tout = 1;
    return 0;
}

linkfailure linkprepare() {
    static linksteps steps;
    steps.sendblock = sendblock;
    steps.getblock = getblock;
    setlinksteps(steps);
    return {};
}

int waitrequest(int &) {
    tout = 0;
    return getb();
}

int getb() {
    if (inputat < inputsize) return input[inputat++];
    tout = 1;
    return 0;
}

void sendb(uint8_t) {
    sent++;
}
