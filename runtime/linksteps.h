// The steps a link may add to the request service beside its byte operations. A link
// that needs any of them hands its table to setlinksteps when it is prepared; a step it
// leaves empty (and every step of a link that hands none) takes the default here.
#pragma once
#include <cstdint>

// A piece of a reply: count bytes from data.
struct replypiece {
    const uint8_t *data;
    uint32_t count;
};

struct linksteps {
    // The drain of timeout (serial: wait until the output is sent). Default: nothing.
    void (*drain)() = nullptr;
    // After every dispatched request (serial: the drain step). Default: nothing.
    void (*afterrequest)() = nullptr;
    // A read's steps after the count bytes and after the end status (serial: drains).
    // Return 1 to go on, 0 when the request ends here. Default: go on.
    int (*aftercount)() = nullptr;
    int (*afterstatus)() = nullptr;
    // The end of the server (serial: drain and close the port). Default: nothing.
    void (*shutdown)() = nullptr;
    // Run once when the stop begins, on whichever thread begins it, right after the stop
    // handle is raised: wakes a wait that blocks in the system without watching the stop
    // handle (network: a datagram to its own socket). Default: nothing.
    void (*wake)() = nullptr;
    // Before the idle wait for the next request, once the loop has logged "ready.".
    // Default: hand the log to the system. The network link flushes it in its wait
    // instead, once no request has come for a moment.
    void (*beforewait)() = nullptr;
    // The data phases of read and write as whole blocks (USB). Return 1 when complete,
    // 0 when aborted. Default: byte by byte through sendb and getb, testing tout.
    int (*sendblock)(const uint8_t *data, uint32_t count) = nullptr;
    int (*getblock)(uint8_t *data, uint32_t count) = nullptr;
    // A read reply after its acknowledge, given as pieces in order (the count bytes, the
    // data in one or two pieces, the check byte and the end status), sent back to back in
    // as few transfers as the link can (USB). Return 1 when all went, 0 when aborted.
    // Default: each byte and block in turn, with aftercount after the count bytes.
    int (*sendreply)(const replypiece *pieces, int count) = nullptr;
};

// Keeps a reference to steps, which must live for the rest of the process. Called once,
// before the worker starts.
void setlinksteps(const linksteps &steps);
// The steps in force.
const linksteps &currentlinksteps();

// The steps as callers use them, each falling back to its default.
void linkdrain();
void linkafterrequest();
int linkaftercount();
int linkafterstatus();
void linkshutdown();
void linkwake();
void linkbeforewait();
