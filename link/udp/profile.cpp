// The network link's profile.
#include "link/udp/udp.h"

const linkprofile networkprofile = {
    .options = LINKOPTION_HOG | LINKOPTION_LPTPORT | LINKOPTION_NETWORK,
    .helplines = LINKHELP_HOG LINKHELP_NETWORK LINKHELP_LPTPORT,
    .usage = "Usage: tamarind [-hpP?V] [-l FILE] [-i IP] [--allprg] [--hog] [--help] [--usage] "
             "[--version]\n",
    .versionsuffix = "",
    .defaultport = nullptr,
    .closebox = 0,
};
