// A link for the frame's tests: command and argument bytes arrive on standard input, and
// every entry to the idle wait writes one 'w' to standard output so a test can follow.
// The four requests are stand-ins that log which one ran with which crcmode. It takes the
// options of a port link (-p 0xDEAD refuses the start) and shows the plain window.
#include "link/link.h"
#include "link/portoptions.h"
#include "request/handlers.h"
#include "runtime/alarm.h"
#include "runtime/channeltable.h"
#include "runtime/log.h"
#include "runtime/settings.h"
#include "runtime/stop.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <unistd.h>

static void describe(char *out, size_t size) {
    snprintf(out, size, "the test link");
}

static constexpr linkoption testoptions[] = {LINKOPTION_HOG, LINKOPTION_LPTPORT};

static const linkprofile testprofile = {
    .options = testoptions,
    .usage = LINKUSAGE_PORT,
    .versionsuffix = "",
    .closebox = 0,
    .describe = describe,
};
const linkprofile &thislink = testprofile;

enum { TESTLINK_REFUSEDPORT = 0xDEAD };

static void afterrequest() {
    logprintf("after\n");
}
static const linksteps teststeps = {.afterrequest = afterrequest};

// "-p 0xDEAD" stands for a link that cannot be prepared.
linkfailure linkprepare() {
    if (arguments.lptport == TESTLINK_REFUSEDPORT)
        return {"test link: cannot prepare\n", LINKFAILURE_STDERR};
    setlinksteps(teststeps);
    return {};
}

static void tell(char event) {
    while (write(1, &event, 1) < 0 && errno == EINTR) {
    }
}

// Waits for a byte on standard input; -1 when tout was raised first. After the end of
// input it waits only for the stop.
static int nextbyte(int watchtout) {
    static bool ended = false;
    for (;;) {
        pollfd fds[2] = {{stophandle(), POLLIN, 0}, {0, POLLIN, 0}};
        int n = poll(fds, ended ? 1 : 2, watchtout ? 10 : -1);
        checkstop();
        if (watchtout && tout) return -1;
        if (n <= 0 || !(fds[1].revents & (POLLIN | POLLHUP))) continue;
        unsigned char b;
        ssize_t got = read(0, &b, 1);
        if (got == 1) return b;
        if (got == 0) ended = true;
    }
}

int waitrequest(int &) {
    setalarm(0);
    tout = 0;
    tell('w');
    return nextbyte(0);
}

int getb() {
    setalarm(1);
    int b = nextbyte(1);
    setalarm(0);
    return b < 0 ? 0 : b;
}

void sendb(uint8_t) {}

static void openfile(int crcmode) {
    logprintf("openfile %d\n", crcmode);
    int b = getb();
    if (!tout) logprintf("argument %02X\n", b);
}
static void readfile(int crcmode) {
    logprintf("readfile %d\n", crcmode);
}
static void closefile(int crcmode) {
    logprintf("closefile %d\n", crcmode);
}

// Writes its argument byte to a host file held by channel 1; 'B' then holds the worker
// until the server stops.
static void writefile(int crcmode) {
    logprintf("writefile %d\n", crcmode);
    int b = getb();
    if (tout) return;
    if (channelmode[1] != CHANNEL_FILE) {
        files[1] = fopen("written.dat", "w");
        if (!files[1]) return;
        channelmode[1] = CHANNEL_FILE;
    }
    fputc(b, files[1]);
    if (b != 'B') return;
    tell('b');
    for (;;) nextbyte(0);
}

static const requesthandlers testrequests = {openfile, readfile, writefile, closefile};
const requesthandlers &linkrequests = testrequests;
