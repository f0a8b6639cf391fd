// The register table of the four two-line wirings.
#include "link/parallel/wiring.h"

#include <cstring>

// control-only: everything on the control register. hs is bit 3, dout bit 1 written
// inverted; the inputs are read back from the same register, clk bit 0, din bit 1 (only
// while dout is held at 1), atn bit 3 (only while hs is held at 0).
const wiring wiring_control_only = {
    "control-only", PORT_CONTROL, 0x00, 0x01, 0x02, 0x08, {{0x02, 0x00}, {0x0A, 0x08}}};
// status-busy: outputs as control-only; inputs active low on the status register,
// clk bit 4 (Select), din bit 5 (PaperOut), atn bit 7 (Busy).
const wiring wiring_status_busy = {
    "status-busy", PORT_STATUS, 0xFF, 0x10, 0x20, 0x80, {{0x02, 0x00}, {0x0A, 0x08}}};
// status-ack: hs is control bit 2 and dout bit 1, both written inverted; atn on status
// bit 6 (nAck).
const wiring wiring_status_ack = {
    "status-ack", PORT_STATUS, 0xFF, 0x10, 0x20, 0x40, {{0x06, 0x04}, {0x02, 0x00}}};
// status-ack-inverted: as status-ack with both outputs written as they are and control
// bit 0 always 1.
const wiring wiring_status_ack_inverted = {
    "status-ack-inverted", PORT_STATUS, 0xFF, 0x10, 0x20, 0x40, {{0x01, 0x03}, {0x05, 0x07}}};

const wiring *const wirings[WIRINGS] = {&wiring_control_only, &wiring_status_busy,
                                        &wiring_status_ack, &wiring_status_ack_inverted};

const wiring *findwiring(const char *name) {
    for (const wiring *w : wirings)
        if (!strcmp(w->name, name)) return w;
    return nullptr;
}
