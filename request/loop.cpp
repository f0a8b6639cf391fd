// The worker's request loop: wait for a command byte, dispatch it, start over.
#include "request/loop.h"
#include "channels/requests.h"
#include "frame/settings.h"
#include "link/link.h"

#include <cstdint>

enum { COMMAND_NONE = 0x00, COMMAND_CRCMODE = 0x80 };

struct requestentry {
    uint8_t command; // without the crcmode bit
    void (*handler)(int crcmode);
};

static const requestentry requesttable[] = {
    {'O', openfile},
    {'R', readfile},
    {'W', writefile},
    {'C', closefile},
};

static void (*findhandler(int command))(int) {
    for (const requestentry &e : requesttable)
        if (e.command == (command & ~COMMAND_CRCMODE)) return e.handler;
    return nullptr;
}

void FerlinLoop() {
    for (;;) {
        fprintf(lf, "ready.\n");
        int idledelay = 1;
        int command;
        do command = waitrequest(idledelay);
        while (command == COMMAND_NONE);
        if (command < 0) continue;
        if (void (*handler)(int) = findhandler(command))
            handler((command & COMMAND_CRCMODE) ? 1 : 0);
        else
            fprintf(lf, "Unknown command %02X\n", command);
        linkafterrequest();
    }
}
