// The in-process pair link for tests: the server's link operations on one side, a
// peer::bytelink for the C64 on the other, joined by two fixed byte queues.
//
// Linking pairlink.cpp into a test program makes it the program's link (without a
// profile, since no frame runs it): getb and sendb start the one-second alarm and leave it
// running, as the parallel links do, and give up when tout becomes non-zero; waitrequest
// cancels the alarm, idles until the C64's first byte arrives, then takes it as the
// command byte.
#pragma once
#include "wire/bytelink.h"

#include <cstdint>

namespace sim {

// Thrown out of waitrequest once pairstop() has been called, to end the server thread.
struct pairstopped {};

// The C64's end. Stateless: every pairend talks to the one pair link of the process.
class pairend : public peer::bytelink {
  public:
    bool put(uint8_t byte) override;
    bool get(uint8_t &byte, int timeoutms) override;
    void discard() override;
};

// Empties both queues and clears the stop request; call before each test's server starts.
void pairreset();
// Makes the server's next (or current) idle wait throw pairstopped.
void pairstop();
// True while the server idles in waitrequest with nothing queued for it.
bool pairidle();

} // namespace sim
