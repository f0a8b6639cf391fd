// The C64's end of a parallel cable on the simulated port (wire/simport.h): every
// two-line wiring and the nibble cable, as a peer::bytelink, so the stream requester and
// the tasks run over it as over any byte link.
//
// Two-line cables: the C64 answers each level of hs by bringing clk to the same level, with
// its next bit on din when it sends and as the acknowledgement of the bit on dout when it
// receives. A request begins once the server's outputs show idle (hs 0, dout 0): the C64
// raises atn, waits for the acknowledgement (dout 1) and releases it. On control-only the
// C64's lines share the control register's bits with the server's (a wired OR), so it
// releases din before it reads dout, and sees no hs while it holds atn.
//
// Nibble cable: the C64 drives status bits 3 to 6 with its nibble and bit 7 with its
// handshake (1 for the low nibble, 0 for the high one), and takes the server's nibble from
// the data register when it catches the falling edge of the strobe (data bit 7).
//
// Where a real C64 is simply slow enough, the stand-in looks at the port's counters: before
// it changes a line the server is still to sample, it waits until the server has read the
// port twice since the line's last change, and it takes the acknowledgement of atn from the
// server's writes.
#pragma once
#include "link/parallel/wiring.h"
#include "wire/bytelink.h"
#include "peer/requester.h"
#include "wire/simport.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace peer {

class parallelpeer : public bytelink {
  public:
    // cable: a wiring's name ("status-ack", ...) or "nibble". The port file is created, or
    // reset when reset is set, with the C64's idle lines; otherwise the C64's idle lines are
    // put on the existing file. nullptr with a reason in error when that fails.
    static std::unique_ptr<parallelpeer> open(const std::string &cable, const std::string &portfile,
                                              uint16_t base, bool reset, std::string &error);
    // The cables open() knows: the two-line wirings' names in their table's order, then
    // "nibble".
    static std::vector<std::string> cables();

    bool put(uint8_t byte) override;
    bool get(uint8_t &byte, int timeoutms) override;
    void discard() override {}
    void beginrequest() override;

    // For tests that make the C64 misbehave. The next byte either way:
    // raises atn at the sampling point 0..3 of the server (bits 6, 4, 2, 0), waits until the
    // server has sampled it and stops, holding atn: the next request begins with it (two-line
    // cables only);
    void abortat(int point) { abortpoint = point; }
    // stops after steps bits (two-line) or nibbles (nibble cable), as a C64 that hangs.
    void stopafter(int steps) { stopsteps = steps; }
    // Raises or releases atn and nothing else (two-line cables).
    void setattention(bool on);
    // Drives the status register as it is (the nibble cable's lines).
    void setstatus(uint8_t status);

    sim::simregisters &registers() { return regs; }
    bool nibble() const { return !cable; }
    // How long the C64 waits for each handshake inside a byte, and for the server's idle
    // state at the start of a request.
    int bytems = 1500;
    int requestms = 3000;

  private:
    parallelpeer(sim::simregisters &r, const wiring *w) : regs(r), cable(w) {}
    sim::simregisters &regs;
    const wiring *cable; // nullptr: the nibble cable
    uint8_t driven = 0;  // the C64's active lines (two-line)
    bool request = false;
    bool holding = false;   // atn held since an abort
    uint64_t heldfrom = 0;  // the server's write count when atn was raised
    bool unsampled = false; // a line changed that the server may not have read yet
    uint64_t changedat = 0;
    int abortpoint = -1;
    int stopsteps = -1;

    uint8_t pins() const;
    bool hs() const;
    bool dout() const;
    void setline(uint8_t line, bool on);
    void drive();
    void settle();
    bool sampled();
    bool attention();
    bool acknowledged(uint64_t from);
    void raiseabort();
    bool abortnow();
    bool nibbleput(uint8_t byte);
    bool nibbleget(uint8_t &byte, int timeoutms);
};

// A request client on its own parallel cable: open, read, write and close in plain or in
// crcmode, every reply byte awaited for at most timeoutms. Throws std::runtime_error with
// the reason when the port file cannot be set up.
std::unique_ptr<requester> parallelrequester(const std::string &cable, const std::string &portfile,
                                             uint16_t base, bool crcmode, int timeoutms);

} // namespace peer
