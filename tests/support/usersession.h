// A C64 user's whole session with a drive, for the tests of each byte-stream program.
#pragma once
#include "peer/requester.h"
#include "tests/support/server.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// Runs, with GoogleTest checks, on a freshly started server whose working directory is
// workdir and holds game.prg with the bytes of game: the identification status, a save
// of HELLO (every byte value, found on the disk as hello,prg), a load of GAME in the
// link's largest blocks, a load of HELLO in blocks of 300 bytes, a listing that shows
// both, and the scratch of HELLO, which leaves only game.prg and the log behind.
void usersession(peer::requester &r, const std::filesystem::path &workdir,
                 const std::vector<uint8_t> &game);

// After an abandoned request: the next one (a status read on channel 15) is served, then
// the server ends cleanly and its log is read into log.
void servenextandstop(serverprocess &s, peer::requester &r, std::string &log);

} // namespace testsupport
