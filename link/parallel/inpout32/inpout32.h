// libinpout32: the port library of the parallel-port programs. Two entry points with C
// linkage, looked up by name at start-up; a program calls them from one thread.
#pragma once
#include "link/parallel/portloader.h"

// The two entry points are the library's only exports.
#ifdef _WIN32
#define INPOUT32_EXPORT __declspec(dllexport)
#else
#define INPOUT32_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
// The byte read from the I/O port (in the low 8 bits).
INPOUT32_EXPORT short PORTLIBRARY_CALL Inp32(short port);
// Writes the low 8 bits of value to the I/O port.
INPOUT32_EXPORT void PORTLIBRARY_CALL Out32(short port, short value);
// Ours alone, looked up when it is there: finds how the three registers from base on are
// reached, without touching them. 1 when they are; 0 with why (size bytes) saying why
// not and what helps.
INPOUT32_EXPORT int PORTLIBRARY_CALL Probe32(short base, char *why, int size);
}
