// The two-line cables: which bits of the port's registers carry the five logical lines
// (hs, dout out; clk, din, atn in) in each of the four wirings. One table of data, read by
// the two-line link (twoline.cpp) and by the C64 stand-in's side of the cable.
#pragma once
#include <cstdint>

// The registers, as offsets from the port's base address.
enum { PORT_DATA = 0, PORT_STATUS = 1, PORT_CONTROL = 2, PORT_REGISTERS = 3 };

struct wiring {
    const char *name;      // as in the program's name: "status-ack"
    uint8_t linesport;     // the register the inputs are read from: PORT_CONTROL or PORT_STATUS
    uint8_t linesflip;     // XORed into that register's value to give lines (0xFF: active low)
    uint8_t clk, din, atn; // each input's bit in lines
    uint8_t control[2][2]; // the one control register value for [hs][dout]
};

extern const wiring wiring_control_only;
extern const wiring wiring_status_busy;
extern const wiring wiring_status_ack;
extern const wiring wiring_status_ack_inverted;

enum { WIRINGS = 4 };
extern const wiring *const wirings[WIRINGS];
// The wiring of that name, or nullptr.
const wiring *findwiring(const char *name);

// The wiring this program is built for: a source generated per program defines it.
extern const wiring &linkwiring;
