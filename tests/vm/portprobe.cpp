// The port library's view of the emulated parallel port at 0x378, for the virtual-machine
// tests: each register written and read through Inp32 and Out32, what was read printed as
// "REGISTER WRITTEN READ" (in hexadecimal; "-" for nothing written), so that the host
// can check it against QEMU's record of the port's registers. The first argument is the
// data written to the data register; the control register is written 0x0A (nAutoFd and
// nSelectIn) and read twice.
#include "link/parallel/inpout32/inpout32.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
    const short base = 0x378;
    int data = argc > 1 ? (int)strtol(argv[1], nullptr, 16) : 0x5A;
    Out32(base, (short)data);
    printf("data %02x %02x\n", data, Inp32(base) & 0xFF);
    printf("status - %02x\n", Inp32(base + 1) & 0xFF);
    Out32(base + 2, 0x0A);
    for (int i = 0; i < 2; i++) printf("control 0a %02x\n", Inp32(base + 2) & 0xFF);
    fflush(stdout);
    return 0;
}
