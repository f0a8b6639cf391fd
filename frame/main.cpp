// The program's entry: start-up, the status window, the worker, and the end.
#include "drive/status.h"
#include "drive/statuscodes.h"
#include "drive/storage.h"
#include "frame/describe.h"
#include "frame/shutdown.h"
#include "frame/startup.h"
#include "frame/window.h"
#include "runtime/log.h"
#include "runtime/settings.h"

int main(int argc, char **argv) {
    blocksignals();
    init(argc, argv);
    logprintf("%s\n", argp_program_version);
    resetchannels();
    // Entering a swap list's first disk sets the status; the C64 reads the start-up one.
    startswap();
    seterror(STATUS_IDENTIFY, 0);
    describeservice();
    int shown = windowopen();
    if (!shown) fputs("tamarind: no display, running without a status window\n", stderr);
    reportservice();
    startworker();
    // Signals that came meanwhile have waited, blocked; from here they end the server.
    startsignalthread();
    if (!shown) waitforever();
    windowrun();
    terminate(0);
}
