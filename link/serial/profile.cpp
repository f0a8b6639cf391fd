// The serial link's profile.
#include "link/serial/serial.h"
#include "runtime/settings.h"

#include <cstdio>

// Describes the serial link from arguments.serialport as it stands at the call, cutting text that
// exceeds size.
static void describe(char *out, size_t size) {
    snprintf(out, size, "the serial port %s", arguments.serialport);
}

// On POSIX systems linedevice turns the default COM1 into /dev/ttyS0.
const linkprofile serialprofile = {
    .options = LINKOPTION_SERIALPORT,
    .helplines = LINKHELP_SERIALPORT,
    .usage = "Usage: tamarind [-dhpP?V] [-d SERIALPORT] [-l FILE] [--allprg] [--hog] "
             "[--help]\n\t    [--usage] [--version]\n",
    .versionsuffix = "",
    .defaultport = "COM1",
    .closebox = 0,
    .describe = describe,
};
