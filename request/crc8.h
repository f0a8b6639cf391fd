// CRC-8 of the Dallas/Maxim 1-Wire devices: one table, one step crc = crc8[crc ^ byte].
#pragma once
#include <cstddef>
#include <cstdint>

extern const uint8_t crc8[256];

inline uint8_t crcstep(uint8_t crc, uint8_t byte) {
    return crc8[crc ^ byte];
}
uint8_t crcblock(uint8_t crc, const uint8_t *data, size_t count);
