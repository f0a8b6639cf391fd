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
    // A file open on the disk is closed as when the disk leaves the drive: what was saved
    // to it so far is kept. Channel 15 is the drive's own and stays.
    for (int channel = 0; channel < CHANNEL_STATUS; channel++) {
        if (channelmode[channel] == CHANNEL_FREE) continue;
        if (channelmode[channel] == CHANNEL_FILE) storageclose(channel);
        activityclosed(channel);
        channelmode[channel] = CHANNEL_FREE;
        logprintf("Disk change: channel %d closed.\n", channel);
    }
    swapstep(steps);
    activityshow();
    logflush();
}
