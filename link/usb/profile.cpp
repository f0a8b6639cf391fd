// The USB link's profile: the parallel links' options, its own version and window.
#include "link/usb/usb.h"

const linkprofile usbprofile = {
    .options = LINKOPTION_HOG | LINKOPTION_LPTPORT,
    .helplines = LINKHELP_HOG LINKHELP_LPTPORT,
    .usage = LINKUSAGE_PORT,
    .versionsuffix = "u",
    .defaultport = nullptr,
    .closebox = 1,
};
