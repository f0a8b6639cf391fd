// The options that came with the parallel links and that the USB and network links take
// too: -h (the idle wait polls without sleeping) and -p (the parallel port's address), and
// the usage text of the links that take these alone.
#pragma once
#include "link/link.h"
#include "runtime/settings.h"

inline constexpr linkoption LINKOPTION_HOG =
    optionflag("-h", "--hog", arguments.hogmode, "  -h, --hog\t     CPU hog (off)\n");
inline constexpr linkoption LINKOPTION_LPTPORT =
    optionword("-p", "--lptport", arguments.lptport, 0x378,
               "  -p, --lptport\t     Printer port address (0x378)\n");

#define LINKUSAGE_PORT                                                                             \
    "Usage: tamarind [-hpP?V] [-l FILE] [-p IOPORT] [--allprg] [--hog] [--help] [--usage] "        \
    "[--version]\n"
