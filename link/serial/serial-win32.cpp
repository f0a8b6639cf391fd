// The serial line on Windows: the communications interface, with the port's own time-outs
// bounding every single-byte transfer.
#include "link/serial/line.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

const linehandle LINE_NONE = INVALID_HANDLE_VALUE;

// Every transfer waits at most this long: the limit is the port's, set once.
enum { LINE_LIMITMS = 10 };

int linedevice(const char *name, char *path, unsigned size) {
    // COM10 and up are reachable only through the device namespace; it serves all.
    if (_strnicmp(name, "COM", 3) == 0 && name[3] >= '1' && name[3] <= '9' &&
        strspn(name + 3, "0123456789") == strlen(name + 3) && strlen(name) <= 7)
        return snprintf(path, size, "\\\\.\\%s", name) < (int)size;
    return snprintf(path, size, "%s", name) < (int)size;
}

// Port names name devices, which no current directory moves.
int lineplace(const char *name, char *path, unsigned size) {
    return name && snprintf(path, size, "%s", name) < (int)size;
}

static int settimeouts(linehandle port) {
    COMMTIMEOUTS t;
    if (!GetCommTimeouts(port, &t)) return 0;
    t.ReadIntervalTimeout = MAXDWORD;
    t.ReadTotalTimeoutMultiplier = 0;
    t.ReadTotalTimeoutConstant = LINE_LIMITMS;
    t.WriteTotalTimeoutMultiplier = 0;
    t.WriteTotalTimeoutConstant = LINE_LIMITMS;
    return SetCommTimeouts(port, &t) != 0;
}

// The start-up box keeps its one line on Windows.
const char *linefailure() {
    return nullptr;
}

linehandle lineopen(const char *name, int *limitsfailed) {
    if (limitsfailed) *limitsfailed = 0;
    char path[256];
    if (!name || !linedevice(name, path, sizeof path)) return LINE_NONE;
    HANDLE port =
        CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // A port that did not open fails in the settings that follow, as configuring it.
    if (!lineconfigure(port)) {
        if (port != INVALID_HANDLE_VALUE) CloseHandle(port);
        return LINE_NONE;
    }
    if (!settimeouts(port)) {
        if (limitsfailed) *limitsfailed = 1;
        CloseHandle(port);
        return LINE_NONE;
    }
    return port;
}

int lineconfigure(linehandle port) {
    DCB dcb;
    memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(port, &dcb)) return 0;
    dcb.BaudRate = CBR_115200;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.fParity = TRUE;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fOutxCtsFlow = TRUE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
    dcb.fAbortOnError = FALSE;
    return SetCommState(port, &dcb) != 0;
}

// The port's time-outs bound each transfer to LINE_LIMITMS: limitms and wake add nothing.
int lineread(linehandle port, uint8_t &byte, int, hostwaithandle) {
    DWORD n = 0;
    return ReadFile(port, &byte, 1, &n, nullptr) && n == 1;
}

int linewrite(linehandle port, uint8_t byte, int, hostwaithandle) {
    DWORD n = 0;
    return WriteFile(port, &byte, 1, &n, nullptr) && n == 1;
}

// A synchronous port cannot be waited on without a limit: the read that follows waits
// with the port's own, so the idle wait reads the port a hundred times a second. Windows
// reports no hang-up of a port through these calls.
int lineidle(linehandle port, hostwaithandle wake) {
    if (port == LINE_NONE) return -1;
    if (wake != HOSTWAIT_NONE && WaitForSingleObject(wake, 0) == WAIT_OBJECT_0) return 0;
    return 1;
}

// A COM port's name belongs to the system's own driver for it: what comes back under it
// is the same port.
linekind linekindof(linehandle) {
    return {1, 0};
}

linehandle lineawait(const char *name, const linekind &, hostwaithandle wake) {
    for (;;) {
        linehandle port = lineopen(name);
        if (port != LINE_NONE) return port;
        if (wake != HOSTWAIT_NONE && WaitForSingleObject(wake, 1000) == WAIT_OBJECT_0)
            return LINE_NONE;
        if (wake == HOSTWAIT_NONE) Sleep(1000);
    }
}

int linesend(linehandle port, const uint8_t *data, unsigned count, int) {
    while (count > 0) {
        DWORD n = 0;
        if (!WriteFile(port, data, count, &n, nullptr) || n == 0) return 0;
        data += n;
        count -= n;
    }
    return 1;
}

int linepending(linehandle port) {
    DWORD errors = 0;
    COMSTAT status;
    if (!ClearCommError(port, &errors, &status)) return 0;
    return (int)status.cbOutQue;
}

void linefinish(linehandle port) {
    FlushFileBuffers(port);
}

void linediscard(linehandle port, int input) {
    PurgeComm(port, input ? PURGE_RXCLEAR : PURGE_TXCLEAR);
}

void lineclose(linehandle port) {
    CloseHandle(port);
}
