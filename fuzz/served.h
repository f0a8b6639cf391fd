// What every fuzz target shares: a scratch tree served confined, the log, and the
// reset that makes each input start from the same server.
#pragma once
#include <cstddef>
#include <cstdint>

// Once per process: makes the scratch tree under the temporary directory and opens the log
// (on the null device). Exits with a message when that fails.
void servedsetup();

// Before each input: the tree as servedsetup made it (rebuilt when the last input
// changed it), the drive confined to it with the working directory at its top, every channel
// free, the drive status at its start-up message, and relaxfiletypes as given.
void servedreset(int relax);
// After each input: checks that the working directory is still inside the tree (a finding
// when not), then goes back to the directory the fuzzer was started in, where it keeps its
// corpus and its findings.
void servedleave();

// Checks what must hold after any request: a channel is CHANNEL_FILE exactly while it
// holds a stream, and the status message ends in a carriage return and holds its read
// position. Reports a finding when not.
void servedcheck();

// Reads the channel in blocks of 256 bytes as a C64 loading it does, at most passes of
// them: 1 once it ended (closed, or an end status), 0 when the passes ran out first. A
// file read without data that says more follows is a finding: a C64 would read for ever.
int servedreadtoend(int channel, int passes);

// A load as a C64 makes it: opens channel with text (up to 255 bytes) as its name, reads it
// to its end as servedreadtoend does (a finding when the passes run out first), closes it
// and checks what must hold.
void servedload(int channel, const char *text, int passes);
// A DOS command (up to 255 bytes) written to channel 15, then the check.
void servedcommand(const char *text);

// A finding: says what on standard error, leaves the tree and aborts, so that the fuzzer
// keeps the input.
[[noreturn]] void servedfinding(const char *what);
