// What a C64 user does with the drive, written once on peer::requester: load, save,
// list a directory, send a DOS command, read the drive status.
#pragma once
#include "peer/requester.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace peer {

// Every task returns "" on success and a one-line error text otherwise.
// Names and commands are PETSCII bytes as the C64 sends them: unshifted letters are the
// capitals A-Z here (a host file game.prg is loaded as "GAME").

// Told after each block of a load or a save how many bytes have moved so far.
class progress {
  public:
    virtual ~progress() = default;
    virtual void moved(uint64_t done) = 0;
};

// Opens channel 0 with name, reads blocks of blocksize bytes (0: the link's largest)
// until the end status 0x40 or 0x42, closes the channel. watch, when given, must live
// until the load returns.
std::string loadfile(requester &r, const std::string &name, std::vector<uint8_t> &data,
                     uint32_t blocksize = 0, progress *watch = nullptr);

// Opens channel 1 with name (reply 4 expected), writes blocks of blocksize bytes (0: the
// link's largest), closes the channel and reads the drive status, which must be 00: the
// drive makes the file after it has answered the close. watch as for loadfile. A write
// that went unanswered (outcome::unconfirmed) ends the save without the close: closed, the
// drive would take the cut-off file for a whole one. Loads and saves that such a request
// cut off say that they are incomplete and how far they got.
std::string savefile(requester &r, const std::string &name, std::span<const uint8_t> data,
                     uint32_t blocksize = 0, progress *watch = nullptr);

// Writes data to channel (already open) in blocks of blocksize bytes (0: the link's
// largest) until all are acknowledged or a write is not; acknowledged counts the bytes of
// the writes that were. The outcome of the write that ended it, ok when all went. watch
// as for loadfile.
outcome writeblocks(requester &r, uint8_t channel, std::span<const uint8_t> data,
                    uint32_t blocksize, size_t &acknowledged, progress *watch = nullptr);

struct listing {
    std::vector<uint8_t> raw;       // the bytes as read, load address included
    std::vector<std::string> lines; // as LIST shows them: "<line number> <text>"
};

// Opens channel 0 with pattern (which begins with "$"), reads it to its end, closes the
// channel and decodes the BASIC program into lines.
std::string listdirectory(requester &r, const std::string &pattern, listing &out);

// Decodes a BASIC program (load address first) into the lines LIST shows; "" or an error.
std::string decodebasic(std::span<const uint8_t> program, std::vector<std::string> &lines);

// PETSCII made readable: unshifted letters as capitals, shifted letters as small letters,
// printable bytes as themselves, the reverse-on code dropped, any other byte as {$xx}.
std::string showpetscii(std::span<const uint8_t> bytes);

// Opens channel 15 with command as its name (reply 2 expected); the channel stays open.
std::string sendcommand(requester &r, const std::string &command);

// Writes command to channel 15, which must be open.
std::string writecommand(requester &r, const std::string &command);

// Reads channel 15 (which must be open) until 0x40 or 0x42; text is the status message
// without its carriage return, e.g. "00, OK,000,000,000,000".
std::string readstatus(requester &r, std::string &text);

// A readable name for an outcome, for error texts.
const char *outcometext(outcome o);

} // namespace peer
