// The storage's part of each channel: one record beside the channel table and indexed like
// it, holding the kind of storage the channel's file lies in and what each kind keeps for it.
// Owned by drive/storage.cpp, which resets it (storageend); the kinds reach it through
// storedchannel.
#pragma once
#include "drive/image.h"
#include "drive/scan.h"
#include "drive/storage/kinds.h"
#include "drive/storage/lynx.h"
#include "drive/storage/t64.h"
#include "host/host.h"

#include <cstdint>

// Each file channel reads its host file through a buffer of this size, whatever size the
// C64's reads have: one host read serves 256 network reads of 256 bytes. A read of half
// the buffer or more goes straight into the channel's buffer instead, with one byte more
// read into this one to tell whether the file goes on, so that its data cross user space
// once. A buffer belongs to its channel's stream, which is closed before the channel is
// bound again. An image is read sector by sector at places the chain decides, so its
// stream reads through a smaller part of it.
enum { STREAM_BUFSIZE = 65536, IMAGESTREAM_BUFSIZE = 4096, STRAIGHT_READ = STREAM_BUFSIZE / 2 };

// A host save until its close: where it is written and what its close makes of it.
enum { SAVE_NONE, SAVE_NEW, SAVE_REPLACE };
struct hostsave {
    int kind = SAVE_NONE;
    hostplace place;                // the directory of both names
    char final[HOSTNAME_BUFSIZE];   // the host name the close gives the file
    char working[HOSTNAME_BUFSIZE]; // the name it is written under until then
    uint64_t acked = 0;             // the data bytes the C64 was told are written
    int failed = 0;                 // the host's reason once a write failed, else 0
};

// What a channel keeps of its file, each kind's part too: one value, which storageend gives
// its initial value whole, so a member a kind adds here is reset with the rest. Its kind and
// direction go when the file is closed or released.
struct channelstate {
    const storagekind *kind = nullptr; // the file's kind of storage; nullptr reads as a host file
    uint8_t writing = 0;               // the file was opened for writing
    // What a host file's channel has read ahead: stream from aheadat to aheadend. The
    // stream's own buffer is never read through.
    uint32_t aheadat = 0, aheadend = 0;
    // The file is read from an anonymous copy unpacked from an archive, of this many bytes.
    uint8_t unpacked = 0;
    uint64_t unpackedsize = 0;
    imagefile file; // a file in a disk image
    t64file t64;    // a file in a tape archive
    lynxfile lynx;  // a file in a Lynx archive
    hostsave save;  // a host save until its close
};

// The record: the state and the buffer of the channel's stream, which is never cleared (a
// stream bound to the channel holds it until its close).
struct channelstorage : channelstate {
    char stream[STREAM_BUFSIZE];
};

channelstorage &storedchannel(int channel);
