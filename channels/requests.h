// What open, read, write and close do to the channels, the files and the drive status.
// Written once; the byte-stream framing and the datagram framing both call these and
// only add how arguments arrive and how replies leave.
#pragma once
#include <cstdint>

// Opens channel (0..15) with name (NUL-terminated, at most 255 bytes, in a buffer of 256
// that is rewritten). Logs the "Open" line, sets the channel table and the drive status.
// Returns the reply byte: 0 read or listing, 2 command channel or directory not opened,
// 4 write, 6 failure.
uint8_t openchannel(int channel, char *name);

// A read's block. The data are buffer[channel][start ...], count bytes, offsets wrapping
// inside the channel's buffer. count 0 means no data at all.
struct readblock {
    int closed;     // the channel is free: send the closed-channel reply
    uint32_t count; // 0..65536
    uint16_t start;
    uint8_t status; // end status: DATA_MORE, DATA_END or DATA_SHORT (drive/image.h)
};

// Works out the block for a request of n bytes: a file channel reads up to n bytes (0
// asks for 65536) and probes for the end; a buffer channel advances buffp by the count.
// A host read error (or a stream opened for writing) ends a file channel's data: status
// 0x42, with the host's reason as the drive status.
void readchannel(int channel, uint32_t n, readblock &block);
// After the reply with block has gone: its data count as moved (and as the end of a load
// when they were its last), and channel 15 read to its end becomes the "00, OK" message.
void readfinished(int channel, const readblock &block);

enum { WRITE_REFUSED, WRITE_COMMAND, WRITE_FILE };
// Where a write's data go; logs "Not writeable.\n" when the channel refuses.
int writetarget(int channel);
// Writes n bytes to the channel's host file; 1 once all are in the file. 0 when the host
// refused them, with its reason as the drive status (72 PARTITION FULL for a full disk).
int writefiledata(int channel, const uint8_t *data, uint32_t n);
// Runs stored bytes (text has room for stored + 1) as a DOS command: terminates them,
// removes one trailing carriage return, calls commandchannel.
void writecommand(char *text, uint32_t stored);

// Logs "Close [%d]\n", closes the channel's host file, frees the channel. A host file
// that fails to close leaves its reason as the drive status.
void closechannel(int channel);
