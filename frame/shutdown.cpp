// The orderly end of the server: stop the worker, shut the link, close files and log.
#include "frame/shutdown.h"
#include "frame/startup.h"
#include "drive/storage.h"
#include "host/host.h"
#include "runtime/alarm.h"
#include "runtime/channeltable.h"
#include "runtime/linksteps.h"
#include "runtime/log.h"

#include <atomic>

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
            if (f) hosttryflush(f);
        }
        for (int tries = 0; tries < 100; tries++) {
            if (lf && hosttryputs("Terminated.\n", lf)) break;
            hostsleepus(10000);
        }
        hostexitnow(0);
    }
    linkshutdown();
    storageend();
    if (lf) {
        fputs("Terminated.\n", lf);
        fclose(lf);
    }
    hostexitnow(0);
}
