// Port access with the processor's port instructions (x86). Linux lets a process execute
// them only on ports it has been given with ioperm, and kills it at the first other one,
// so start-up asks for the three registers and refuses to run without them.
#include "link/parallel/instructions-x86.h"
#include "link/parallel/port.h"
#include "link/parallel/wiring.h"
#include "runtime/settings.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/syscall.h>
#include <unistd.h>

linkfailure portprepare() {
    static char refusal[256];
    unsigned long first = IOPORT, last = first + PORT_REGISTERS - 1;
    if (syscall(SYS_ioperm, first, (unsigned long)PORT_REGISTERS, 1L) == 0) return {};
    int reason = errno;
    snprintf(refusal, sizeof refusal,
             "Cannot get access to the printer port 0x%lX-0x%lX: %s (it needs root or the "
             "capability CAP_SYS_RAWIO)\n",
             first, last, strerror(reason));
    return {refusal, LINKFAILURE_STDERR};
}

uint8_t inb(uint16_t port) {
    return portinstructionin(port);
}

void outb(uint8_t value, uint16_t port) {
    portinstructionout(value, port);
}
