// The orderly end of the server: stop the worker, shut the link, close files and log.
#include "frame/frame.h"
#include "frame/settings.h"
#include "frame/startup.h"
#include "frame/stop.h"
#include "channels/channels.h"
#include "link/link.h"

#include <atomic>
#include <unistd.h>

enum { SHUTDOWN_WORKERWAIT = 2000 };

void terminate(int) {
    static std::atomic<int> entered{0};
    if (entered.exchange(1)) waitforever();
    alarmshutdown();
    if (!stopworker(SHUTDOWN_WORKERWAIT)) {
        // The worker hangs in a host call and may still hold a stream: flush what can be
        // locked now and write the last line under a lock that is never released.
        linkshutdown();
        for (int ch = 0; ch < CHANNELS; ch++) {
            FILE *f = channelmode[ch] == CHANNEL_FILE ? files[ch] : nullptr;
            if (f && ftrylockfile(f) == 0) fflush_unlocked(f);
        }
        for (int tries = 0; tries < 100; tries++) {
            if (lf && ftrylockfile(lf) == 0) {
                fputs("Terminated.\n", lf);
                fflush(lf);
                break;
            }
            usleep(10000);
        }
        _exit(0);
    }
    linkshutdown();
    closeallchannels();
    if (lf) {
        fputs("Terminated.\n", lf);
        fclose(lf);
    }
    _exit(0);
}
