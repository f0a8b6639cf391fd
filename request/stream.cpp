// The four requests over the byte-stream links: argument blocks, check bytes, trailing
// bytes and replies around the meaning in channels/requests.cpp.
//
// After the command byte (bit 7: crcmode), as the C64 sends them:
//   open   channel, name bytes, 0x00            [check, trailing]   -> reply byte
//   read   channel, length lo, hi  [check]      trailing            -> 0x00, ~count lo, hi,
//                                                                      data, [check], status
//   write  channel, length lo, hi  [check]      trailing            -> 0x00 or 0x02; then
//          data, [check], trailing                                  -> 0x00 or 0x02
//   close  channel                 [check]      trailing            -> 0x00
// An argument check covers the command byte and the arguments; a data check covers the
// data alone; a read reply's check covers the count bytes and the data (the data alone
// for a count of 0, which carries 65536 bytes). Trailing bytes are never covered.
#include "request/stream.h"
#include "channels/requests.h"
#include "drive/status.h"
#include "drive/statuscodes.h"
#include "link/link.h"
#include "request/crc8.h"
#include "runtime/activity.h"
#include "runtime/alarm.h"
#include "runtime/channeltable.h"
#include "runtime/log.h"

#include "host/host.h"
#include "request/commandbytes.h"

enum { ACK_OK = 0x00, ACK_REFUSED = 0x02, NAME_LIMIT = 255, COMMAND_LIMIT = 255 };
enum { HALF_BLOCK = 32768 };

// What a read with no data sends in place of the channel buffer's old contents.
static const uint8_t zeros[HALF_BLOCK] = {};

// Each returns 0 when the link aborted (tout set) and the request is to be dropped.
static int get(uint8_t &byte) {
    int b = getb();
    if (tout) return 0;
    byte = (uint8_t)b;
    return 1;
}

static int put(uint8_t byte) {
    sendb(byte);
    return !tout;
}

// A request refused for its check byte: status 23 CRC ERROR, the log line, the window.
static void crcerror(int request) {
    seterror(STATUS_READERROR, 1);
    logprintf("CRC error\n");
    activitynotdone(ACTIVITY_REFUSED, request);
}

// The rest of an argument block: check byte (crcmode) and trailing byte. crc covers what
// came before; returns 0 when the request is dropped, and sets ok to the check's result.
static int endargs(int crcmode, uint8_t crc, int &ok, uint8_t &check, uint8_t &trailing) {
    check = 0;
    if (crcmode && !get(check)) return 0;
    if (!get(trailing)) return 0;
    ok = !crcmode || crcstep(crc, check) == 0;
    return 1;
}

// The whole argument block of a read or write: channel byte, the 16-bit length low byte
// first, check byte (crcmode), trailing byte. Returns 0 when the request is dropped, and
// sets ok to the check's result.
static int lengthargs(int crcmode, uint8_t request, uint8_t &channel, uint32_t &n, int &ok) {
    uint8_t command = (uint8_t)(crcmode ? request | CMD_CRC : request);
    uint8_t lo, hi, check, trailing;
    if (!get(channel) || !get(lo) || !get(hi)) return 0;
    n = lo | (uint32_t)hi << 8;
    uint8_t crc = crcstep(crcstep(crcstep(crcstep(0, command), channel), lo), hi);
    return endargs(crcmode, crc, ok, check, trailing);
}

// Bytes per second between two clock readings, over the 32-bit signed elapsed time;
// 0 when no time passed (no line is logged then).
static int throughput(const hostclockreading &start, const hostclockreading &end, uint32_t bytes,
                      long long &perseconds) {
    int32_t elapsed = (int32_t)((uint32_t)(end.seconds - start.seconds) * 1000000u +
                                (uint32_t)(end.micros - start.micros));
    int64_t wide = elapsed;
    if (wide == 0) return 0;
    perseconds = (long long)((uint64_t)bytes * 1000000u / (uint64_t)wide);
    return 1;
}

static void logthroughput(const hostclockreading &start, const hostclockreading &end,
                          uint32_t count) {
    long long perseconds;
    if (throughput(start, end, count, perseconds))
        logprintf("Read %d bytes at %lld bytes/seconds\n", (int)count, perseconds);
}

// The data phases: as whole blocks where the link takes them so, otherwise byte by byte
// with a tout test after each. 1 when complete, 0 when aborted.
static int sendblock(const uint8_t *data, uint32_t count) {
    if (int (*whole)(const uint8_t *, uint32_t) = currentlinksteps().sendblock)
        return whole(data, count);
    for (uint32_t i = 0; i < count; i++)
        if (!put(data[i])) return 0;
    return 1;
}

static int getblock(uint8_t *data, uint32_t count) {
    if (int (*whole)(uint8_t *, uint32_t) = currentlinksteps().getblock) return whole(data, count);
    for (uint32_t i = 0; i < count; i++)
        if (!get(data[i])) return 0;
    return 1;
}

static void openfile(int crcmode) {
    uint8_t command = (uint8_t)(crcmode ? CMD_OPEN | CMD_CRC : CMD_OPEN);
    uint8_t channel, byte, check, trailing;
    if (!get(channel)) return;
    uint8_t crc = crcstep(crcstep(0, command), channel);
    char name[NAME_LIMIT + 1];
    int stored = 0;
    // A name longer than the buffer is read on to its terminator and cut at 255 bytes:
    // the C64 sent a whole request and waits for its one reply, and the rest of the name
    // must not be taken for new requests. A C64 that stops sending ends the request by
    // the time-out as anywhere else; one that never sends the terminator is cut off after
    // a channel buffer's worth of bytes.
    for (uint32_t received = 0; received < CHANNEL_BUFSIZE; received++) {
        if (!get(byte)) return;
        crc = crcstep(crc, byte);
        if (byte == 0) break;
        if (stored < NAME_LIMIT) name[stored++] = (char)byte;
    }
    name[stored] = 0;
    // Only in crcmode does an open end with a check byte and a trailing byte.
    int ok = 1;
    check = trailing = 0;
    if (crcmode && !endargs(crcmode, crc, ok, check, trailing)) return;
    if (!ok) {
        seterror(STATUS_READERROR, 1);
        logprintf("CRC error %02X: CF %02X ", crcstep(crc, check), channel);
        for (int i = 0; i < stored; i++) logprintf("%02X ", (uint8_t)name[i]);
        logprintf("00 %02X %02X\n", check, trailing);
        activitynotdone(ACTIVITY_REFUSED, CMD_OPEN);
        return;
    }
    // The host work that follows may take long: no time-out runs until the reply.
    setalarm(0);
    sendb(openchannel(channel & 0x0F, name));
}

static void readfile(int crcmode) {
    uint8_t channel;
    uint32_t n;
    int ok;
    if (!lengthargs(crcmode, CMD_READ, channel, n, ok)) return;
    if (!ok) return crcerror(CMD_READ);
    int ch = channel & 0x0F;
    logprintf("Read [%d] %d bytes\n", ch, (int)n);
    if (!put(ACK_OK)) return;

    readblock block;
    readchannel(ch, n, block);
    if (block.closed) {
        if (!put(0x00) || !put(0x00)) return;
        if (crcmode && !put(0x00)) return;
        sendb(0x00);
        return;
    }
    uint16_t count = (uint16_t)block.count; // 65536 travels as 0
    uint8_t lo = (uint8_t)(~count & 0xFF), hi = (uint8_t)((~count >> 8) & 0xFF);
    // The data: none (the count 0 still announces 65536 bytes, which must not show what
    // the buffer held before), the whole buffer, or count bytes from start, wrapping.
    replypiece data[2];
    if (block.count == 0) {
        data[0] = data[1] = {zeros, HALF_BLOCK};
    } else if (count == 0) {
        data[0] = {&buffer[ch][0], HALF_BLOCK};
        data[1] = {&buffer[ch][HALF_BLOCK], HALF_BLOCK};
    } else {
        uint32_t first = CHANNEL_BUFSIZE - block.start;
        if (first > block.count) first = block.count;
        data[0] = {&buffer[ch][block.start], first};
        data[1] = {&buffer[ch][0], block.count - first};
    }
    // A count of 0 leaves the count bytes out of the check; zeros leave it at 0.
    uint8_t crc = count ? crcstep(crcstep(0, lo), hi) : 0;
    if (crcmode && block.count) {
        crc = crcblock(crc, data[0].data, data[0].count);
        crc = crcblock(crc, data[1].data, data[1].count);
    }
    const uint8_t head[2] = {lo, hi}, tail[2] = {crcmode ? crc : block.status, block.status};

    hostclockreading start, end;
    if (int (*whole)(const replypiece *, int) = currentlinksteps().sendreply) {
        const replypiece pieces[4] = {{head, 2}, data[0], data[1], {tail, crcmode ? 2u : 1u}};
        hostclock(start);
        if (!whole(pieces, 4)) return;
        hostclock(end);
        logthroughput(start, end, count);
    } else {
        if (!put(lo) || !put(hi)) return;
        if (!linkaftercount()) return;
        hostclock(start);
        if (!sendblock(data[0].data, data[0].count)) return;
        if (data[1].count && !sendblock(data[1].data, data[1].count)) return;
        if (crcmode && !put(crc)) return;
        hostclock(end);
        logthroughput(start, end, count);
        sendb(block.status);
    }
    if (!linkafterstatus()) return;
    readfinished(ch, block);
}

static void writefile(int crcmode) {
    uint8_t channel, check, trailing;
    uint32_t n;
    int ok;
    if (!lengthargs(crcmode, CMD_WRITE, channel, n, ok)) return;
    if (!ok) {
        sendb(ACK_REFUSED);
        return crcerror(CMD_WRITE);
    }
    int ch = channel & 0x0F;
    logprintf("Write [%d] %d bytes\n", ch, (int)n);
    switch (writetarget(ch)) {
    case WRITE_COMMAND: {
        if (!put(ACK_OK)) return;
        char commandtext[COMMAND_LIMIT + 1];
        uint32_t stored = 0;
        uint8_t datacrc = 0, byte;
        for (uint32_t i = 0; i < n; i++) {
            if (!get(byte)) return;
            // Only the bytes kept are checked; the rest is received and dropped.
            if (stored < COMMAND_LIMIT) {
                commandtext[stored++] = (char)byte;
                datacrc = crcstep(datacrc, byte);
            }
        }
        if (!endargs(crcmode, datacrc, ok, check, trailing)) return;
        if (!ok) {
            sendb(ACK_REFUSED);
            return crcerror(CMD_WRITE);
        }
        sendb(ACK_OK);
        writecommand(commandtext, stored);
        return;
    }
    case WRITE_FILE: {
        if (!put(ACK_OK)) return;
        hostclockreading start, end;
        hostclock(start);
        if (!getblock(buffer[ch], n)) return;
        hostclock(end);
        // The check of a block of up to 64 KiB costs more than its reception: only
        // crcmode takes it.
        uint8_t datacrc = crcmode ? crcblock(0, buffer[ch], n) : 0;
        if (!endargs(crcmode, datacrc, ok, check, trailing)) return;
        if (!ok) {
            sendb(ACK_REFUSED);
            return crcerror(CMD_WRITE);
        }
        sendb(writefiledata(ch, buffer[ch], n) ? ACK_OK : ACK_REFUSED);
        long long perseconds;
        if (throughput(start, end, n, perseconds))
            logprintf("Wrote %d bytes at %lld bytes/seconds\n", (int)n, perseconds);
        return;
    }
    default: sendb(ACK_REFUSED); return;
    }
}

static void closefile(int crcmode) {
    uint8_t command = (uint8_t)(crcmode ? CMD_CLOSE | CMD_CRC : CMD_CLOSE);
    uint8_t channel, check, trailing;
    int ok;
    if (!get(channel)) return;
    if (!endargs(crcmode, crcstep(crcstep(0, command), channel), ok, check, trailing)) return;
    if (!ok) return crcerror(CMD_CLOSE);
    sendb(ACK_OK);
    closechannel(channel & 0x0F);
}

const requesthandlers streamrequests = {openfile, readfile, writefile, closefile};
