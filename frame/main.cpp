// The program's entry: start-up, the status window, the worker, and the end.
#include "channels/channels.h"
#include "drive/status.h"
#include "frame/frame.h"
#include "frame/settings.h"
#include "frame/startup.h"
#include "frame/window.h"

int main(int argc, char **argv) {
    blocksignals();
    init(argc, argv);
    fprintf(lf, "%s\n", argp_program_version);
    startsignalthread();
    for (int ch = 0; ch < CHANNELS; ch++) channelmode[ch] = CHANNEL_FREE;
    seterror(73, 0);
    int shown = windowopen();
    if (!shown) fputs("tamarind: no display, running without a status window\n", stderr);
    startworker();
    if (!shown) waitforever();
    windowrun();
    terminate(0);
}
