// The parallel links' profile.
#include "link/parallel/parallel.h"

const linkprofile parallelprofile = {
    .options = LINKOPTION_HOG | LINKOPTION_LPTPORT,
    .helplines = LINKHELP_HOG LINKHELP_LPTPORT,
    .usage = LINKUSAGE_PORT,
    .versionsuffix = "",
    .defaultport = nullptr,
    .closebox = 0,
};
