// Port access with the processor's port instructions on Windows. Windows does not let a
// program execute them: the first one raises a privileged-instruction exception, which
// must not end the server unexplained. The handler says so and ends it with status 1.
#include "host/host.h"
#include "link/parallel/instructions-x86.h"
#include "link/parallel/port.h"
#include "runtime/log.h"
#include "runtime/settings.h"

#include <windows.h>

#include <cstdio>

static const char REFUSED[] =
    "Windows does not allow port instructions in a program: the printer port cannot be "
    "reached this way. Use the program of this cable that loads the port library "
    "(inpout32.dll) instead.\n";

static LONG CALLBACK portrefused(EXCEPTION_POINTERS *e) {
    if (e->ExceptionRecord->ExceptionCode != EXCEPTION_PRIV_INSTRUCTION)
        return EXCEPTION_CONTINUE_SEARCH;
    logprintf("%s", REFUSED);
    if (lf) fflush(lf);
    fputs(REFUSED, stderr);
    fflush(stderr);
    hostmessage(REFUSED, "Error", 1, 1);
    hostexitnow(1);
}

// Nothing is asked for at start-up (Windows has nothing to ask); the handler waits for
// the first port instruction.
linkfailure portprepare() {
    AddVectoredExceptionHandler(1, portrefused);
    return {};
}

uint8_t inb(uint16_t port) {
    return portinstructionin(port);
}

void outb(uint8_t value, uint16_t port) {
    portinstructionout(value, port);
}
