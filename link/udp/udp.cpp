// The network link: the UDP socket, the idle wait for a request datagram and the reply path.
#include "link/udp/udp.h"
#include "drive/storage.h"
#include "link/link.h"
#include "runtime/log.h"
#include "runtime/settings.h"
#include "runtime/stop.h"

#include "host/host.h"
#include "link/udp/sockets.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

const linkprofile &thislink = networkprofile;
const requesthandlers &linkrequests = datagramrequests;

static udpsocket sock = UDPSOCKET_NONE;
static uint16_t serverport;
static uint32_t loopbackip;
static udpaddress eclient;

uint8_t ebuf[UDP_DATAGRAM_MAX + UDP_HEADER];
int ebuflen;

// The stop wakes the blocking receive with a datagram of the socket's own; the worker
// checks the stop before it looks at what it received, so that datagram is never served.
// Should it not arrive (a full receive queue), the queue itself keeps the receive from
// blocking and the next check ends the wait.
static void wakereceive() {
    uint8_t none = 0;
    udpsend(sock, &none, 1, udpaddress{loopbackip, serverport});
}

// The log is handed to the system LOG_QUIETMS after a request left lines in its buffer,
// by the worker itself, not after every request: under load a write of the log per
// request costs as much as the request, and so would a time limit on every receive (a
// kernel timer armed and cancelled per wait). The worker asks for a wake once it holds
// lines and no wake is on its way (two loads per request otherwise); a thread of the link's
// own waits LOG_QUIETMS, then wakes the receive with a datagram from the socket to itself,
// again every LOG_REWAKEMS while the worker has not taken it (a full receive queue may have
// dropped it). The worker counts the wakes it asked for and took, the thread only reads
// them, so an idle server's thread sleeps without a limit and the log never leaves the
// worker's hands.
enum { LOG_QUIETMS = 50, LOG_REWAKEMS = 1000 };
struct logwaking {
    std::mutex lock;
    std::condition_variable change;
    std::atomic<unsigned> asked{0}, taken{0}; // written by the worker alone
};
// Never destroyed: the detached thread may still wait on it while the process exits.
static logwaking &logwake = *new logwaking;
// The worker's: whether the thread runs, or could not be started (the log then goes out
// before each wait, as on the other links).
enum { WAKER_NONE, WAKER_RUNS, WAKER_FAILED };
static int waker = WAKER_NONE;

static void logwaker() {
    std::unique_lock<std::mutex> hold(logwake.lock);
    for (;;) {
        logwake.change.wait(hold, [] { return logwake.asked.load() != logwake.taken.load(); });
        unsigned asked = logwake.asked.load();
        auto took = [asked] { return (int)(logwake.taken.load() - asked) >= 0; };
        // Lines gather; a late wake of an earlier ask may hand them over meanwhile.
        if (logwake.change.wait_for(hold, std::chrono::milliseconds(LOG_QUIETMS), took)) continue;
        do wakereceive();
        while (!logwake.change.wait_for(hold, std::chrono::milliseconds(LOG_REWAKEMS), took));
    }
}

static void tellwaker() {
    std::lock_guard<std::mutex> hold(logwake.lock);
    logwake.change.notify_one();
}

static void holdlog() {
    unsigned asked = logwake.asked.load(std::memory_order_relaxed);
    if (asked != logwake.taken.load(std::memory_order_relaxed)) return; // a wake is coming
    if (waker != WAKER_RUNS) {
        // Started by the worker, so it has the worker's signal mask and serves as its user.
        if (waker == WAKER_NONE) try {
                std::thread(logwaker).detach();
                waker = WAKER_RUNS;
            } catch (const std::system_error &) {
                waker = WAKER_FAILED;
            }
        if (waker == WAKER_FAILED) {
            logflush();
            return;
        }
    }
    logwake.asked.store(asked + 1);
    tellwaker();
}

// A datagram of the socket's own that is not the stop: the log goes out.
static void takelogwake() {
    logflush();
    unsigned asked = logwake.asked.load(std::memory_order_relaxed);
    if (logwake.taken.load(std::memory_order_relaxed) == asked) return;
    logwake.taken.store(asked);
    tellwaker();
}

static const linksteps udpsteps = [] {
    linksteps s;
    s.wake = wakereceive;
    s.beforewait = holdlog;
    return s;
}();

linkfailure linkprepare() {
    sock = udpopen();
    if (sock == UDPSOCKET_NONE) return {"Cannot open socket\n", LINKFAILURE_STDERR};
    serverport = (uint16_t)(UDP_PORTBASE + arguments.networknumber);
    loopbackip = udploopback();
    if (!udpbind(sock, 0, serverport)) { // every address of the host
        // Most often a second server on the same port: say which port, why, and the way out.
        static char text[256];
        snprintf(text, sizeof text,
                 "Cannot bind\ntamarind: UDP port %u: %s; is another server using it? "
                 "-N N listens on port %d + N instead\n",
                 serverport, udpreason(), UDP_PORTBASE);
        return {text, LINKFAILURE_STDERR};
    }
    setlinksteps(udpsteps);
    return {};
}

// A receive that fails ends the server with status 1 and no message. The worker owns the
// channels, so it writes out their files and the log itself and leaves at once: the
// process-exit handlers must not run while the status window's thread is in FLTK.
[[noreturn]] static void linkfailed() {
    storageend();
    if (lf) fflush(lf);
    hostexitnow(1);
}

// The senders that were not the C64, each logged once, so that a C64 that gets no answer
// finds the reason in the log. Past IGNORED_MAX of them the rest go unlogged.
enum { IGNORED_MAX = 32 };
static uint32_t ignored[IGNORED_MAX];
static int ignoredcount;

static void dotted(char *out, size_t size, uint32_t ip) {
    const uint8_t *b = reinterpret_cast<const uint8_t *>(&ip); // network order
    snprintf(out, size, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
}

static void noteignored(uint32_t ip) {
    for (int i = 0; i < ignoredcount; i++)
        if (ignored[i] == ip) return;
    if (ignoredcount == IGNORED_MAX) return;
    ignored[ignoredcount++] = ip;
    char from[16], c64[16];
    dotted(from, sizeof from, ip);
    dotted(c64, sizeof c64, arguments.c64address);
    if (arguments.c64address == 0)
        logprintf("requests from %s ignored: the C64 is not given (-i IP)\n", from);
    else
        logprintf("requests from %s ignored: the C64 is %s\n", from, c64);
    if (ignoredcount == IGNORED_MAX) logprintf("Further ignored addresses are not logged.\n");
    logflush();
}

int waitrequest(int &) {
    for (;;) {
        checkstop();
        long n = udpreceive(sock, ebuf, UDP_DATAGRAM_MAX, eclient, -1);
        checkstop();
        if (n < 0) linkfailed();
        // No sender but the server itself has its port on this host.
        if (eclient.port == serverport && eclient.ip == loopbackip) {
            takelogwake();
            continue;
        }
        // Only the configured C64 is served; with no address configured nobody is.
        if (arguments.c64address == 0 || eclient.ip != arguments.c64address) {
            noteignored(eclient.ip);
            continue;
        }
        // No reply can reach port 0, and a request whose reply cannot go must not be served.
        if (eclient.port == 0) continue;
        ebuflen = (int)n;
        // Header bytes a short request did not carry read as 0, never as a stale byte: the
        // UDP_HEADER bytes behind the request are cleared (a copy of fixed length).
        memset(ebuf + ebuflen, 0, UDP_HEADER);
        return ebuf[0];
    }
}

// A reply the system refuses to send is as lost as one the network drops: the server goes
// on. It says so at most once a second, so that a stream of such requests cannot fill the
// log, and counts the ones it did not name.
enum { UDP_SENDNOTE_NS = 1000000000 };
static int64_t lastsendnote;
static bool sendnoted;
static long unnamedsends;

static void sendfailed(const udpaddress &to) {
    int64_t now = hostmonotonicns();
    if (sendnoted && now - lastsendnote < UDP_SENDNOTE_NS) {
        unnamedsends++;
        return;
    }
    char address[16];
    dotted(address, sizeof address, to.ip);
    logprintf("Cannot send the reply to %s port %u: %s", address, (unsigned)to.port, udpreason());
    if (unnamedsends) logprintf(" (and %ld more since the last such line)", unnamedsends);
    logprintf(".\n");
    sendnoted = true;
    lastsendnote = now;
    unnamedsends = 0;
}

void sendreply(int length) {
    udpaddress to{arguments.c64address, eclient.port};
    if (udpsend(sock, ebuf, (size_t)length, to) != length) sendfailed(to);
}

void sendreply2(uint8_t byte) {
    ebuf[0] = byte;
    ebuf[1] = byte;
    sendreply(2);
}
