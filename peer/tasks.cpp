// The C64 user's tasks on any requester: load, save, list, command, status.
#include "peer/tasks.h"

#include <algorithm>
#include <cstdio>

namespace peer {

// Each task is a chain of open, read, write and close requests on the caller's requester, and
// errors travel up as text, with "" for success. readall is the read loop shared by loads,
// listings and the drive status. A listing is a load whose bytes then go through decodebasic. A
// save ends by opening channel 15 and reading the status there, since the answer to its close does
// not yet tell whether the file was made.
enum { LISTING_BLOCK = 256, STATUS_BLOCK = 256, END_BIT = 0x40 };

const char *outcometext(outcome o) {
    switch (o) {
    case outcome::ok: return "ok";
    case outcome::noanswer: return "no answer";
    case outcome::refused: return "refused";
    case outcome::damaged: return "damaged reply";
    case outcome::unconfirmed:
        return "no answer, and not sent again (the requests carry no sequence number, so the "
               "server would carry out a repeat as a new request)";
    }
    // Reached only by a value that none of the cases names.
    return "?";
}

static std::string failed(const char *what, const std::string &name, outcome o) {
    return std::string(what) + " \"" + name + "\": " + outcometext(o);
}

static std::string badreply(const std::string &name, uint8_t reply, uint8_t expected) {
    return "open \"" + name + "\": reply " + std::to_string(reply) + " (expected " +
           std::to_string(expected) + ")";
}

// A transfer cut off by a request that was lost or went unanswered: what moved, and why it
// is not complete.
static std::string incomplete(const char *transfer, const std::string &error,
                              const std::string &moved) {
    return error + "; the " + transfer + " is incomplete: " + moved;
}

// Reads channel until its end status; data collects what came.
// ended is the outcome of the read that failed, ok otherwise.
static std::string readall(requester &r, uint8_t channel, uint32_t blocksize,
                           const std::string &name, std::vector<uint8_t> &data, outcome &ended,
                           progress *watch = nullptr) {
    ended = outcome::ok;
    for (;;) {
        readresult block;
        outcome o = r.read(channel, blocksize, block);
        ended = o;
        if (o != outcome::ok) return failed("read", name, o);
        // An ok outcome only means that the exchange worked; a closed channel is reported in the
        // result, so it needs its own test.
        if (block.closed)
            return "read \"" + name + "\": channel " + std::to_string(channel) + " is not open";
        // Appended before the status is tested, because the block that carries the end bit can
        // also carry the last bytes.
        data.insert(data.end(), block.data.begin(), block.data.end());
        if (watch) watch->moved(data.size());
        // Both end statuses have this bit set: 0x40 & 0x40 and 0x42 & 0x40 each give 0x40.
        if (block.status & END_BIT) return "";
        // Without this, a server that keeps answering with empty blocks and no end would keep the
        // loop running forever.
        if (block.data.empty()) return "read \"" + name + "\": no data and no end";
    }
}

static std::string openwith(requester &r, uint8_t channel, const std::string &name,
                            uint8_t expected) {
    uint8_t reply = 0;
    outcome o = r.open(channel, name, reply);
    if (o != outcome::ok) return failed("open", name, o);
    // The outcome covers the exchange, the reply byte the server's answer: callers here expect 0
    // for a load, 4 for a save and 2 for channel 15.
    if (reply != expected) return badreply(name, reply, expected);
    return "";
}

static std::string closewith(requester &r, uint8_t channel, const std::string &name) {
    outcome o = r.close(channel);
    return o == outcome::ok ? "" : failed("close", name, o);
}

std::string loadfile(requester &r, const std::string &name, std::vector<uint8_t> &data,
                     uint32_t blocksize, progress *watch) {
    data.clear();
    if (blocksize == 0 || blocksize > r.maxread()) blocksize = r.maxread();
    std::string error = openwith(r, 0, name, 0);
    if (!error.empty()) return error;
    outcome ended;
    error = readall(r, 0, blocksize, name, data, ended, watch);
    if (ended == outcome::unconfirmed)
        error = incomplete("load", error, std::to_string(data.size()) + " bytes read");
    // Sent after a failed read too, so that channel 0 is not left open; the read's error is the
    // one reported.
    std::string closing = closewith(r, 0, name);
    return error.empty() ? closing : error;
}

outcome writeblocks(requester &r, uint8_t channel, std::span<const uint8_t> data,
                    uint32_t blocksize, size_t &acknowledged, progress *watch) {
    if (blocksize == 0 || blocksize > r.maxwrite()) blocksize = r.maxwrite();
    acknowledged = 0;
    while (acknowledged < data.size()) {
        // The last block is cut to what is left: 600 bytes in blocks of 256 go out as 256, 256 and
        // 88. Empty data sends no write at all and counts as ok.
        size_t n = std::min<size_t>(blocksize, data.size() - acknowledged);
        outcome o = r.write(channel, data.subspan(acknowledged, n));
        if (o != outcome::ok) return o;
        // Counted only after an ok, so on failure it is the offset of the first byte not
        // acknowledged.
        acknowledged += n;
        if (watch) watch->moved(acknowledged);
    }
    return outcome::ok;
}

std::string savefile(requester &r, const std::string &name, std::span<const uint8_t> data,
                     uint32_t blocksize, progress *watch) {
    std::string error = openwith(r, 1, name, 4);
    if (!error.empty()) return error;
    size_t acknowledged;
    outcome o = writeblocks(r, 1, data, blocksize, acknowledged, watch);
    if (o == outcome::unconfirmed) {
        // Closed, the file would look whole on the drive; left open, it shows as a save
        // that was cut off.
        return incomplete("save", failed("write", name, o),
                          std::to_string(acknowledged) + " of " + std::to_string(data.size()) +
                              " bytes acknowledged, and the file is left unclosed");
    }
    // Unlike an unconfirmed write, other failures still go on to the close, and the write's error
    // wins over the close's.
    if (o != outcome::ok) error = failed("write", name, o);
    std::string closing = closewith(r, 1, name);
    if (!error.empty()) return error;
    if (!closing.empty()) return closing;
    // The close is answered before the drive has made the file: its status says whether it
    // did, and once it is read the file is there.
    std::string status;
    // The order matters: this opens channel 15, which readstatus needs.
    error = sendcommand(r, "");
    if (error.empty()) error = readstatus(r, status);
    if (!error.empty()) return error;
    // A status shorter than three characters compares unequal, so an empty one is an error as
    // well.
    if (status.compare(0, 3, "00,") != 0) return "close \"" + name + "\": drive status " + status;
    return "";
}

std::string showpetscii(std::span<const uint8_t> bytes) {
    std::string text;
    for (uint8_t b : bytes) {
        if (b == 0x12) continue; // reverse on
        if (b >= 0x20 && b <= 0x5D) {
            text += (char)b;
        } else if (b >= 0xC1 && b <= 0xDA) {
            // 0xC1 gives 'a' and 0xDA, 25 further on, gives 'z'.
            text += (char)('a' + (b - 0xC1));
        } else {
            char code[8];
            snprintf(code, sizeof code, "{$%02X}", b);
            text += code;
        }
    }
    return text;
}

std::string decodebasic(std::span<const uint8_t> program, std::vector<std::string> &lines) {
    lines.clear();
    if (program.size() < 2) return "listing without a load address";
    size_t at = 2;
    for (;;) {
        if (at + 2 > program.size()) return "listing ends without its end mark";
        // After the load address, each line is a two-byte link, a two-byte number, the text and a
        // zero byte. The link is only tested for zero, the end mark, and never followed.
        if (program[at] == 0 && program[at + 1] == 0) return "";
        if (at + 4 > program.size()) return "listing ends inside a line";
        // Low byte first: 0xE8 0x03 is 232 + 3 * 256 = 1000.
        unsigned number = program[at + 2] | program[at + 3] << 8;
        size_t text = at + 4, end = text;
        while (end < program.size() && program[end] != 0) end++;
        if (end == program.size()) return "listing ends inside a line";
        lines.push_back(std::to_string(number) + " " +
                        showpetscii(program.subspan(text, end - text)));
        at = end + 1;
    }
}

std::string listdirectory(requester &r, const std::string &pattern, listing &out) {
    out = listing{};
    // A listing loads like any file on channel 0, in blocks of a C64's usual size.
    std::string error = loadfile(r, pattern, out.raw, LISTING_BLOCK);
    if (!error.empty()) return error;
    // Reached only after a complete load; on an error raw keeps the bytes that came and lines
    // stays empty.
    return decodebasic(out.raw, out.lines);
}

std::string sendcommand(requester &r, const std::string &command) {
    return openwith(r, 15, command, 2);
}

std::string writecommand(requester &r, const std::string &command) {
    std::vector<uint8_t> bytes(command.begin(), command.end());
    // A command goes out as a single write, never split into blocks, so one that is too long is
    // turned down before anything is sent.
    if (bytes.size() > r.maxwrite()) return "command \"" + command + "\": too long";
    outcome o = r.write(15, bytes);
    return o == outcome::ok ? "" : failed("command", command, o);
}

std::string readstatus(requester &r, std::string &text) {
    text.clear();
    std::vector<uint8_t> bytes;
    outcome ended;
    std::string error =
        readall(r, 15, std::min<uint32_t>(STATUS_BLOCK, r.maxread()), "status", bytes, ended);
    if (!error.empty()) return error;
    // Drops one carriage return at most; the empty test must come first, as back() needs an
    // element.
    if (!bytes.empty() && bytes.back() == 0x0D) bytes.pop_back();
    text.assign(bytes.begin(), bytes.end());
    return "";
}

} // namespace peer
