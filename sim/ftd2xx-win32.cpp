// A stand-in for FTDI's ftd2xx.dll in the Windows tests: one adapter with nothing at its
// far end. FT_Open fails when TAMARIND_FTD2XX_NODEVICE is set, as with no adapter plugged
// in; reads wait out their limit and bring nothing; writes take every byte.
#include <windows.h>

#include <cstdlib>

namespace {
DWORD readlimitms = 100;
int adapter;
} // namespace

#define D2XX_ENTRY extern "C" __declspec(dllexport) ULONG WINAPI

D2XX_ENTRY FT_Open(int index, PVOID *handle) {
    if (index != 0 || getenv("TAMARIND_FTD2XX_NODEVICE")) return 2; // device not found
    *handle = &adapter;
    return 0;
}

D2XX_ENTRY FT_Close(PVOID) {
    return 0;
}

D2XX_ENTRY FT_ResetDevice(PVOID) {
    return 0;
}

D2XX_ENTRY FT_Purge(PVOID, ULONG) {
    return 0;
}

D2XX_ENTRY FT_SetTimeouts(PVOID, ULONG readms, ULONG) {
    readlimitms = readms;
    return 0;
}

D2XX_ENTRY FT_SetLatencyTimer(PVOID, UCHAR) {
    return 0;
}

D2XX_ENTRY FT_Read(PVOID, LPVOID, DWORD count, LPDWORD returned) {
    if (count) Sleep(readlimitms);
    *returned = 0;
    return 0;
}

D2XX_ENTRY FT_Write(PVOID, LPVOID, DWORD count, LPDWORD written) {
    *written = count;
    return 0;
}
