// Port access through the port library: libinpout32.so, loaded by name through the
// system's search order (LD_LIBRARY_PATH, then the program's RUNPATH), with its two
// entry points Inp32 and Out32.
#include "link/parallel/port.h"

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>

typedef short (*inp32type)(short port);
typedef void (*oup32type)(short port, short value);

// The library stays loaded until the process ends.
static void *hLib;
static inp32type inp32;
static oup32type oup32;

[[noreturn]] static void refuse(const char *text) {
    fputs(text, stderr);
    exit(1);
}

void portprepare() {
    hLib = dlopen("libinpout32.so", RTLD_NOW | RTLD_LOCAL);
    if (!hLib) refuse("LoadLibrary Failed.\n");
    inp32 = reinterpret_cast<inp32type>(dlsym(hLib, "Inp32"));
    if (!inp32) refuse("GetProcAddress for Inp32 Failed.\n");
    oup32 = reinterpret_cast<oup32type>(dlsym(hLib, "Out32"));
    if (!oup32) refuse("GetProcAddress for Oup32 Failed.\n");
}

uint8_t inb(uint16_t port) {
    return (uint8_t)inp32((short)port);
}

void outb(uint8_t value, uint16_t port) {
    oup32((short)port, value);
}
