// The platform's serial line: open and configure a port, one byte each way within a time
// limit, output drain and discard. The portable link logic in serial.cpp and the C64
// stand-in's serial side both sit on these; one file per platform implements them.
#pragma once
#include "host/host.h"

#include <cstdint>

#ifdef _WIN32
typedef void *linehandle;
#else
typedef int linehandle;
#endif

// The value of a handle that names no open port.
extern const linehandle LINE_NONE;

// Opens the named port for reading and writing, for this process alone and never as its
// controlling terminal, and applies the line settings of lineconfigure. A Windows-style
// name "COMn" (n from 1) means the n-th serial port of the system. LINE_NONE when the
// port cannot be opened or configured; then *limitsfailed (when given) tells whether it
// was the port's time limits that could not be set. The caller owns the handle.
linehandle lineopen(const char *name, int *limitsfailed = nullptr);
// The system's reason why the last lineopen failed, as text ("No such file or directory");
// nullptr where the platform's line layer tells none.
const char *linefailure();

// The line settings: 115200 baud, 8 data bits, no parity bit but input parity checking on,
// one stop bit, raw binary bytes both ways (no translation, echo, signals, XON/XOFF or
// byte dropping), output held by CTS, RTS raised and lowered by the driver as its receive
// buffer fills, DTR raised, DSR and the carrier line ignored. Where the system's handles
// may block or not, the handle is made not to block: the transfers below wait for the line
// themselves. 1 on success, 0 on failure.
int lineconfigure(linehandle port);

// Receives one byte within limitms milliseconds. Returns 1 with the byte, or 0 when none
// came, the line failed, or wake (when not HOSTWAIT_NONE) was raised while it waited. A
// byte the driver holds already is taken at once, without a wait. A failing line still
// takes the whole limit, so a caller polling in a loop never spins.
int lineread(linehandle port, uint8_t &byte, int limitms, hostwaithandle wake);

// Sends one byte within limitms milliseconds; 1 when the byte went to the driver (at once
// when it has room).
int linewrite(linehandle port, uint8_t byte, int limitms, hostwaithandle wake);

// The idle wait: blocks, without a time limit and without waking on a schedule, until
// the port holds a byte to read (1) or wake is raised (0). -1 when the line has hung up
// (the other side closed, the device gone) or port is LINE_NONE: a line that has hung up
// stays so until its port is opened again. Where a port cannot be waited on without a
// limit, it returns 1 at once, and the read that follows waits with the port's own limit.
int lineidle(linehandle port, hostwaithandle wake);

// What kind of device an open port is, so that a device found under its name after a
// hang-up can be told from another one: the same adapter plugged in again is the same
// kind, someone else's terminal that was given the name is not.
struct linekind {
    unsigned long long driver = 0; // the device's driver (POSIX: its major number)
    int pseudo = 0;                // a pseudo-terminal, which never comes back once it hung up
};
linekind linekindof(linehandle port);

// Waits for the named port to come back after a hang-up: opens it as lineopen does now,
// and again each time the system reports a change in the directory where the name lives
// (or in the nearest one above it that exists), never on a schedule. Only a device of the
// kind the port was is taken; a pseudo-terminal is never opened again (its number goes to
// the next program that asks for one), and the wait then lasts until wake. Returns the
// open handle of a line that has not hung up, or LINE_NONE once wake is raised. Where the
// system reports no such changes it tries once a second.
linehandle lineawait(const char *name, const linekind &was, hostwaithandle wake);

// Sends count bytes in as few system calls as the driver allows, waiting at most limitms
// each time for room; 1 when every byte went to the driver.
int linesend(linehandle port, const uint8_t *data, unsigned count, int limitms);

// Bytes written that the driver has not sent yet (0 when it cannot tell).
int linepending(linehandle port);
// Waits until the last byte has left the port; call once linepending has reached 0.
void linefinish(linehandle port);
// Drops the bytes received but not read yet (input 1), or those written but not sent yet
// (input 0).
void linediscard(linehandle port, int input);
void lineclose(linehandle port);

// The system's device for a port name: "COMn" becomes the (n-1)-th serial device, any
// other name is used as it is. 0 when the result does not fit into size bytes.
int linedevice(const char *name, char *path, unsigned size);
// The port's device as linedevice gives it, made independent of the current directory:
// a relative name is joined to the directory current now. 0 when it does not fit.
int lineplace(const char *name, char *path, unsigned size);
