// The drive status message in channel 15's buffer.
#pragma once

// Writes "%02d, %s,%03d,000,000,000\r" into slot 15 and rewinds its read position.
void seterror(unsigned code, int value);
// The same with a track and a sector in the first two number fields, as a drive names the
// place of a fault: "66, ILLEGAL TRACK OR SECTOR,036,000,000,000".
void seterrorat(unsigned code, int track, int sector);

// 0: status OK; otherwise the status for the host error in errno.
void errtochannel15(int result);

// How many status messages have been written since start: a request that changes it set
// the status.
unsigned statuswrites();
// Whether the status now reports an error: a code of 20 or more other than the
// identification message (00 to 19 are reports of success).
int statusfailed();
// The status message now, without its carriage return, in out (size bytes; a message
// fits STATUS_MESSAGEMAX).
enum { STATUS_MESSAGEMAX = 64 };
void statusmessage(char *out, int size);
