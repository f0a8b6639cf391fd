// The link contract: what the request loop and the request framing ask of a link.
//
// Every program is linked with exactly one link, which defines the functions below. The
// byte-stream links (parallel, serial, USB, and the test links) define all of them; the
// network link defines linkkind, linkprepare and waitrequest, and frames the requests
// itself instead of providing getb and sendb. Steps a link adds beyond these (drains,
// whole-block data phases, shutdown) it hands to setlinksteps in linkprepare.
#pragma once
#include "runtime/abort.h"
#include "runtime/linksteps.h"

#include <cstdint>

enum linkkinds { LINK_PARALLEL, LINK_SERIAL, LINK_USB, LINK_NETWORK };
extern const int linkkind; // which option set, help texts and version this build has

// Start-up step 5 of init: prepare the link from the settings, before the log exists.
// On failure it writes the link's message to standard error and exits with status 1.
void linkprepare();

// Waits, idle, until the C64 begins a request; returns its command byte, or -1 when the
// beginning was abandoned. idledelay is the loop's back-off state (parallel links).
int waitrequest(int &idledelay);

// One byte each way; a failure leaves tout non-zero. A byte is valid only when tout is 0
// after the call.
int getb();
void sendb(uint8_t b);
