// The drive status message in channel 15's buffer.
#pragma once

// Writes "%02d, %s,%03d,000,000,000\r" into slot 15 and rewinds its read position.
void seterror(unsigned code, int value);

// 0: status OK; otherwise the status for the host error in errno.
void errtochannel15(int result);
