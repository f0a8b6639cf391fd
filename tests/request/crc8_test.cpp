// CRC-8 known answers: the check value, the first table entries, the table's rule, and
// the check bytes of the example requests.
#include "request/crc8.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

TEST(crc8, checkvalue) {
    const char *text = "123456789";
    EXPECT_EQ(crcblock(0, (const uint8_t *)text, strlen(text)), 0xA1);
}

TEST(crc8, tablefollowsitsrule) {
    const uint8_t first[] = {0x00, 0x5E, 0xBC, 0xE2, 0x61, 0x3F, 0xDD, 0x83};
    for (int i = 0; i < 8; i++) EXPECT_EQ(crc8[i], first[i]) << i;
    for (int i = 0; i < 256; i++) {
        uint8_t c = (uint8_t)i;
        for (int bit = 0; bit < 8; bit++) c = (c & 1) ? (uint8_t)((c >> 1) ^ 0x8C) : c >> 1;
        EXPECT_EQ(crc8[i], c) << i;
    }
}

TEST(crc8, examplerequests) {
    struct {
        std::vector<uint8_t> bytes;
        uint8_t check;
    } cases[] = {
        {{0xC3, 0x02}, 0x5D},             // close of channel 2
        {{0xD2, 0x02, 0x00, 0x01}, 0x17}, // read of 256 bytes from channel 2
    };
    for (auto &c : cases) {
        EXPECT_EQ(crcblock(0, c.bytes.data(), c.bytes.size()), c.check);
        uint8_t sum = crcblock(0, c.bytes.data(), c.bytes.size());
        EXPECT_EQ(crcstep(sum, c.check), 0) << "the receiver's fold ends at 0";
    }
}
