// The x86 processor's port instructions, for the direct port access and for our port
// library. The process must have permission for the port (ioperm), or the first
// instruction on it ends the process.
#pragma once
#include <cstdint>

inline uint8_t portinstructionin(uint16_t port) {
    uint8_t value;
    asm volatile("inb %w1, %b0" : "=a"(value) : "Nd"(port));
    return value;
}

inline void portinstructionout(uint8_t value, uint16_t port) {
    asm volatile("outb %b0, %w1" : : "a"(value), "Nd"(port));
}
