// The serial link's profile.
#include "link/serial/serial.h"
#include "runtime/settings.h"

#include <cstdio>

// Gives the serial link's option, usage text and description as one constant record; describe
// reads the port name when called, so it shows the name set by then.
static void describe(char *out, size_t size) {
    snprintf(out, size, "the serial port %s", arguments.serialport);
}

// No long form, hence nullptr; on POSIX linedevice turns the default COM1 into /dev/ttyS0.
static constexpr linkoption options[] = {
    optiontext("-d", nullptr, arguments.serialport, "COM1",
               "  -d SERIALPORT\t     Serial port device (COM1)\n"),
};

const linkprofile serialprofile = {
    .options = options,
    .usage = "Usage: tamarind [-dhpP?V] [-d SERIALPORT] [-l FILE] [--allprg] [--hog] "
             "[--help]\n\t    [--usage] [--version]\n",
    .versionsuffix = "",
    .closebox = 0,
    .describe = describe,
};
