// The four two-line wirings against the cable table written out by hand: the server and
// the C64 stand-in read the same table, so a wrong bit in it would pass every cable test.
#include "link/parallel/wiring.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

struct knownrow {
    const char *name;
    bool status;           // lines from the status register (else the control register)
    bool complement;       // lines are the register's bitwise complement
    uint8_t clk, din, atn; // each input's bit in lines
    uint8_t hs1dout1, hs0dout1, hs1dout0, hs0dout0; // the control value written for (hs, dout)
};

const knownrow rows[] = {
    {"control-only", false, false, 0x01, 0x02, 0x08, 0x08, 0x00, 0x0A, 0x02},
    {"status-busy", true, true, 0x10, 0x20, 0x80, 0x08, 0x00, 0x0A, 0x02},
    {"status-ack", true, true, 0x10, 0x20, 0x40, 0x00, 0x04, 0x02, 0x06},
    {"status-ack-inverted", true, true, 0x10, 0x20, 0x40, 0x07, 0x03, 0x05, 0x01},
};

TEST(wiringtable, eachrowasthecabletable) {
    for (const knownrow &row : rows) {
        SCOPED_TRACE(row.name);
        const wiring *w = findwiring(row.name);
        ASSERT_NE(w, nullptr);
        // The register read gives lines: the control register as read, or the status
        // register with every bit flipped.
        EXPECT_EQ(w->linesport, row.status ? PORT_STATUS : PORT_CONTROL);
        EXPECT_EQ(w->linesflip, row.complement ? 0xFF : 0x00);
        EXPECT_EQ(w->clk, row.clk);
        EXPECT_EQ(w->din, row.din);
        EXPECT_EQ(w->atn, row.atn);
        EXPECT_EQ(w->control[1][1], row.hs1dout1);
        EXPECT_EQ(w->control[0][1], row.hs0dout1);
        EXPECT_EQ(w->control[1][0], row.hs1dout0);
        EXPECT_EQ(w->control[0][0], row.hs0dout0);
    }
}

// The list holds these four and no others, and a name outside it finds nothing.
TEST(wiringtable, listsexactlythefour) {
    ASSERT_EQ(WIRINGS, 4);
    for (int i = 0; i < WIRINGS; i++) EXPECT_STREQ(wirings[i]->name, rows[i].name);
    EXPECT_EQ(findwiring("nibble"), nullptr);
    EXPECT_EQ(findwiring(""), nullptr);
}

} // namespace
