// The channel table: modes, host files and buffers of the 16 channels.
#include "runtime/channeltable.h"

int32_t channelmode[CHANNELS];
FILE *files[CHANNELS];
uint8_t buffer[CHANNELS][CHANNEL_BUFSIZE];
uint16_t buffbytes[CHANNELS];
uint16_t buffp[CHANNELS];

void closeallchannels() {
    for (int ch = 0; ch < CHANNELS; ch++) {
        if (channelmode[ch] == CHANNEL_FILE && files[ch]) fclose(files[ch]);
        files[ch] = nullptr;
        channelmode[ch] = CHANNEL_FREE;
    }
}
