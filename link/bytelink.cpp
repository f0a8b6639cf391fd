// Byte-by-byte block transfers shared by the byte-stream links.
#include "link/link.h"

int sendblock_bytes(const uint8_t *data, uint32_t count) {
    for (uint32_t i = 0; i < count; i++) {
        sendb(data[i]);
        if (tout) return 0;
    }
    return 1;
}

int getblock_bytes(uint8_t *data, uint32_t count) {
    for (uint32_t i = 0; i < count; i++) {
        data[i] = (uint8_t)getb();
        if (tout) return 0;
    }
    return 1;
}
