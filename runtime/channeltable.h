// The 16-channel table: what each channel is bound to, its host file and its buffer.
#pragma once
#include <cstdint>
#include <cstdio>

enum { CHANNEL_FREE = 0, CHANNEL_FILE = 1, CHANNEL_BUFFER = 2, CHANNEL_COMMAND = 3 };
enum { CHANNELS = 16, CHANNEL_BUFSIZE = 65536, CHANNEL_STATUS = 15 };

// Static, zero-initialised, owned by the worker thread after start-up. A files entry is
// an open stream exactly while its channel is CHANNEL_FILE.
extern int32_t channelmode[CHANNELS];
extern FILE *files[CHANNELS];
extern uint8_t buffer[CHANNELS][CHANNEL_BUFSIZE];
extern uint16_t buffbytes[CHANNELS];
extern uint16_t buffp[CHANNELS];

// Closes every host file a channel holds (flushing it) and frees every channel: the table's
// part of the drive's storageend and resetchannels, which start-up, shutdown and the tests
// call.
void closeallchannels();
