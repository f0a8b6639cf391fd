// The worker's request loop: wait for a command byte, dispatch it, start over.
#include "request/loop.h"
#include "drive/status.h"
#include "link/link.h"
#include "request/commandbytes.h"
#include "runtime/activity.h"
#include "runtime/log.h"
#include "runtime/turns.h"

#include <cstdint>

// The handler of a command byte (without the crcmode bit), or nullptr.
static void (*findhandler(const requesthandlers &handlers, int command))(int) {
    switch (command & ~CMD_CRC) {
    case CMD_OPEN: return handlers.open;
    case CMD_READ: return handlers.read;
    case CMD_WRITE: return handlers.write;
    case CMD_CLOSE: return handlers.close;
    default: return nullptr;
    }
}

// The drive is the request's while it is served; a stop that unwinds the worker out of a
// handler lets it go as well.
struct driveturn {
    driveturn() { driveturnbegin(); }
    ~driveturn() { driveturnend(); }
};

void servecommand(const requesthandlers &handlers, int command) {
    if (command <= CMD_NONE) return;
    driveturn turn;
    unsigned writes = statuswrites();
    if (void (*handler)(int) = findhandler(handlers, command))
        handler((command & CMD_CRC) ? 1 : 0);
    else
        logprintf("Unknown command %02X\n", command);
    // A request dropped by a time-out (or a stop) has no outcome of its own to show.
    if (tout == 1) activitynotdone(ACTIVITY_CUTOFF, command & ~CMD_CRC);
    linkafterrequest();
    // A request that ends with an error says so in the log, as the drive status it left.
    // Most requests leave the status as it was: the message is made only for a reader.
    int changed = statuswrites() != writes;
    int failed = changed && statusfailed();
    char status[STATUS_MESSAGEMAX];
    status[0] = 0;
    if (failed || activitytakesstatus(changed)) statusmessage(status, sizeof status);
    if (failed) logprintf("Drive status %s\n", status);
    activitypublish(status, changed);
}

void FerlinLoop(const requesthandlers &handlers) {
    for (;;) {
        logpieces("ready.\n");
        linkbeforewait();
        int idledelay = 1;
        int command;
        do command = waitrequest(idledelay);
        while (command == CMD_NONE);
        servecommand(handlers, command);
    }
}
