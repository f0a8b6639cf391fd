// A processor without port instructions (ARM): no port permission is ever granted, so
// the instructions are never reached.
#include "link/parallel/rawport.h"

#include <cerrno>

const bool rawportinstructions = false;

int rawportpermission(unsigned long, unsigned long, bool) {
    return ENOSYS;
}

uint8_t rawportin(uint16_t) {
    return 0xFF;
}

void rawportout(uint8_t, uint16_t) {}
