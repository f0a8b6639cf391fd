// The disk swap's turn: the disk's channels closed, the next image of the list entered.
#include "channels/swap.h"
#include "drive/storage.h"
#include "drive/swap.h"
#include "runtime/activity.h"
#include "runtime/channeltable.h"
#include "runtime/log.h"

void swapdisk(int steps) {
    if (!swapholds()) {
        logprintf("No swap list: no disk to change to.\n");
        logflush();
        return;
    }
    // A file open on the disk is closed as when the disk leaves the drive. A save still
    // open was not closed by the C64: it is not taken for a whole file (an image keeps
    // no trace of it, a host file stays not closed). Channel 15 is the drive's own.
    for (int channel = 0; channel < CHANNEL_STATUS; channel++) {
        if (channelmode[channel] == CHANNEL_FREE) continue;
        if (channelmode[channel] == CHANNEL_FILE && storagerelease(channel)) {
            logprintf("Channel %d was not closed: its save is left unclosed.\n", channel);
            activityfailed(channel, FAILURE_CLOSE);
        }
        activityclosed(channel);
        channelmode[channel] = CHANNEL_FREE;
        logprintf("Disk change: channel %d closed.\n", channel);
    }
    swapstep(steps);
    activityshow();
    logflush();
}
