// Port instructions and port permission on x86 Linux.
#include "link/parallel/instructions-x86.h"
#include "link/parallel/rawport.h"

#include <cerrno>
#include <sys/syscall.h>
#include <unistd.h>

// Passes single-byte port access to the processor's instructions; rawportpermission must have
// succeeded for a port before rawportin or rawportout touches it.
const bool rawportinstructions = true;

int rawportpermission(unsigned long first, unsigned long count, bool on) {
    // The kernel grants ports per thread; errno counts only after a failure.
    return syscall(SYS_ioperm, first, count, on ? 1L : 0L) == 0 ? 0 : errno;
}

uint8_t rawportin(uint16_t port) {
    return portinstructionin(port);
}

void rawportout(uint8_t value, uint16_t port) {
    portinstructionout(value, port);
}
