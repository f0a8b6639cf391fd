// The serial link: link operations, time limits and drain steps over the platform's line.
#include "link/serial/serial.h"
#include "host/host.h"

#include "link/link.h"
#include "request/stream.h"
#include "runtime/alarm.h"
#include "runtime/log.h"
#include "runtime/settings.h"
#include "runtime/stop.h"

#include <chrono>
#include <cstdio>

enum {
    SERIAL_BYTEMS = 10,   // the read and write limit of one byte
    SERIAL_DRAINMS = 1000 // how long a time-out or shutdown waits for held-up output
};

const linkprofile &thislink = serialprofile;
const requesthandlers &linkrequests = streamrequests;
std::atomic<linehandle> commhandle{LINE_NONE};
// What every transfer watches beside the line, taken once: the bytes go one by one.
static const hostwaithandle wakehandle = stophandle();
static char portname[1024]; // the port as it is opened again after a hang-up
static linekind portkind;   // and the kind of device it must be then

linkfailure initport(const char *name) {
    int limitsfailed = 0;
    linehandle port = lineopen(name, &limitsfailed);
    if (port == LINE_NONE) {
        // The start-up error boxes, byte for byte as every start-up box is. A line layer
        // that applies the byte limits to every transfer itself never fails the second.
        const char *text = limitsfailed ? "Unable to set the timeout parameters"
                                        : "Unable to configure the serial port";
        // Then, where the line layer tells it, the device tried and the system's reason.
        static char said[512];
        const char *reason = linefailure();
        if (!reason) return {text, LINKFAILURE_MESSAGE};
        char device[256];
        if (!lineplace(name, device, sizeof device)) snprintf(device, sizeof device, "%s", name);
        snprintf(said, sizeof said, "%s\ntamarind: %s: %s\n", text, device, reason);
        return {said, LINKFAILURE_MESSAGE};
    }
    commhandle = port;
    portkind = linekindof(port);
    // Kept for opening the port again after a hang-up, wherever the C64 has changed the
    // current directory to by then.
    if (!lineplace(name, portname, sizeof portname))
        snprintf(portname, sizeof portname, "%s", name);
    return {};
}

static void pausems() {
    hostsleepus(1000);
}

void drainport() {
    linehandle port = commhandle;
    if (port == LINE_NONE) return;
    // The wait has no limit of its own: the alarm around it runs timeout, whose drain
    // gives up on held-up output and so ends this one too.
    while (linepending(port) > 0) {
        checkstop();
        pausems();
    }
    linefinish(port);
}

// Output that the C64 holds up with CTS would keep a drain waiting for ever; after
// SERIAL_DRAINMS it is dropped, so that a late reply cannot mix into the next request.
static void drainbounded(linehandle port) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(SERIAL_DRAINMS);
    while (linepending(port) > 0 && std::chrono::steady_clock::now() < deadline) pausems();
    if (linepending(port) > 0)
        linediscard(port, 0);
    else
        linefinish(port);
}

static void timeoutdrain() {
    linehandle port = commhandle;
    if (port != LINE_NONE) drainbounded(port);
}

static void shutdownport() {
    linehandle port = commhandle.exchange(LINE_NONE);
    if (port == LINE_NONE) return;
    drainbounded(port);
    lineclose(port);
}

int getb() {
    // A byte the driver holds already comes without a wait, so the stop is looked at here.
    checkstop();
    uint8_t b = 0;
    if (lineread(commhandle, b, SERIAL_BYTEMS, wakehandle)) {
        tout = 0;
        return b;
    }
    checkstop();
    // The idle wait's 2 (or an abort already noted) turns into 1 silently.
    if (tout)
        tout = 1;
    else
        timeout(0);
    return 0;
}

void sendb(uint8_t b) {
    checkstop();
    setalarm(1);
    int sent = linewrite(commhandle, b, SERIAL_BYTEMS, wakehandle);
    // The write is over either way: its alarm goes before the time-out's drain, which can
    // take as long as the alarm's second and would log the failure a second time.
    setalarm(0);
    if (!sent) {
        checkstop();
        timeout(0);
    }
}

// A read reply's data: each byte is written as sendb writes it, under an alarm of one
// second of its own, the run of them kept by one burst of the alarm rather than an arm
// and a cancel (with a clock read) per byte.
static int sendblock(const uint8_t *data, uint32_t count) {
    linehandle port = commhandle;
    alarmburst(1);
    for (uint32_t i = 0; i < count; i++) {
        checkstop();
        alarmstep();
        if (!linewrite(port, data[i], SERIAL_BYTEMS, wakehandle)) {
            setalarm(0);
            checkstop();
            timeout(0);
            return 0;
        }
        if (tout) break;
    }
    setalarm(0);
    return !tout;
}

// A line that has hung up is closed and waited for until the same kind of device can be
// opened under its name again, so the server goes on serving when the cable is back; the
// log says when it is. A pseudo-terminal never comes back: the wait lasts until the stop.
static void reconnect() {
    linehandle old = commhandle.exchange(LINE_NONE);
    if (old != LINE_NONE) lineclose(old);
    linehandle port = lineawait(portname, portkind, stophandle());
    if (port == LINE_NONE) checkstop();
    commhandle = port;
    if (port == LINE_NONE) return;
    // Said at once: the next request, which would flush it, may be a long time coming.
    logprintf("Serial line back.\n");
    logflush();
}

// The idle wait blocks in the system until the line holds a byte or the stop begins, and
// wakes for nothing else; then the command byte is read as every byte is. A read that
// fails while the flag is 2 is not logged.
int waitrequest(int &) {
    for (;;) {
        tout = 2;
        int idle = lineidle(commhandle, stophandle());
        checkstop();
        if (idle < 0) {
            reconnect();
            continue;
        }
        if (idle == 0) continue;
        int b = getb();
        if (!tout) return b;
    }
}

// The drain step after every request.
static void afterrequest() {
    setalarm(1);
    tout = 0;
    drainport();
    setalarm(0);
}

// The read request's drains after the count bytes and after the end status.
static int aftercount() {
    setalarm(3);
    drainport();
    setalarm(0);
    return tout == 0;
}

static int afterstatus() {
    setalarm(1);
    drainport();
    setalarm(0);
    return tout == 0;
}

const linksteps serialsteps = {
    .drain = timeoutdrain,
    .afterrequest = afterrequest,
    .aftercount = aftercount,
    .afterstatus = afterstatus,
    .shutdown = shutdownport,
    .sendblock = sendblock,
};

linkfailure linkprepare() {
    linkfailure failed = initport(arguments.serialport);
    if (!failed.text) setlinksteps(serialsteps);
    return failed;
}
