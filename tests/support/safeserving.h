// The safe-serving checks every link shares: a read-only drive and a confined drive,
// tried through a requester against a served tree and a watched tree beside it.
#pragma once
#include "peer/requester.h"

#include <filesystem>
#include <string>

namespace testsupport {

// The status message after the last request, read through channel 15 (opened without a
// command, which leaves the status as it is): "00, OK,000,000,000,000" or "error: ...".
std::string laststatus(peer::requester &r);

// The two trees of a safe-serving test (neither may hold the server's log):
struct servedtrees {
    // the served directory, with game.prg, data,seq, a directory sub holding inner.prg
    // and an empty directory empty
    std::filesystem::path served;
    // a tree the drive must never reach, holding secret.prg, a directory private with
    // deep.prg, and an empty directory gone
    std::filesystem::path outside;
    void make() const;
    // Both trees as one text (treesnapshot), to tell whether anything changed.
    std::string snapshot() const;
};

// With the server serving trees.served read-only, from its top: every change is refused
// with 26 and leaves both trees as they were; loads, listings and changes of directory
// work as usual.
void readonlychecks(peer::requester &r, const servedtrees &trees);

} // namespace testsupport
