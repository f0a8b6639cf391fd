// libinpout32: the port library of the parallel-port programs. Two entry points with C
// linkage, looked up by name at start-up; a program calls them from one thread.
#pragma once

extern "C" {
// The byte read from the I/O port (in the low 8 bits).
short Inp32(short port);
// Writes the low 8 bits of value to the I/O port.
void Out32(short port, short value);
}
