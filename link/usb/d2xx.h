// The USB adapter library's calls, as tamarind-usb uses them. libtamarind-d2xx.so.0
// provides them: the production library drives an FTDI adapter through libftdi1, and the
// C64 stand-in's simulated adapter (built with the tests) has the same soname, so either
// can be put in place of the other with LD_LIBRARY_PATH.
//
// Every call returns FT_OK (0) on success. A handle comes from FT_Open and stays valid
// until FT_Close; only one thread may use it at a time, except that FT_Close may come
// from another thread while a call is in progress. An adapter that has been pulled out
// makes the calls fail with FT_DEVICE_NOT_FOUND (the production library; another may say
// FT_IO_ERROR), and the production library's handle reaches it again once it is back.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef void *FT_HANDLE;
typedef unsigned int FT_STATUS;

enum {
    FT_OK = 0,
    FT_INVALID_HANDLE = 1,
    FT_DEVICE_NOT_FOUND = 2,
    FT_DEVICE_NOT_OPENED = 3,
    FT_IO_ERROR = 4,
    FT_INVALID_PARAMETER = 6
};

// FT_Purge's mask bits: bytes received and not read yet, bytes written and not sent yet.
enum { FT_PURGE_RX = 1, FT_PURGE_TX = 2 };

// Opens the index-th adapter (0 is the first) for this process alone.
FT_STATUS FT_Open(int index, FT_HANDLE *handle);
// Ours, not D2XX's: why the last FT_Open failed, with the adapter it tried, as one line
// of text ("no FTDI adapter with FTDI's ids on the USB buses"); nullptr when the library
// tells none (the simulated adapter, the Windows driver's library).
const char *FT_OpenReason(void);
// Ends the use of the adapter and gives it back to the system's own driver for it.
FT_STATUS FT_Close(FT_HANDLE handle);
// Resets the adapter's interface to its state after the open.
FT_STATUS FT_ResetDevice(FT_HANDLE handle);
// Drops what the mask names (FT_PURGE_RX, FT_PURGE_TX).
FT_STATUS FT_Purge(FT_HANDLE handle, unsigned int mask);
// The limits of FT_Read and FT_Write, in milliseconds (0: no limit).
FT_STATUS FT_SetTimeouts(FT_HANDLE handle, unsigned int read_ms, unsigned int write_ms);
// How long the adapter holds back a short packet of received bytes, 2 to 255 ms.
FT_STATUS FT_SetLatencyTimer(FT_HANDLE handle, unsigned char ms);
// Returns once count bytes have arrived or the read limit has passed, with what arrived in
// *returned; a count of 0 returns at once.
FT_STATUS FT_Read(FT_HANDLE handle, void *buffer, unsigned int count, unsigned int *returned);
// Returns once all count bytes are written or the write limit has passed, with the number
// written in *written.
FT_STATUS FT_Write(FT_HANDLE handle, const void *buffer, unsigned int count, unsigned int *written);

#ifdef __cplusplus
}
#endif
