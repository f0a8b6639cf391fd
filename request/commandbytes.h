// The command bytes that begin every request, on every link.
#pragma once

enum {
    CMD_NONE = 0x00, // no request: the loop goes straight back to the idle wait
    CMD_OPEN = 0x4F,
    CMD_READ = 0x52,
    CMD_WRITE = 0x57,
    CMD_CLOSE = 0x43,
    CMD_CRC = 0x80, // set: the request is in crcmode
};
