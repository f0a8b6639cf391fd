// The four requests as the network link frames them: arguments from the request datagram
// in ebuf, one reply datagram built in its place; what each request does is the channels'.
#include "channels/requests.h"
#include "link/udp/udp.h"
#include "runtime/channeltable.h"
#include "runtime/log.h"
#include "runtime/settings.h"

#include <cstring>

// The eight bytes at from, last first, to to.
static inline void reverse8(uint8_t *to, const uint8_t *from) {
    uint64_t word;
    memcpy(&word, from, 8);
    word = __builtin_bswap64(word);
    memcpy(to, &word, 8);
}

// to[i] = from[count - 1 - i], in words of eight bytes: the source is walked down from its
// end as the target is walked up.
static void reversecopy(uint8_t *to, const uint8_t *from, uint32_t count) {
    const uint8_t *at = from + count;
    uint8_t *end = to + count;
    for (; end - to >= 32; to += 32, at -= 32) {
        reverse8(to, at - 8);
        reverse8(to + 8, at - 16);
        reverse8(to + 16, at - 24);
        reverse8(to + 24, at - 32);
    }
    for (; end - to >= 8; to += 8, at -= 8) reverse8(to, at - 8);
    while (to < end) *to++ = *--at;
}

static int channelarg() {
    return ebuf[1] & 0x0F;
}

static void openfile(int) {
    int channel = channelarg();
    char openname[UDP_NAME_MAX + 1];
    int length = 0;
    int available = ebuflen > 2 ? ebuflen - 2 : 0;
    while (length < available && length < UDP_NAME_MAX && ebuf[2 + length] != 0) {
        openname[length] = (char)ebuf[2 + length];
        length++;
    }
    openname[length] = 0;
    sendreply2(openchannel(channel, openname));
}

static void readfile(int) {
    int channel = channelarg();
    uint32_t length = ebuf[2] ? ebuf[2] : (uint32_t)UDP_READ_MAX;
    logpieces("Read [", channel, "] ", (int)length, " bytes\n");
    readblock block{};
    readchannel(channel, length, block);
    if (block.closed) {
        sendreply2(UDP_ACK);
        return;
    }
    uint32_t n = block.count;
    const uint8_t *data = buffer[channel];
    ebuf[0] = n ? 1 : 0;
    ebuf[1] = (uint8_t)(n % 256);
    // The data run from block.start and may wrap at the end of the channel's buffer: the
    // part before the wrap goes last into the reply, the part after it first.
    uint32_t first = CHANNEL_BUFSIZE - block.start;
    if (first > n) first = n;
    reversecopy(ebuf + 2 + (n - first), data + block.start, first);
    reversecopy(ebuf + 2, data, n - first);
    // The status byte fills the reply to an even length, two or three bytes behind the
    // data: three are written (ebuf has room behind the longest reply), total go out.
    uint32_t total = ((n + 1) & ~1u) + 4;
    static_assert(2 + UDP_READ_MAX + 3 <= sizeof ebuf);
    ebuf[2 + n] = ebuf[3 + n] = ebuf[4 + n] = block.status;
    sendreply((int)total);
    readfinished(channel, block);
}

static void writefile(int) {
    int channel = channelarg();
    int length = ebuf[2];
    logprintf("Write [%d] %d bytes\n", channel, length);
    // A datagram that ends before its announced data would hand on bytes of an earlier one.
    if (length > 0 && ebuflen < UDP_HEADER + length) {
        int carried = ebuflen > UDP_HEADER ? ebuflen - UDP_HEADER : 0;
        logprintf("Short write datagram: %d of %d bytes.\n", carried, length);
        sendreply2(UDP_REFUSE);
        return;
    }
    const uint8_t *data = ebuf + UDP_HEADER;
    switch (writetarget(channel)) {
    case WRITE_COMMAND: {
        char commandtext[UDP_NAME_MAX + 1];
        memcpy(commandtext, data, length);
        sendreply2(UDP_ACK);
        writecommand(commandtext, (uint32_t)length);
        break;
    }
    case WRITE_FILE:
        sendreply2(writefiledata(channel, data, (uint32_t)length) ? UDP_ACK : UDP_REFUSE);
        break;
    default: sendreply2(UDP_REFUSE); break;
    }
}

static void closefile(int) {
    int channel = channelarg();
    sendreply2(UDP_ACK);
    closechannel(channel);
}

const requesthandlers datagramrequests = {openfile, readfile, writefile, closefile};
