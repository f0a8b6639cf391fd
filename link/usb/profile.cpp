// The USB link's profile: the parallel links' options, its own version and window.
#include "link/usb/usb.h"
#include "link/portoptions.h"

#include <cstdio>

static void describe(char *out, size_t size) {
    snprintf(out, size, "the first FTDI USB adapter");
}

static constexpr linkoption options[] = {LINKOPTION_HOG, LINKOPTION_LPTPORT};

const linkprofile usbprofile = {
    .options = options,
    .usage = LINKUSAGE_PORT,
    .versionsuffix = "u",
    .closebox = 1,
    .describe = describe,
};
