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
#include <span>

// One option a link takes beyond those every program takes (-P, -l, the help, usage and
// version options): its names, the value it takes, the setting it fills and that
// setting's defaults, and its line of the help text. The frame parses a link's options
// beside the common ones and shows their help lines, in the profile's order, before the
// common ones'.
enum {
    LINKVALUE_FLAG,    // no value: the int becomes 1
    LINKVALUE_BYTE,    // a number as strtol reads it (base 0), cut to 8 bits
    LINKVALUE_WORD,    // a number as strtol reads it (base 0), cut to 16 bits
    LINKVALUE_TEXT,    // a heap copy that replaces (and frees) an earlier one
    LINKVALUE_ADDRESS, // an IPv4 address or host name, in network byte order; a name that
                       // does not resolve leaves the address as it was, and start-up warns
};
// Where the value goes: the member the option's LINKVALUE_ names.
union linksetting {
    int *flag;
    uint8_t *byte;
    uint16_t *word;
    char **text;
    uint32_t *address;
};
struct linkoption {
    const char *shortname;   // "-p"; nullptr for none
    const char *longname;    // "--lptport"; nullptr for none
    int value;               // LINKVALUE_
    linksetting setting;     // a member of arguments or a variable of the link's own
    unsigned initial;        // a flag's, number's or address's value before the command line
    const char *initialtext; // a text's value when the command line gives none (nullptr: none)
    const char *helpline;    // its line of the help text, byte for byte
};

// The rows of each kind, their value and setting agreeing.
constexpr linkoption optionflag(const char *shortname, const char *longname, int &flag,
                                const char *helpline) {
    return {shortname, longname, LINKVALUE_FLAG, {.flag = &flag}, 0, nullptr, helpline};
}
constexpr linkoption optionbyte(const char *shortname, const char *longname, uint8_t &byte,
                                unsigned initial, const char *helpline) {
    return {shortname, longname, LINKVALUE_BYTE, {.byte = &byte}, initial, nullptr, helpline};
}
constexpr linkoption optionword(const char *shortname, const char *longname, uint16_t &word,
                                unsigned initial, const char *helpline) {
    return {shortname, longname, LINKVALUE_WORD, {.word = &word}, initial, nullptr, helpline};
}
constexpr linkoption optiontext(const char *shortname, const char *longname, char *&text,
                                const char *initialtext, const char *helpline) {
    return {shortname, longname, LINKVALUE_TEXT, {.text = &text}, 0, initialtext, helpline};
}
constexpr linkoption optionaddress(const char *shortname, const char *longname, uint32_t &address,
                                   const char *helpline) {
    return {shortname, longname, LINKVALUE_ADDRESS, {.address = &address}, 0, nullptr, helpline};
}

// What a link states about itself for the frame: its command line, its texts and the
// style of the status window. One constant per link.
struct linkprofile {
    std::span<const linkoption> options; // its options, in the help text's order
    const char *usage;                   // the whole usage text
    const char *versionsuffix;           // what follows the version number ("" for none)
    int closebox;                        // the status window's close box ends the server too
    // Writes which port or address the link serves, and to whom, into out (size bytes):
    // "UDP port 64003, the C64 at 127.0.0.1". For the start-up line and the status
    // window, after linkprepare. nullptr: the frame says "the link".
    void (*describe)(char *out, size_t size);
};
extern const linkprofile &thislink;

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
