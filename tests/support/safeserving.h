// The safe-serving checks every link shares: a read-only drive and a confined drive,
// tried through a requester against a served tree and a watched tree beside it.
#pragma once
#include "peer/requester.h"

#include <filesystem>
#include <functional>
#include <string>

namespace testsupport {

// The status message after the last request, read through channel 15 (opened without a
// command, which leaves the status as it is): "00, OK,000,000,000,000" or "error: ...".
std::string laststatus(peer::requester &r);

// The two trees of a safe-serving test (neither may hold the server's log):
struct servedtrees {
    // the served directory, with game.prg, data,seq, a directory sub holding inner.prg,
    // an empty directory empty, a directory swap holding deep.prg, and symbolic links
    // that lead outside: toroot to the host's root, leak,prg to outside/secret.prg,
    // away to outside/private and disk.d64 to outside/blank.d64
    std::filesystem::path served;
    // a tree the drive must never reach, holding secret.prg, a directory private with
    // deep.prg and an empty directory void, an empty directory gone, and blank.d64
    std::filesystem::path outside;
    void make() const;
    // Both trees removed and made again, with nothing else left in their parent.
    void remake() const;
    // Both trees as one text (treesnapshot), to tell whether anything changed.
    std::string snapshot() const;
};

// With the server serving trees.served read-only, from its top: every change is refused
// with 26 and leaves both trees as they were; loads, listings and changes of directory
// work as usual.
void readonlychecks(peer::requester &r, const servedtrees &trees);

// Every way out of the served directory the drive knows: paths from the host's root,
// "CD//", "CD_" and "CD:.." at the top, links to the root and to a file and a directory
// outside and to a disk image outside, a directory swapped for such a link between a listing and
// the open, "@:" onto a link that leads outside, MD, RD and S through links, names holding "/" or
// "\", and paths of 250 bytes. Before each case both trees are made afresh and fresh() gives a
// requester on a server that starts at the top of trees.served. Confined, each case is
// refused as a missing file (62) or directory (39), nothing outside is read or changed,
// and "//" and ".." stay at the top; not confined, each reaches outside as it always did.
void escapechecks(const std::function<peer::requester &()> &fresh, const servedtrees &trees,
                  bool confined);

} // namespace testsupport
