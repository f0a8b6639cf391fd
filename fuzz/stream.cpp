// Fuzz target: the byte-stream requests, fed through the in-memory link. The first input
// byte picks the form of the rest (bit 0) and sets relaxfiletypes (bit 1).
//   raw      the rest is the byte stream exactly as the C64 sends it, in either mode
//            (bit 7 of each command byte), check bytes and all, so that damaged checks,
//            cut-off requests and stray bytes are tried;
//   checked  the rest is a script of requests that the C64 stand-in frames, with check
//            bytes that hold, so that the fuzzer gets past them to what the requests do:
//              op (bits 0-1: open, read, write, close; bit 6: plain, else crcmode)
//              channel byte, then for an open the name up to 0x00, for a read the length
//              low and high byte, for a write one length byte (bit 7 of op: a second, high
//              length byte first) and the data.
#include "sim/memlink.h"
#include "fuzz/served.h"
#include "link/link.h"
#include "peer/stream.h"
#include "request/loop.h"
#include "request/stream.h"

#include <string>
#include <vector>

enum { FORM_CHECKED = 1, FORM_RELAX = 2, NAME_SCRIPTMAX = 300, REPLY_MAX = 3 + 65536 + 2 };

// The C64's end for the stand-in: what it sends is recorded; it hears the drive say 0x00
// when answer is set (a write's acknowledge and final status) and nothing otherwise, so
// each request is framed completely without a drive behind it.
class recorder : public peer::bytelink {
  public:
    explicit recorder(std::vector<uint8_t> &out) : out(out) {}
    bool put(uint8_t byte) override {
        out.push_back(byte);
        return true;
    }
    bool get(uint8_t &byte, int) override {
        byte = 0;
        return answer;
    }
    void discard() override {}
    bool answer = false;

  private:
    std::vector<uint8_t> &out;
};

// Reads script bytes; past the end every byte is 0.
struct script {
    const uint8_t *data;
    size_t size, at = 0;
    bool more() const { return at < size; }
    uint8_t next() { return at < size ? data[at++] : 0; }
};

static void frame(script &s, std::vector<uint8_t> &out) {
    recorder link(out);
    peer::streamrequester c64(link, true, 0);
    while (s.more()) {
        uint8_t op = s.next();
        uint8_t channel = s.next();
        c64.setcrcmode(!(op & 0x40));
        link.answer = false;
        switch (op & 3) {
        case 0: {
            std::string name;
            while (s.more() && name.size() < NAME_SCRIPTMAX) {
                uint8_t b = s.next();
                if (b == 0) break;
                name.push_back((char)b);
            }
            uint8_t reply;
            c64.open(channel, name, reply);
            break;
        }
        case 1: {
            uint32_t n = s.next();
            n |= (uint32_t)s.next() << 8;
            peer::readresult result;
            c64.read(channel, n ? n : 65536, result);
            break;
        }
        case 2: {
            uint32_t n = (op & 0x80) ? (uint32_t)s.next() << 8 : 0;
            n |= s.next();
            if (n > s.size - s.at) n = (uint32_t)(s.size - s.at); // no padding of data
            std::vector<uint8_t> data;
            for (uint32_t i = 0; i < n; i++) data.push_back(s.next());
            link.answer = true;
            c64.write(channel, data);
            break;
        }
        default: c64.close(channel); break;
        }
    }
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    servedsetup();
    (void)linkprepare(); // the memory link is always ready
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    uint8_t form = data[0];
    servedreset((form & FORM_RELAX) != 0);
    static std::vector<uint8_t> framed;
    framed.clear();
    if (form & FORM_CHECKED) {
        script s{data + 1, size - 1};
        frame(s, framed);
        memlinkfeed(framed.data(), framed.size());
    } else {
        memlinkfeed(data + 1, size - 1);
    }
    while (memlinkleft() > 0) {
        int idledelay = 1;
        int command = waitrequest(idledelay);
        if (tout) break;
        if (command <= 0) continue; // no request begun: the loop waits on
        unsigned long before = memlinksent();
        servecommand(streamrequests, command);
        // The longest reply: acknowledge, two count bytes, 65536 data bytes, check, status.
        if (memlinksent() - before > REPLY_MAX) servedfinding("a reply longer than any read's");
        servedcheck();
    }
    servedleave();
    return 0;
}
