// Port access of the parallel links: single bytes in and out of the port's I/O registers.
// Two forms, one chosen when a program is built: through the port library libinpout32
// (port-library.cpp) or with the processor's own port instructions (port-direct-*.cpp).
#pragma once
#include "link/link.h"

#include <cstdint>

// Start-up step of the link, after the options and before the log: the library form loads
// the library and looks up its two entry points, the direct form obtains the permission
// for the registers IOPORT to IOPORT+2. Returns the failure (its text for standard error),
// or none. The port itself is not touched here.
linkfailure portprepare();

// One byte from, and one byte to, a 16-bit I/O port number.
uint8_t inb(uint16_t port);
void outb(uint8_t value, uint16_t port);
