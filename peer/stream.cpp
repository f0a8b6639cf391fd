// The C64 stand-in's requests over a byte-stream link, plain or in crcmode.
#include "peer/stream.h"
#include "request/crc8.h"

#include <stdexcept>

namespace peer {

// Turns open, read, write and close into byte sequences on a bytelink and judges the replies. Each
// request starts as an argument block, which sendargs completes and sends; the answer is then
// taken byte by byte through rawget. A byte that does not come ends the request with noanswer, a
// wrong acknowledge or check byte with damaged. The crc flag sets the command's top bit and adds
// the check bytes.
streamrequester::streamrequester(bytelink &link, bool crcmode, int timeoutms)
    : bytes(link), crc(crcmode), timeoutms(timeoutms) {}

uint8_t streamrequester::checkbyte(std::span<const uint8_t> data) {
    return crcblock(0, data.data(), data.size());
}

bool streamrequester::rawsend(std::span<const uint8_t> data) {
    for (uint8_t b : data)
        if (!bytes.put(b)) return false;
    return true;
}

bool streamrequester::rawget(uint8_t &byte) {
    return bytes.get(byte, timeoutms);
}

std::vector<uint8_t> streamrequester::rawgetsome(size_t count) {
    std::vector<uint8_t> got;
    uint8_t b;
    while (got.size() < count && rawget(b)) got.push_back(b);
    return got;
}

// Sends an argument block (command byte first), its check byte in crcmode, the trailing
// byte where the request has one, and then.
bool streamrequester::sendargs(std::vector<uint8_t> block, std::span<const uint8_t> then) {
    // The mask drops the crcmode bit, so 0x4F and 0xCF both count as an open. A plain open is the
    // one request sent without a trailing byte.
    bool open = (block[0] & 0x7F) == 'O';
    // Taken before the trailing byte and then are appended, so it covers the arguments alone.
    if (crc) block.push_back(checkbyte(block));
    if (crc || !open) block.push_back(TRAILING);
    block.insert(block.end(), then.begin(), then.end());
    bytes.discard();
    bytes.beginrequest();
    return rawsend(block);
}

outcome streamrequester::open(uint8_t channel, const std::string &name, uint8_t &reply) {
    std::vector<uint8_t> block{command('O'), channel};
    block.insert(block.end(), name.begin(), name.end());
    block.push_back(0x00);
    if (!sendargs(block)) return outcome::noanswer;
    // ok only means that a reply byte came; judging its value is left to the caller.
    return rawget(reply) ? outcome::ok : outcome::noanswer;
}

outcome streamrequester::read(uint8_t channel, uint32_t count, readresult &result) {
    result = readresult{};
    if (count == 0 || count > 65536) throw std::invalid_argument("read of 1 to 65536 bytes");
    uint16_t n = (uint16_t)count;
    if (!sendargs({command('R'), channel, (uint8_t)(n & 0xFF), (uint8_t)(n >> 8)}))
        return outcome::noanswer;
    uint8_t ack, lo, hi, check = 0;
    if (!rawget(ack) || !rawget(lo) || !rawget(hi)) return outcome::noanswer;
    if (ack != 0x00) return outcome::damaged;
    // The length arrives complemented, low byte first: 0xFF 0xFE gives 256, and 0xFF 0xFF gives 0,
    // which stands for 65536 below.
    uint32_t got = (uint16_t) ~(lo | hi << 8);
    if (got == 65535 && count < 65535) {
        // The closed-channel reply: two zero bytes, the check byte 0, the status.
        if (crc && !rawget(check)) return outcome::noanswer;
        if (!rawget(result.status)) return outcome::noanswer;
        result.closed = true;
        // In plain mode check still holds its initial 0 and passes.
        return check == 0 ? outcome::ok : outcome::damaged;
    }
    if (got == 0) got = 65536;
    // After a time-out in the data the vector keeps this full size, zeros in place of what did not
    // come, so its contents count only with ok.
    result.data.resize(got);
    for (uint32_t i = 0; i < got; i++)
        if (!rawget(result.data[i])) return outcome::noanswer;
    if (crc && !rawget(check)) return outcome::noanswer;
    if (!rawget(result.status)) return outcome::noanswer;
    if (crc) {
        // The two length bytes enter the sum ahead of the data, except in a 65536-byte reply,
        // where the sum starts with the data.
        uint8_t sum = got == 65536 ? 0 : crcstep(crcstep(0, lo), hi);
        sum = crcblock(sum, result.data.data(), got);
        if (sum != check) return outcome::damaged;
    }
    // 65536 bytes where fewer were asked for, or with the short status, carry no data.
    if (got > count || (got == 65536 && result.status == 0x42)) result.data.clear();
    return outcome::ok;
}

outcome streamrequester::write(uint8_t channel, std::span<const uint8_t> data) {
    if (data.size() > maxwrite()) throw std::invalid_argument("write of at most 65535 bytes");
    uint16_t n = (uint16_t)data.size();
    std::vector<uint8_t> block(data.begin(), data.end());
    // Covers the data only; the arguments get their own check byte in sendargs.
    if (crc) block.push_back(checkbyte(data));
    block.push_back(TRAILING);
    if (!sendargs({command('W'), channel, (uint8_t)(n & 0xFF), (uint8_t)(n >> 8)},
                  ahead ? std::span<const uint8_t>(block) : std::span<const uint8_t>()))
        return outcome::noanswer;
    uint8_t ack, status;
    if (!rawget(ack)) return outcome::noanswer;
    if (ack == 0x02) return outcome::refused;
    if (ack != 0x00) return outcome::damaged;
    // Without write-ahead the block is held until the acknowledge is 0, so a refused write sends
    // no data. It goes through rawsend because sendargs would begin a new request.
    if ((!ahead && !rawsend(block)) || !rawget(status)) return outcome::noanswer;
    if (status == 0x02) return outcome::refused;
    return status == 0x00 ? outcome::ok : outcome::damaged;
}

outcome streamrequester::close(uint8_t channel) {
    if (!sendargs({command('C'), channel})) return outcome::noanswer;
    uint8_t ack;
    if (!rawget(ack)) return outcome::noanswer;
    return ack == 0x00 ? outcome::ok : outcome::damaged;
}

} // namespace peer
