// The serial line on POSIX systems: termios settings, poll-bounded single-byte transfers.
#include "link/serial/line.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

const linehandle LINE_NONE = -1;

int linedevice(const char *name, char *path, unsigned size) {
    if (strncasecmp(name, "COM", 3) == 0 && name[3] >= '1' && name[3] <= '9' && strlen(name) <= 7 &&
        strspn(name + 3, "0123456789") == strlen(name + 3)) {
        int n = atoi(name + 3);
        return snprintf(path, size, "/dev/ttyS%d", n - 1) < (int)size;
    }
    return snprintf(path, size, "%s", name) < (int)size;
}

linehandle lineopen(const char *name, int *limitsfailed) {
    // Every transfer applies its own limit: setting them cannot fail here.
    if (limitsfailed) *limitsfailed = 0;
    char path[256];
    if (!name || !linedevice(name, path, sizeof path)) return LINE_NONE;
    // O_NONBLOCK keeps the open from waiting for a carrier; every transfer polls first.
    int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return LINE_NONE;
    if (!lineconfigure(fd)) {
        close(fd);
        return LINE_NONE;
    }
    // Nobody else may open the port while it is ours (root is not held back by this).
    ioctl(fd, TIOCEXCL);
    return fd;
}

int lineconfigure(linehandle port) {
    termios t;
    if (tcgetattr(port, &t) != 0) return 0;
    // A break is a line event, not a data byte; bytes that fail the parity or framing
    // check are neither dropped nor marked.
    t.c_iflag &=
        ~(BRKINT | IGNPAR | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
#ifdef IUCLC
    t.c_iflag &= ~IUCLC;
#endif
#ifdef IMAXBEL
    t.c_iflag &= ~IMAXBEL;
#endif
    t.c_iflag |= IGNBRK | INPCK;
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~(CSIZE | PARENB | CSTOPB);
    // CLOCAL: the C64's cable has no carrier line, and losing one must not hang us up.
    t.c_cflag |= CS8 | CREAD | CLOCAL | CRTSCTS;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (cfsetispeed(&t, B115200) != 0 || cfsetospeed(&t, B115200) != 0) return 0;
    if (tcsetattr(port, TCSANOW, &t) != 0) return 0;
    // tcsetattr succeeds when any of the changes took; the speed and the byte size must.
    termios now;
    if (tcgetattr(port, &now) != 0) return 0;
    if (cfgetospeed(&now) != B115200 || cfgetispeed(&now) != B115200) return 0;
    if ((now.c_cflag & CSIZE) != CS8 || (now.c_lflag & ICANON)) return 0;
    // A pseudo-terminal has no modem lines and refuses this; a real port raises DTR.
    int dtr = TIOCM_DTR;
    ioctl(port, TIOCMBIS, &dtr);
    return 1;
}

static long long nowms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// Waits out what is left of a transfer's limit on a failed line, waking only for wakefd.
static void waitrest(long long deadline, hostwaithandle wakefd) {
    for (;;) {
        long long left = deadline - nowms();
        if (left <= 0) return;
        pollfd p = {wakefd, POLLIN, 0};
        int n = poll(&p, 1, (int)left);
        if (n > 0 || (n < 0 && errno != EINTR)) return;
    }
}

// One byte in (events POLLIN) or out (POLLOUT) within limitms.
static int transfer(linehandle port, uint8_t &byte, short events, int limitms, hostwaithandle wakefd) {
    long long deadline = nowms() + limitms;
    for (;;) {
        long long left = deadline - nowms();
        if (left < 0) left = 0;
        pollfd p[2] = {{port, events, 0}, {wakefd, POLLIN, 0}};
        int n = poll(p, 2, (int)left);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) return 0;
        if (n > 0 && p[1].revents) return 0;
        if (n > 0 && (p[0].revents & events)) {
            ssize_t r = events == POLLIN ? read(port, &byte, 1) : write(port, &byte, 1);
            if (r == 1) return 1;
            if (r < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        }
        waitrest(deadline, wakefd);
        return 0;
    }
}

int lineread(linehandle port, uint8_t &byte, int limitms, hostwaithandle wakefd) {
    return transfer(port, byte, POLLIN, limitms, wakefd);
}

int linewrite(linehandle port, uint8_t byte, int limitms, hostwaithandle wakefd) {
    return transfer(port, byte, POLLOUT, limitms, wakefd);
}

int linesend(linehandle port, const uint8_t *data, unsigned count, int limitms) {
    unsigned done = 0;
    while (done < count) {
        pollfd p = {port, POLLOUT, 0};
        int n = poll(&p, 1, limitms);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || !(p.revents & POLLOUT)) return 0;
        ssize_t r = write(port, data + done, count - done);
        if (r < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (r <= 0) return 0;
        done += (unsigned)r;
    }
    return 1;
}

int linepending(linehandle port) {
    int n = 0;
    if (ioctl(port, TIOCOUTQ, &n) != 0) return 0;
    return n;
}

void linefinish(linehandle port) {
    while (tcdrain(port) != 0 && errno == EINTR) {
    }
}

void linediscard(linehandle port, int input) {
    tcflush(port, input ? TCIFLUSH : TCOFLUSH);
}

void lineclose(linehandle port) {
    close(port);
}
