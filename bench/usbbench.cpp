// tamarind-usb-bench: a 1 MiB load and a 1 MiB save through tamarind-usb on the simulated
// adapter, beside a bare copy of the same bytes over the same kind of socket to the same
// stand-in, in the same run: bytes per second, the ratio of the two, and the adapter
// library calls the server makes per KiB. The adapter's own FIFO moves about 1 MB/s, so
// the server keeps up when it moves at least that much.
#include "peer/stream.h"
#include "peer/tasks.h"
#include "peer/usblink.h"
#include "sim/usbwire.h"
#include "tests/support/support.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using steady = std::chrono::steady_clock;
using namespace usbwire;
constexpr int ROUNDS = 3;
constexpr size_t SIZE = 1 << 20;
constexpr double FIFORATE = 1e6; // bytes per second

double seconds(steady::time_point from) {
    return std::chrono::duration<double>(steady::now() - from).count();
}

struct figure {
    double load = 0, save = 0;           // bytes per second, the best round
    double loadcalls = 0, savecalls = 0; // library calls per KiB
};

// The bare copy's far end: takes one stand-in on a socket at path, sends it SIZE bytes,
// then takes SIZE bytes from it and answers with one byte.
class barecable {
  public:
    explicit barecable(const std::string &path) {
        listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        if (listener < 0 || bind(listener, (const sockaddr *)&a, sizeof a) != 0 ||
            listen(listener, 1) != 0)
            throw std::runtime_error("cannot set up the bare socket");
        worker = std::thread([this] { serve(); });
    }
    ~barecable() {
        worker.join();
        close(listener);
    }

  private:
    int listener = -1;
    std::thread worker;
    void serve() {
        int fd = accept(listener, nullptr, nullptr);
        if (fd < 0) return;
        uint8_t packet[USBWIRE_MAXPACKET] = {USBWIRE_DATA};
        for (int round = 0; round < ROUNDS; round++) {
            for (size_t sent = 0; sent < SIZE; sent += USBWIRE_CHUNK) {
                memset(packet + 1, (int)sent, USBWIRE_CHUNK);
                if (send(fd, packet, sizeof packet, MSG_NOSIGNAL) != (ssize_t)sizeof packet) break;
            }
            size_t got = 0;
            while (got < SIZE) {
                ssize_t n = recv(fd, packet, sizeof packet, 0);
                if (n <= 0) break;
                got += (size_t)n - 1;
            }
            uint8_t done[2] = {USBWIRE_DATA, 0};
            send(fd, done, sizeof done, MSG_NOSIGNAL);
        }
        close(fd);
    }
};

figure bare(const std::string &path) {
    barecable cable(path);
    std::string error;
    auto link = peer::usblink::attach(path, 5000, error);
    if (!link) throw std::runtime_error(error);
    figure f;
    uint8_t b;
    for (int round = 0; round < ROUNDS; round++) {
        auto start = steady::now();
        for (size_t i = 0; i < SIZE; i++)
            if (!link->get(b, 5000)) throw std::runtime_error("the bare copy stalled");
        f.load = std::max(f.load, SIZE / seconds(start));
        start = steady::now();
        for (size_t i = 0; i < SIZE; i++) link->put((uint8_t)i);
        if (!link->get(b, 5000)) throw std::runtime_error("the bare copy stalled");
        f.save = std::max(f.save, SIZE / seconds(start));
    }
    return f;
}

double callsperkib(peer::usblink &link) {
    double calls = (double)link.calls().size();
    link.clearcalls();
    return calls / (SIZE / 1024.0);
}

figure server(const testsupport::tempdir &dir) {
    std::string socket = (dir.path / "adapter").string();
    std::vector<uint8_t> data(SIZE);
    for (size_t i = 0; i < SIZE; i++) data[i] = (uint8_t)(i * 7 + i / 251);
    testsupport::writefile(dir.path / "data.prg", data);
    testsupport::childsetup setup;
    setup.program = BENCH_SERVER;
    setup.dir = dir.path;
    setup.errfile = dir.path / "stderr";
    setup.env = {{SOCKETVARIABLE, socket},
                 {"LD_LIBRARY_PATH", BENCH_ADAPTERDIR},
                 {"DISPLAY", std::nullopt},
                 {"WAYLAND_DISPLAY", std::nullopt}};
    testsupport::child proc(setup);
    std::string error;
    auto link = peer::usblink::attach(socket, 5000, error);
    if (!link) throw std::runtime_error(error);
    peer::streamrequester r(*link, false, 5000);
    figure f;
    for (int round = 0; round < ROUNDS; round++) {
        std::vector<uint8_t> loaded;
        link->clearcalls();
        auto start = steady::now();
        std::string failed = peer::loadfile(r, "DATA", loaded);
        double took = seconds(start);
        if (!failed.empty() || loaded != data) throw std::runtime_error("load: " + failed);
        f.load = std::max(f.load, SIZE / took);
        f.loadcalls = callsperkib(*link);
        start = steady::now();
        failed = peer::savefile(r, "COPY" + std::to_string(round), data);
        took = seconds(start);
        if (!failed.empty()) throw std::runtime_error("save: " + failed);
        f.save = std::max(f.save, SIZE / took);
        f.savecalls = callsperkib(*link);
    }
    link.reset();
    proc.signal(SIGTERM);
    proc.wait();
    return f;
}

} // namespace

int main() {
    try {
        testsupport::tempdir dir("tamarind-usb-bench");
        figure b = bare((dir.path / "bare").string());
        figure s = server(dir);
        printf("bare socket copy:  load %6.2f MB/s   save %6.2f MB/s\n", b.load / 1e6,
               b.save / 1e6);
        printf("tamarind-usb:      load %6.2f MB/s   save %6.2f MB/s\n", s.load / 1e6,
               s.save / 1e6);
        printf("ratio:             load %6.2f        save %6.2f\n", s.load / b.load,
               s.save / b.save);
        printf("library calls/KiB: load %6.2f        save %6.2f\n", s.loadcalls, s.savecalls);
        printf("adapter FIFO rate 1 MB/s: the server moves %.1f times that (load), %.1f (save)\n",
               s.load / FIFORATE, s.save / FIFORATE);
        return 0;
    } catch (const std::exception &e) {
        fprintf(stderr, "tamarind-usb-bench: %s\n", e.what());
        return 1;
    }
}
