// The worker's request loop: wait for a command byte, dispatch it, start over.
#include "request/loop.h"
#include "channels/requests.h"
#include "link/link.h"
#include "request/commandbytes.h"
#include "runtime/log.h"

#include <cstdint>

struct requestentry {
    uint8_t command; // without the crcmode bit
    void (*handler)(int crcmode);
};

static const requestentry requesttable[] = {
    {CMD_OPEN, openfile},
    {CMD_READ, readfile},
    {CMD_WRITE, writefile},
    {CMD_CLOSE, closefile},
};

static void (*findhandler(int command))(int) {
    for (const requestentry &e : requesttable)
        if (e.command == (command & ~CMD_CRC)) return e.handler;
    return nullptr;
}

void servecommand(int command) {
    if (command <= CMD_NONE) return;
    if (void (*handler)(int) = findhandler(command))
        handler((command & CMD_CRC) ? 1 : 0);
    else
        logprintf("Unknown command %02X\n", command);
    linkafterrequest();
}

void FerlinLoop() {
    for (;;) {
        logpieces("ready.\n");
        logflush();
        int idledelay = 1;
        int command;
        do command = waitrequest(idledelay);
        while (command == CMD_NONE);
        servecommand(command);
    }
}
