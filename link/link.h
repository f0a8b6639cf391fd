// The link contract: what the frame, the request loop and the request framing ask of a
// link.
//
// Every program is linked with exactly one link, which defines the functions below and,
// when the frame runs it, thislink, its profile. The byte-stream links (parallel, serial,
// USB, and the test links) define all the functions; the network link defines linkprepare
// and waitrequest, and frames the requests itself instead of providing getb and sendb.
// A link the frame runs also names the request table of its framing (linkrequests,
// request/handlers.h).
// Steps a link adds beyond these (drains, whole-block data phases, shutdown) it hands to
// setlinksteps in linkprepare.
#pragma once
// The abort flag and the link steps are the contract's too; they sit in runtime/, since
// the alarm's time-out and the stop, below this layer, write and call them.
#include "runtime/abort.h"
#include "runtime/linksteps.h"

#include <cstddef>
#include <cstdint>

// The options a link takes beyond those every program takes (-P, -l, the help, usage and
// version options).
enum {
    LINKOPTION_HOG = 1 << 0,        // -h, --hog
    LINKOPTION_LPTPORT = 1 << 1,    // -p, --lptport
    LINKOPTION_SERIALPORT = 1 << 2, // -d
    LINKOPTION_NETWORK = 1 << 3,    // -i, --ipaddress and -N, --network
};

// What a link states about itself for the frame: its command line, its texts, its
// defaults and the style of the status window. One constant per link.
struct linkprofile {
    int options;               // LINKOPTION_ bits
    const char *helplines;     // the help text's lines of those options, in their order
    const char *usage;         // the whole usage text
    const char *versionsuffix; // what follows the version number ("" for none)
    const char *defaultport;   // the -d value when none is given (nullptr: no -d)
    int closebox;              // the status window's close box ends the server too
    // Writes which port or address the link serves, and to whom, into out (size bytes):
    // "UDP port 64003, the C64 at 127.0.0.1". For the start-up line and the status
    // window, after linkprepare. nullptr: the frame says "the link".
    void (*describe)(char *out, size_t size);
};
extern const linkprofile &thislink;

// The help lines of the options, as the profiles compose them.
#define LINKHELP_HOG "  -h, --hog\t     CPU hog (off)\n"
#define LINKHELP_LPTPORT "  -p, --lptport\t     Printer port address (0x378)\n"
#define LINKHELP_SERIALPORT "  -d SERIALPORT\t     Serial port device (COM1)\n"
#define LINKHELP_NETWORK                                                                           \
    "  -i, --ipaddress\t      IP address of C64 on network\n"                                      \
    "  -N, --network\t      Network number (0)\n"
// The usage text of the links that take -h and -p alone.
#define LINKUSAGE_PORT                                                                             \
    "Usage: tamarind [-hpP?V] [-l FILE] [-p IOPORT] [--allprg] [--hog] [--help] [--usage] "        \
    "[--version]\n"

// Why a link could not be prepared: text (nullptr when it was prepared) and how the frame
// shows it. Every such failure ends the program with status 1.
enum { LINKFAILURE_STDERR, LINKFAILURE_MESSAGE };
struct linkfailure {
    const char *text; // byte for byte, as shown
    int shown;        // LINKFAILURE_STDERR: standard error on every platform;
                      // LINKFAILURE_MESSAGE: the start-up message box "Error" on Windows,
                      // standard error elsewhere
};

// Start-up step 5 of init: prepare the link from the settings, before the log exists.
// Returns the failure, or one with no text once the link is ready; the text lives as
// long as the process.
linkfailure linkprepare();

// Waits, idle, until the C64 begins a request; returns its command byte, or -1 when the
// beginning was abandoned. idledelay is the loop's back-off state (parallel links).
int waitrequest(int &idledelay);

// One byte each way; a failure leaves tout non-zero. A byte is valid only when tout is 0
// after the call.
int getb();
void sendb(uint8_t b);
