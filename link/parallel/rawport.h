// The processor's port instructions and the kernel's permission to use them, where the
// processor has them (x86). Elsewhere (ARM) there are none: every permission is refused
// with ENOSYS, and only the parallel port driver reaches a port.
#pragma once
#include <cstdint>

// True on a processor with port instructions.
extern const bool rawportinstructions;

// Asks the kernel for (on) or gives back the ports first to first + count - 1 (ioperm):
// 0 when done, otherwise the reason (an errno value).
int rawportpermission(unsigned long first, unsigned long count, bool on);

// A port instruction on a port this process has permission for.
uint8_t rawportin(uint16_t port);
void rawportout(uint8_t value, uint16_t port);
