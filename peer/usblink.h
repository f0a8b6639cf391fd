// The C64's end of the simulated USB adapter: a peer::bytelink on the adapter's local
// socket (wire/usbwire.h), which also keeps a record of every library call the server
// made while it was attached, and a request client on top of it.
#pragma once
#include "wire/bytelink.h"
#include "peer/requester.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace peer {

// One FT_Read or FT_Write of the server, as the adapter told it.
struct usbcall {
    enum kind { read, write } what;
    uint32_t count;                             // asked for
    uint32_t result;                            // returned or written
    std::chrono::steady_clock::time_point when; // when the stand-in learnt of it
};

// The adapter's settings when the stand-in attached.
struct usbsetup {
    uint32_t readms = 0, writems = 0, latency = 0, resets = 0, purged = 0;
};

class usblink : public bytelink {
  public:
    // Attaches to the adapter listening on path, trying for up to waitms milliseconds
    // (the server may still be starting). nullptr with a one-line reason in error.
    static std::unique_ptr<usblink> attach(const std::string &path, int waitms, std::string &error);
    ~usblink() override;
    usblink(const usblink &) = delete;
    usblink &operator=(const usblink &) = delete;

    // What the C64 sends before it waits for an answer goes out as one burst.
    bool put(uint8_t byte) override;
    bool get(uint8_t &byte, int timeoutms) override;
    void discard() override;

    // Sends what put() holds, then data, at once.
    bool send(std::span<const uint8_t> data);
    // The next server write of at least `atleast` bytes is reported as `delivered` bytes
    // written (and only those arrive).
    bool shortwrite(uint32_t atleast, uint32_t delivered);
    // Pulls the adapter out: from now on every library call of the server fails at once.
    bool unplug();

    // The calls recorded so far, and forgetting them.
    std::vector<usbcall> calls();
    void clearcalls();
    // The adapter's settings; waits up to waitms for them. false when none came.
    bool setup(usbsetup &out, int waitms);
    // Data bytes received from the server so far, read or not.
    uint64_t received();

  private:
    explicit usblink(int fd);
    void readloop();
    bool flush();
    bool sendpacket(const uint8_t *data, size_t size);

    int cable;
    int wake[2] = {-1, -1};
    std::vector<uint8_t> out;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<uint8_t> inbox; // filled by the reader
    std::vector<uint8_t> taken; // what get() took over from inbox, from takenat on
    size_t takenat = 0;
    std::vector<usbcall> recorded;
    usbsetup settings;
    bool havesetup = false;
    bool broken = false;
    uint64_t total = 0;
    std::thread reader;
};

// A request client on its own attachment to the adapter at path: open, read, write and
// close in plain or in crcmode, every reply byte awaited for at most timeoutms. Throws
// std::runtime_error with the reason when it cannot attach.
std::unique_ptr<requester> usbrequester(const std::string &path, bool crcmode, int timeoutms);

} // namespace peer
