// The C64's end of a serial line, on the platform's line layer of the serial link.
#include "peer/serialport.h"

#include "link/serial/line.h"
#include "peer/stream.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace peer {

namespace {

// The bytes the C64 sends before it waits for an answer go out as one burst, as a UART
// sends them back to back; only waiting for an answer leaves a gap on the line.
constexpr int PEER_WRITEMS = 1000; // how long a burst may wait for room
constexpr size_t PEER_BURST = 4096;

class serialpeer : public bytelink {
  public:
    explicit serialpeer(linehandle p) : port(p) {}
    ~serialpeer() override {
        flush();
        lineclose(port);
    }
    serialpeer(const serialpeer &) = delete;
    serialpeer &operator=(const serialpeer &) = delete;

    bool put(uint8_t byte) override {
        out.push_back(byte);
        return out.size() < PEER_BURST || flush();
    }
    bool get(uint8_t &byte, int timeoutms) override {
        return flush() && lineread(port, byte, timeoutms, HOSTWAIT_NONE) == 1;
    }
    void discard() override {
        flush();
        linediscard(port, 1);
        uint8_t byte;
        while (lineread(port, byte, 0, HOSTWAIT_NONE)) {
        }
    }

  private:
    linehandle port;
    std::vector<uint8_t> out;
    // What could not be sent is dropped with the failure, like bytes lost on a line.
    bool flush() {
        bool sent = out.empty() || linesend(port, out.data(), (unsigned)out.size(), PEER_WRITEMS);
        out.clear();
        return sent;
    }
};

} // namespace

std::unique_ptr<bytelink> openserialpeer(const char *device, std::string &error) {
    linehandle port = lineopen(device);
    if (port == LINE_NONE) {
        error = std::string("cannot set up the serial line ") + device + ": " + strerror(errno);
        return nullptr;
    }
    return std::make_unique<serialpeer>(port);
}

std::unique_ptr<bytelink> serialpeeronfd(linehandle fd, std::string &error) {
    if (!lineconfigure(fd)) {
        error = std::string("cannot set up the serial line: ") + strerror(errno);
        lineclose(fd);
        return nullptr;
    }
    return std::make_unique<serialpeer>(fd);
}

std::unique_ptr<requester> serialrequester(const std::string &device, bool crcmode, int timeoutms) {
    std::string error;
    std::unique_ptr<bytelink> link = openserialpeer(device.c_str(), error);
    if (!link) throw std::runtime_error(error);
    return std::make_unique<ownedstreamrequester>(std::move(link), crcmode, timeoutms);
}

} // namespace peer
