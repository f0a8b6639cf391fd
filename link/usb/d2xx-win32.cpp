// The adapter library's calls on Windows: FTDI's own D2XX library, ftd2xx.dll (installed
// with their driver), loaded by name on the first call, its eight entry points looked up
// by name and called with the Windows calling convention.
#include "link/usb/d2xx.h"
#include "link/usb/d2xxload.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace {

typedef ULONG(WINAPI *openfn)(int, PVOID *);
typedef ULONG(WINAPI *closefn)(PVOID);
typedef ULONG(WINAPI *resetfn)(PVOID);
typedef ULONG(WINAPI *purgefn)(PVOID, ULONG);
typedef ULONG(WINAPI *timeoutsfn)(PVOID, ULONG, ULONG);
typedef ULONG(WINAPI *latencyfn)(PVOID, UCHAR);
typedef ULONG(WINAPI *readfn)(PVOID, LPVOID, DWORD, LPDWORD);
typedef ULONG(WINAPI *writefn)(PVOID, LPVOID, DWORD, LPDWORD);

struct d2xxcalls {
    openfn open;
    closefn close;
    resetfn reset;
    purgefn purge;
    timeoutsfn timeouts;
    latencyfn latency;
    readfn read;
    writefn write;
};

// Why the library cannot be used, once it has been tried; empty while it can.
char refusal[160];

void refuse(const char *what, const char *name) {
    if (refusal[0]) return; // the first missing part is the one said
    snprintf(refusal, sizeof refusal,
             "%s %s: FTDI's D2XX driver (ftd2xx.dll) is not installed as tamarind-usb "
             "needs it\n",
             what, name);
}

template <typename F> F entry(HMODULE lib, const char *name) {
    FARPROC p = GetProcAddress(lib, name);
    if (!p) refuse("ftd2xx.dll has no entry point", name);
    return reinterpret_cast<F>(reinterpret_cast<void *>(p));
}

// FT_Open of a library that cannot be used: it finds no adapter, and start-up says why.
// The program ends there, so the other calls are never made without their entry points.
ULONG WINAPI refusedopen(int, PVOID *) {
    return FT_DEVICE_NOT_FOUND;
}

} // namespace

const char *d2xxrefusal() {
    return refusal[0] ? refusal : nullptr;
}

namespace {

// Loaded once, by the first call (FT_Open at start-up); it stays loaded.
const d2xxcalls &calls() {
    static const d2xxcalls c = [] {
        HMODULE lib = LoadLibraryA("ftd2xx.dll");
        if (!lib) {
            refuse("Cannot load", "ftd2xx.dll");
            return d2xxcalls{refusedopen, nullptr, nullptr, nullptr,
                             nullptr,     nullptr, nullptr, nullptr};
        }
        d2xxcalls c{entry<openfn>(lib, "FT_Open"),
                    entry<closefn>(lib, "FT_Close"),
                    entry<resetfn>(lib, "FT_ResetDevice"),
                    entry<purgefn>(lib, "FT_Purge"),
                    entry<timeoutsfn>(lib, "FT_SetTimeouts"),
                    entry<latencyfn>(lib, "FT_SetLatencyTimer"),
                    entry<readfn>(lib, "FT_Read"),
                    entry<writefn>(lib, "FT_Write")};
        if (refusal[0]) c.open = refusedopen;
        return c;
    }();
    return c;
}

} // namespace

extern "C" {

// The driver's library tells no reason beyond its status.
const char *FT_OpenReason(void) {
    return nullptr;
}

FT_STATUS FT_Open(int index, FT_HANDLE *handle) {
    return calls().open(index, handle);
}
FT_STATUS FT_Close(FT_HANDLE handle) {
    return calls().close(handle);
}
FT_STATUS FT_ResetDevice(FT_HANDLE handle) {
    return calls().reset(handle);
}
FT_STATUS FT_Purge(FT_HANDLE handle, unsigned int mask) {
    return calls().purge(handle, mask);
}
FT_STATUS FT_SetTimeouts(FT_HANDLE handle, unsigned int read_ms, unsigned int write_ms) {
    return calls().timeouts(handle, read_ms, write_ms);
}
FT_STATUS FT_SetLatencyTimer(FT_HANDLE handle, unsigned char ms) {
    return calls().latency(handle, ms);
}
FT_STATUS FT_Read(FT_HANDLE handle, void *buffer, unsigned int count, unsigned int *returned) {
    DWORD n = 0;
    FT_STATUS s = calls().read(handle, buffer, count, &n);
    *returned = n;
    return s;
}
FT_STATUS FT_Write(FT_HANDLE handle, const void *buffer, unsigned int count,
                   unsigned int *written) {
    DWORD n = 0;
    FT_STATUS s = calls().write(handle, const_cast<void *>(buffer), count, &n);
    *written = n;
    return s;
}
}
