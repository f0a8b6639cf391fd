// The production adapter library's reads (link/usb/d2xx-ftdi.cpp) against a chip of the
// test's own: libftdi1's and libusb's calls are defined here, so the library's transfers
// reach a script of the chip's answers. It shows what QEMU's emulated chip cannot: a chip
// that answers at once with its status alone, packets of several transfers, a transfer
// that the read's limit ends with bytes in it.
#include "link/usb/d2xx.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <ftdi.h>
#include <libusb.h>
#include <vector>

namespace {

enum { PACKET = 64, STATUS = 2 };

// One answer of the chip to a read transfer: the bytes as they come over the bus (each
// packet with its status first) and libusb's outcome.
struct answer {
    std::vector<uint8_t> bytes;
    int result = 0;
};

struct fakechip {
    std::deque<answer> answers; // once they are used up the chip answers at once with its status
    int transfers = 0;
};
fakechip chip;

// The bus's bytes of data: a packet of the status and 62 data bytes at a time.
std::vector<uint8_t> packets(const std::vector<uint8_t> &data) {
    std::vector<uint8_t> bus;
    for (size_t at = 0; at < data.size(); at += PACKET - STATUS) {
        bus.insert(bus.end(), {0x01, 0x60});
        size_t n = std::min<size_t>(PACKET - STATUS, data.size() - at);
        bus.insert(bus.end(), data.begin() + (long)at, data.begin() + (long)(at + n));
    }
    return bus;
}

std::vector<uint8_t> counting(size_t count) {
    std::vector<uint8_t> data(count);
    for (size_t i = 0; i < count; i++) data[i] = (uint8_t)(i * 3 + 1);
    return data;
}

char devicemark, handlemark;

} // namespace

extern "C" {

ftdi_context *ftdi_new(void) {
    ftdi_context *ftdi = new ftdi_context{};
    ftdi->writebuffer_chunksize = 4096;
    ftdi->out_ep = 0x81;
    return ftdi;
}
void ftdi_free(ftdi_context *ftdi) {
    delete ftdi;
}
int ftdi_usb_find_all(ftdi_context *, ftdi_device_list **list, int, int product) {
    *list = nullptr;
    if (product != 0x6001) return 0;
    *list = new ftdi_device_list{nullptr, reinterpret_cast<libusb_device *>(&devicemark)};
    return 1;
}
void ftdi_list_free(ftdi_device_list **list) {
    delete *list;
    *list = nullptr;
}
libusb_device *LIBUSB_CALL libusb_ref_device(libusb_device *dev) {
    return dev;
}
void LIBUSB_CALL libusb_unref_device(libusb_device *) {}
uint8_t LIBUSB_CALL libusb_get_bus_number(libusb_device *) {
    return 1;
}
int LIBUSB_CALL libusb_get_port_numbers(libusb_device *, uint8_t *ports, int) {
    ports[0] = 1;
    return 1;
}
int ftdi_usb_open_dev(ftdi_context *ftdi, libusb_device *) {
    ftdi->usb_dev = reinterpret_cast<libusb_device_handle *>(&handlemark);
    ftdi->max_packet_size = PACKET;
    return 0;
}
int ftdi_usb_close(ftdi_context *ftdi) {
    ftdi->usb_dev = nullptr;
    return 0;
}
int ftdi_set_bitmode(ftdi_context *, unsigned char, unsigned char) {
    return 0;
}
int ftdi_set_line_property(ftdi_context *, ftdi_bits_type, ftdi_stopbits_type, ftdi_parity_type) {
    return 0;
}
int ftdi_set_baudrate(ftdi_context *, int) {
    return 0;
}
int ftdi_setflowctrl(ftdi_context *, int) {
    return 0;
}
const char *ftdi_get_error_string(ftdi_context *) {
    return "the test's chip";
}
int ftdi_usb_reset(ftdi_context *) {
    return 0;
}
int ftdi_tciflush(ftdi_context *) {
    return 0;
}
int ftdi_tcoflush(ftdi_context *) {
    return 0;
}
int ftdi_set_latency_timer(ftdi_context *, unsigned char) {
    return 0;
}
int ftdi_write_data(ftdi_context *, const unsigned char *, int size) {
    return size;
}
int LIBUSB_CALL libusb_bulk_transfer(libusb_device_handle *, unsigned char endpoint,
                                     unsigned char *data, int length, int *moved, unsigned) {
    chip.transfers++;
    EXPECT_EQ(endpoint, 0x81);
    answer a{{0x01, 0x60}, 0};
    if (!chip.answers.empty()) {
        a = chip.answers.front();
        chip.answers.pop_front();
    }
    *moved = std::min((int)a.bytes.size(), length);
    memcpy(data, a.bytes.data(), (size_t)*moved);
    return a.result;
}

} // extern "C"

namespace {

class ftdilibrary : public ::testing::Test {
  protected:
    void SetUp() override {
        chip = {};
        ASSERT_EQ(FT_Open(0, &handle), FT_OK);
        ASSERT_EQ(FT_SetTimeouts(handle, READMS, 1000), FT_OK);
        ASSERT_EQ(FT_SetLatencyTimer(handle, LATENCYMS), FT_OK);
    }
    // The library keeps a closed handle's record, so that a late call is refused: the
    // test keeps it within reach.
    void TearDown() override {
        FT_Close(handle);
        static std::vector<FT_HANDLE> *closed = new std::vector<FT_HANDLE>;
        closed->push_back(handle);
    }
    // What one FT_Read of count bytes returned.
    std::vector<uint8_t> read(unsigned count) {
        std::vector<uint8_t> got(count);
        unsigned returned = 0;
        EXPECT_EQ(FT_Read(handle, got.data(), count, &returned), FT_OK);
        got.resize(returned);
        return got;
    }
    static constexpr unsigned READMS = 100, LATENCYMS = 5;
    FT_HANDLE handle = nullptr;
};

// A chip with nothing to send that answers at once: the read asks it again only once its
// latency timer would have run out, and returns with nothing at the end of its limit. (A
// read that asked again after a millisecond asked some 90 times.) Waits only ever last
// longer than asked, so on a busy machine there are fewer transfers, never more.
TEST_F(ftdilibrary, idlechipisaskedonceperlatencyperiod) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(read(1).empty());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(READMS));
    EXPECT_GE(chip.transfers, 1);
    EXPECT_LE(chip.transfers, (int)(READMS / LATENCYMS) + 1);
}

// The status that begins every packet is not data: a transfer of three packets brings
// their data bytes, in order.
TEST_F(ftdilibrary, thestatusofeachpacketistakenout) {
    std::vector<uint8_t> data = counting(132);
    chip.answers.push_back({packets(data), 0});
    EXPECT_EQ(read(132), data);
    EXPECT_EQ(chip.transfers, 1);
}

// A transfer brings more than the read asked for: the rest is the next read's.
TEST_F(ftdilibrary, bytesbeyondthecountarethenextreads) {
    std::vector<uint8_t> data = counting(100);
    chip.answers.push_back({packets(data), 0});
    EXPECT_EQ(read(1), std::vector<uint8_t>(data.begin(), data.begin() + 1));
    EXPECT_EQ(read(99), std::vector<uint8_t>(data.begin() + 1, data.end()));
    EXPECT_EQ(chip.transfers, 1);
}

// A transfer that the limit ends after some packets came keeps their bytes.
TEST_F(ftdilibrary, atransferthelimitendskeepsitsbytes) {
    std::vector<uint8_t> data = counting(70);
    chip.answers.push_back({packets(data), LIBUSB_ERROR_TIMEOUT});
    EXPECT_EQ(read(1000), data);
}

// FT_Purge drops the bytes a transfer brought that no read has taken.
TEST_F(ftdilibrary, purgedropsthebyteskeptforthenextread) {
    chip.answers.push_back({packets(counting(10)), 0});
    EXPECT_EQ(read(1).size(), 1u);
    EXPECT_EQ(FT_Purge(handle, FT_PURGE_RX), FT_OK);
    EXPECT_TRUE(read(1).empty());
}

// An adapter pulled out: the read says it is not found.
TEST_F(ftdilibrary, areadofapulledadapterfindsnone) {
    chip.answers.push_back({{}, LIBUSB_ERROR_NO_DEVICE});
    unsigned returned = 1;
    uint8_t b;
    EXPECT_EQ(FT_Read(handle, &b, 1, &returned), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(returned, 0u);
}

} // namespace
