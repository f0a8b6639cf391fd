// The worker's stop points: the stop flag and the descriptor that wakes blocking links.
#include "frame/frame.h"
#include "frame/stop.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

static std::atomic<int> stopflag{0};

// A pipe whose read end turns readable, and stays so, when the stop begins: the byte
// written then is never read.
static int *stoppipe() {
    static int fds[2] = {-1, -1};
    static int made = (pipe2(fds, O_CLOEXEC | O_NONBLOCK), 1);
    (void)made;
    return fds;
}

void beginstop() {
    if (stopflag.exchange(1)) return;
    int fd = stoppipe()[1];
    if (fd < 0) return;
    char b = 1;
    while (write(fd, &b, 1) < 0 && errno == EINTR) {
    }
}

int stopbegun() {
    return stopflag.load();
}

void checkstop() {
    if (stopflag.load()) throw workerstop{};
}

int stopfd() {
    return stoppipe()[0];
}
