// The C64's end of the simulated USB adapter on a POSIX system, and its call record.
#include "peer/usblink.h"

#include "peer/stream.h"
#include "wire/usbwire.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace peer {

using namespace usbwire;
using steady = std::chrono::steady_clock;

namespace {

// put() flushes when its buffer reaches this size, so the 4096th byte put in a row sends the burst
// and the next one starts a new buffer.
constexpr size_t PEER_BURST = 4096;
constexpr int PEER_SENDMS = 5000; // how long a packet may wait for room

} // namespace

std::unique_ptr<usblink> usblink::attach(const std::string &path, int waitms, std::string &error) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The name must leave room for its terminating zero, which the copy below includes. An empty
    // path is refused as well.
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        error = "unusable adapter socket name: " + path;
        return nullptr;
    }
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // The deadline is tested only after a failed connect, so even a waitms of 0 gets one attempt.
    auto end = steady::now() + std::chrono::milliseconds(waitms);
    for (;;) {
        // SOCK_SEQPACKET keeps packet borders: one recv yields one packet, so its first byte is
        // reliably the packet type. Each attempt takes a new socket because POSIX leaves a
        // socket's state unspecified after a failed connect.
        int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            error = std::string("cannot make a socket: ") + strerror(errno);
            return nullptr;
        }
        if (connect(fd, (const sockaddr *)&address, sizeof address) == 0)
            return std::unique_ptr<usblink>(new usblink(fd));
        // close() may overwrite errno, so the reason is saved first.
        int why = errno;
        close(fd);
        if (steady::now() >= end) {
            error = "no USB adapter at " + path + ": " + strerror(why);
            return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

usblink::usblink(int fd) : cable(fd) {
    // Without the pipe the reader polls the socket alone, and the shutdown in the destructor is
    // what ends it.
    if (pipe2(wake, O_CLOEXEC) != 0) wake[0] = wake[1] = -1;
    reader = std::thread([this] { readloop(); });
}

usblink::~usblink() {
    flush();
    char b = 1;
    if (wake[1] >= 0 && write(wake[1], &b, 1) < 0) {
    }
    // The reader sees the shutdown as end of connection. It must be joined before the descriptors
    // are closed, or it could poll a number already reused elsewhere.
    shutdown(cable, SHUT_RDWR);
    reader.join();
    close(cable);
    if (wake[0] >= 0) close(wake[0]);
    if (wake[1] >= 0) close(wake[1]);
}

// Only what a waiting get() or setup() looks for wakes them: data, the settings, the end.
// The call records come in bursts beside the data, so every packet already there is taken
// before the next wait.
void usblink::readloop() {
    uint8_t packet[USBWIRE_MAXPACKET];
    for (;;) {
        pollfd p[2] = {{cable, POLLIN, 0}, {wake[0], POLLIN, 0}};
        int n = poll(p, wake[0] >= 0 ? 2 : 1, -1);
        if (n < 0 && errno == EINTR) continue;
        // With no wake pipe poll gets one entry, and the second keeps its initial revents of 0.
        if (n < 0 || p[1].revents) break;
        for (;;) {
            ssize_t got = recv(cable, packet, sizeof packet, MSG_DONTWAIT);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && errno == EAGAIN) break;
            std::lock_guard<std::mutex> hold(lock);
            // 0 is the end of the connection. broken is never reset, but bytes already in inbox
            // can still be fetched.
            if (got <= 0) {
                broken = true;
                changed.notify_all();
                return;
            }
            if (packet[0] == USBWIRE_DATA) {
                // The type byte is not data: a packet of 101 bytes adds 100 to inbox and to total.
                inbox.insert(inbox.end(), packet + 1, packet + got);
                total += (uint64_t)got - 1;
                changed.notify_all();
            } else if ((packet[0] == USBWIRE_READ || packet[0] == USBWIRE_WROTE) && got == 9) {
                recorded.push_back({packet[0] == USBWIRE_READ ? usbcall::read : usbcall::write,
                                    getnumber(packet + 1), getnumber(packet + 5), steady::now()});
            } else if (packet[0] == USBWIRE_SETUP && got == USBWIRE_SETUPSIZE) {
                uint32_t *fields[] = {&settings.readms, &settings.writems, &settings.latency,
                                      &settings.resets, &settings.purged};
                // The five numbers lie at offsets 1, 5, 9, 13 and 17, in the order of the pointers
                // above.
                for (int i = 0; i < 5; i++) *fields[i] = getnumber(packet + 1 + 4 * i);
                havesetup = true;
                changed.notify_all();
            }
        }
    }
}

bool usblink::sendpacket(const uint8_t *data, size_t size) {
    auto end = steady::now() + std::chrono::milliseconds(PEER_SENDMS);
    for (;;) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the process.
        ssize_t n = ::send(cable, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n == (ssize_t)size) return true;
        if (n >= 0 || (errno != EAGAIN && errno != EINTR)) return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - steady::now());
        if (left.count() <= 0) return false;
        pollfd p = {cable, POLLOUT, 0};
        // The result does not matter: the loop tries the send again, and the deadline decides when
        // to give up.
        poll(&p, 1, (int)left.count());
    }
}

// What could not be sent is dropped with the failure, like bytes lost on a cable.
bool usblink::flush() {
    if (out.empty()) return true;
    bool ok = true;
    uint8_t packet[USBWIRE_MAXPACKET] = {USBWIRE_DATA};
    for (size_t at = 0; at < out.size() && ok; at += USBWIRE_CHUNK) {
        size_t n = std::min<size_t>(USBWIRE_CHUNK, out.size() - at);
        memcpy(packet + 1, out.data() + at, n);
        ok = sendpacket(packet, 1 + n);
    }
    out.clear();
    return ok;
}

bool usblink::put(uint8_t byte) {
    // True below the limit means only that the byte is held; a send failure shows in a later
    // flushing call.
    out.push_back(byte);
    return out.size() < PEER_BURST || flush();
}

bool usblink::send(std::span<const uint8_t> data) {
    out.insert(out.end(), data.begin(), data.end());
    return flush();
}

bool usblink::shortwrite(uint32_t atleast, uint32_t delivered) {
    // Held bytes go first, so the adapter receives the order after the data put before it.
    if (!flush()) return false;
    uint8_t packet[9] = {USBWIRE_SHORT};
    putnumber(packet + 1, atleast);
    putnumber(packet + 5, delivered);
    return sendpacket(packet, sizeof packet);
}

// Bytes are taken over from the reader a whole batch at a time, so that most calls need
// no lock.
bool usblink::unplug() {
    if (!flush()) return false;
    const uint8_t packet[1] = {USBWIRE_UNPLUG};
    return sendpacket(packet, sizeof packet);
}

// out, taken and takenat are used without the lock, so the sending and receiving calls belong to
// one thread at a time.
bool usblink::get(uint8_t &byte, int timeoutms) {
    // A request still held in out would never be answered, so it goes out before the wait.
    if (!flush()) return false;
    if (takenat == taken.size()) {
        std::unique_lock<std::mutex> hold(lock);
        if (!changed.wait_for(hold, std::chrono::milliseconds(timeoutms),
                              [this] { return !inbox.empty() || broken; }) ||
            inbox.empty())
            return false;
        taken.clear();
        // The swap moves the batch without copying and leaves inbox empty. After a batch of 3
        // bytes, the fourth call comes back here for the lock.
        taken.swap(inbox);
        takenat = 0;
    }
    byte = taken[takenat++];
    return true;
}

// Held output is still sent; only received bytes are dropped, from both buffers. total keeps
// counting them.
void usblink::discard() {
    flush();
    taken.clear();
    takenat = 0;
    std::lock_guard<std::mutex> hold(lock);
    inbox.clear();
}

std::vector<usbcall> usblink::calls() {
    std::lock_guard<std::mutex> hold(lock);
    // The caller gets a copy, so the reader can go on appending while it is examined.
    return recorded;
}

void usblink::clearcalls() {
    std::lock_guard<std::mutex> hold(lock);
    recorded.clear();
}

bool usblink::setup(usbsetup &s, int waitms) {
    std::unique_lock<std::mutex> hold(lock);
    // havesetup stays set, so once the settings have come later calls return them without waiting,
    // even after the link has broken.
    if (!changed.wait_for(hold, std::chrono::milliseconds(waitms),
                          [this] { return havesetup || broken; }) ||
        !havesetup)
        return false;
    s = settings;
    return true;
}

uint64_t usblink::received() {
    std::lock_guard<std::mutex> hold(lock);
    return total;
}

std::unique_ptr<requester> usbrequester(const std::string &path, bool crcmode, int timeoutms) {
    std::string error;
    std::unique_ptr<bytelink> link = usblink::attach(path, timeoutms, error);
    if (!link) throw std::runtime_error(error);
    // The requester takes over the link; timeoutms, which limited the attaching, is passed on to
    // it too.
    return std::make_unique<ownedstreamrequester>(std::move(link), crcmode, timeoutms);
}

} // namespace peer
