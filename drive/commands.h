// The DOS commands of the command channel.
#pragma once

// Executes one command text (at most 255 bytes, NUL-terminated, may be rewritten) and
// reports its outcome as the drive status.
void commandchannel(char *text);
