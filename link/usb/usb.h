// The USB link's own pieces beside the link contract: the adapter and the two block
// operations.
#pragma once
#include "link/link.h"
#include "link/usb/d2xx.h"

#include <cstdint>

// The open adapter and the status of its open. Set by initusb, used by the worker only;
// the adapter is never closed.
extern FT_HANDLE ftHandle;
extern FT_STATUS ftStatus;

// Opens the first adapter and sets it up (read limit 100 ms, write limit 10000 ms,
// latency 5 ms); the failure is "FT_Open failed", for standard error.
linkfailure initusb();

// Exactly count bytes into buffer, or tout set. The alarm bounds the whole block.
void getbytes(uint16_t count, uint8_t *buffer);
// count bytes from buffer with one library write, or tout set.
void sendbytes(uint16_t count, const uint8_t *buffer);

// The profile (profile.cpp), a library of its own so that tests can read every link's.
extern const linkprofile usbprofile;
