// The serial line on POSIX systems: termios settings, poll-bounded single-byte transfers.
#include "link/serial/line.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <strings.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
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

int lineplace(const char *name, char *path, unsigned size) {
    char device[256];
    if (!name || !linedevice(name, device, sizeof device)) return 0;
    if (device[0] == '/') return snprintf(path, size, "%s", device) < (int)size;
    char here[512];
    if (!getcwd(here, sizeof here)) return 0;
    return snprintf(path, size, "%s/%s", here, device) < (int)size;
}

static int openerror; // errno of the last lineopen that failed

const char *linefailure() {
    return strerror(openerror);
}

linehandle lineopen(const char *name, int *limitsfailed) {
    // Every transfer applies its own limit: setting them cannot fail here.
    if (limitsfailed) *limitsfailed = 0;
    char path[256];
    if (!name || !linedevice(name, path, sizeof path)) {
        openerror = ENAMETOOLONG;
        return LINE_NONE;
    }
    // O_NONBLOCK keeps the open from waiting for a carrier; every transfer polls first.
    int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        openerror = errno;
        return LINE_NONE;
    }
    if (!lineconfigure(fd)) {
        openerror = errno;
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
    int flags = fcntl(port, F_GETFL);
    if (flags < 0 || fcntl(port, F_SETFL, flags | O_NONBLOCK) != 0) return 0;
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

// The bytes of a transfer go one system call each. A process with several threads pays
// for the bookkeeping of read and write as cancellation points on every call, which is as
// much as the rest of the byte's work; no thread here is ever cancelled, so the calls are
// made directly where the system allows it.
static ssize_t bytein(int fd, uint8_t &byte) {
#ifdef SYS_read
    return syscall(SYS_read, fd, &byte, 1);
#else
    return read(fd, &byte, 1);
#endif
}

static ssize_t byteout(int fd, uint8_t byte) {
#ifdef SYS_write
    return syscall(SYS_write, fd, &byte, 1);
#else
    return write(fd, &byte, 1);
#endif
}

// The rest of a transfer of one byte in (events POLLIN) or out (POLLOUT) whose first
// attempt r did not move it: waits within limitms, polling the line and wakefd.
static int transfer(linehandle port, uint8_t &byte, short events, int limitms,
                    hostwaithandle wakefd, ssize_t r) {
    long long deadline = nowms() + limitms;
    if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
        waitrest(deadline, wakefd);
        return 0;
    }
    for (;;) {
        long long left = deadline - nowms();
        if (left < 0) left = 0;
        pollfd p[2] = {{port, events, 0}, {wakefd, POLLIN, 0}};
        int n = poll(p, 2, (int)left);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) return 0;
        if (n > 0 && p[1].revents) return 0;
        if (n > 0 && (p[0].revents & events)) {
            r = events == POLLIN ? bytein(port, byte) : byteout(port, byte);
            if (r == 1) return 1;
            if (r < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        }
        waitrest(deadline, wakefd);
        return 0;
    }
}

// The descriptor does not block: the byte goes at once when the driver has it or has
// room for it, and only otherwise does the transfer wait.
int lineread(linehandle port, uint8_t &byte, int limitms, hostwaithandle wakefd) {
    ssize_t r = bytein(port, byte);
    return r == 1 ? 1 : transfer(port, byte, POLLIN, limitms, wakefd, r);
}

int linewrite(linehandle port, uint8_t byte, int limitms, hostwaithandle wakefd) {
    ssize_t r = byteout(port, byte);
    return r == 1 ? 1 : transfer(port, byte, POLLOUT, limitms, wakefd, r);
}

static int hungup(short revents) {
    return (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

int lineidle(linehandle port, hostwaithandle wakefd) {
    if (port == LINE_NONE) return -1;
    for (;;) {
        pollfd p[2] = {{port, POLLIN, 0}, {wakefd, POLLIN, 0}};
        int n = poll(p, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (p[1].revents) return 0;
        // A line that has hung up reads as ready for ever and gives nothing: what it may
        // still hold is the rest of a request the other side gave up.
        if (hungup(p[0].revents)) return -1;
        if (p[0].revents & POLLIN) return 1;
    }
}

// An inotify descriptor that reports entries made, moved in, changed or removed in the
// directory of path, or in the nearest existing directory above it; -1 when none can be
// set up. wanted receives the name, in that directory, of the entry on the way to path.
static int watchfor(const char *path, char (&wanted)[256]) {
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return -1;
    char dir[256];
    snprintf(dir, sizeof dir, "%s", path);
    const uint32_t events =
        IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;
    for (;;) {
        char *slash = strrchr(dir, '/');
        snprintf(wanted, sizeof wanted, "%s", slash ? slash + 1 : dir);
        if (!slash) {
            if (inotify_add_watch(fd, ".", events) >= 0) return fd;
            break;
        }
        if (slash == dir)
            slash[1] = 0; // the root
        else
            *slash = 0;
        if (inotify_add_watch(fd, dir, events) >= 0) return fd;
        if (slash == dir) break;
    }
    close(fd);
    return -1;
}

// Waits until watch reports something about wanted or about the watched directory itself
// (1), or wakefd is readable (0). Changes to other entries are read and passed over.
static int waitforchange(int watch, const char *wanted, hostwaithandle wakefd) {
    alignas(inotify_event) char events[4096];
    for (;;) {
        pollfd p[2] = {{watch, POLLIN, 0}, {wakefd, POLLIN, 0}};
        int n = poll(p, 2, watch >= 0 ? -1 : 1000);
        if (n < 0 && errno == EINTR) continue;
        if (n > 0 && p[1].revents) return 0;
        if (watch < 0 || n <= 0) return 1;
        ssize_t got = read(watch, events, sizeof events);
        if (got <= 0) return 1;
        for (ssize_t at = 0; at < got;) {
            const inotify_event *e = reinterpret_cast<const inotify_event *>(events + at);
            if ((e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_Q_OVERFLOW)) ||
                (e->len && strcmp(e->name, wanted) == 0))
                return 1;
            at += (ssize_t)(sizeof *e + e->len);
        }
    }
}

linekind linekindof(linehandle port) {
    linekind kind;
    struct stat st;
    if (fstat(port, &st) == 0 && S_ISCHR(st.st_mode)) kind.driver = major(st.st_rdev);
    struct statfs fs;
    kind.pseudo = fstatfs(port, &fs) == 0 && fs.f_type == DEVPTS_SUPER_MAGIC;
    return kind;
}

// A device of the kind was under path, before anything opens it.
static int samekind(const char *path, const linekind &was) {
    struct stat st;
    return !was.pseudo && was.driver && stat(path, &st) == 0 && S_ISCHR(st.st_mode) &&
           major(st.st_rdev) == was.driver;
}

// Blocks until wakefd is readable.
static void waitforwake(hostwaithandle wakefd) {
    for (;;) {
        pollfd p = {wakefd, POLLIN, 0};
        if (poll(&p, 1, -1) != 0 && (p.revents || errno != EINTR)) return;
    }
}

linehandle lineawait(const char *name, const linekind &was, hostwaithandle wakefd) {
    if (was.pseudo || !was.driver) {
        waitforwake(wakefd);
        return LINE_NONE;
    }
    char path[256], wanted[256] = "";
    int known = name && linedevice(name, path, sizeof path);
    for (;;) {
        // Watched before the attempt, so a port that comes back just after it is seen.
        int watch = known ? watchfor(path, wanted) : -1;
        linehandle port = known && samekind(path, was) ? lineopen(name) : LINE_NONE;
        if (port != LINE_NONE) {
            // The name may have moved on between the look and the open.
            linekind now = linekindof(port);
            if (now.pseudo || now.driver != was.driver) {
                lineclose(port);
                port = LINE_NONE;
            }
        }
        if (port != LINE_NONE) {
            pollfd p = {port, POLLIN, 0};
            if (poll(&p, 1, 0) >= 0 && !hungup(p.revents)) {
                if (watch >= 0) close(watch);
                return port;
            }
            lineclose(port);
        }
        int changed = waitforchange(watch, wanted, wakefd);
        if (watch >= 0) close(watch);
        if (!changed) return LINE_NONE;
    }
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
