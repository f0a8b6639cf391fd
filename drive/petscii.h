// PETSCII: the two translation tables between host bytes and the C64's, and the PETSCII
// bytes the drive gives a meaning of their own.
#pragma once
#include <cstdint>

// Host byte to PETSCII: host A-Z[ become shifted letters (0xC1-0xDB), a-z{ unshifted ones
// (0x41-0x5B), "_" the PETSCII underscore 0xA4; every other byte stays.
extern const uint8_t topetscii[256];
// PETSCII to host byte: both letter ranges back to host letters, 0xA4 back to "_".
extern const uint8_t c64toascii[256];

// A letter in its unshifted form: the shifted letters 0xC1-0xDA and their second codes
// 0x61-0x7A become 0x41-0x5A; every other byte stays.
inline uint8_t petsciiunshifted(uint8_t c) {
    if (c >= 0xC1 && c <= 0xDA) return (uint8_t)(c - 0x80);
    if (c >= 0x61 && c <= 0x7A) return (uint8_t)(c - 0x20);
    return c;
}

enum {
    PETSCII_LEFTARROW = 0x5F,    // "CD" with it goes to the parent directory
    PETSCII_SHIFTED_P = 0xD0,    // "C" with it selects a partition
    PETSCII_SHIFTEDSPACE = 0xA0, // pads a disk's names; one inside a name ends what the
                                 // listing quotes and what a lookup must give of it
};
