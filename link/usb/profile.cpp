// The USB link's profile: the parallel links' options, its own version and window.
#include "link/usb/usb.h"

#include <cstdio>

static void describe(char *out, size_t size) {
    snprintf(out, size, "the first FTDI USB adapter");
}

const linkprofile usbprofile = {
    .options = LINKOPTION_HOG | LINKOPTION_LPTPORT,
    .helplines = LINKHELP_HOG LINKHELP_LPTPORT,
    .usage = LINKUSAGE_PORT,
    .versionsuffix = "u",
    .defaultport = nullptr,
    .closebox = 1,
    .describe = describe,
};
