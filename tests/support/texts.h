// What the programs say, for the tests to expect: built from the same version and bug
// report address as the programs, so that a new version changes no test. All of them are
// constants, ready before any test's own.
#pragma once
#include "runtime/version.h"

#include <string>

namespace testtexts {

// The version text that -V shows and the log begins with ("tamarind " and the version);
// the USB program's adds "u".
inline constexpr char VERSION[] = "tamarind " TAMARIND_VERSION;
inline constexpr char VERSION_USB[] = "tamarind " TAMARIND_VERSION "u";
// The drive status after start-up, without its carriage return.
inline constexpr char IDENTIFY[] = "73, TAMARIN " TAMARIND_VERSION " FERLIN,000,000,000,000";
// The status window's caption.
inline constexpr char CAPTION[] = "Ferlin tamarin " TAMARIND_VERSION;

// The help texts of the three option sets: the parallel and USB programs', the serial
// program's and the network program's.
extern const char HELP_PORT[], HELP_SERIAL[], HELP_NETWORK[];
// Their usage texts.
extern const char USAGE_PORT[], USAGE_SERIAL[], USAGE_NETWORK[];
// The hint after an unknown option or a missing value, and the two texts on standard error
// that end with it.
extern const char HINT[], UNKNOWN[], MISSING[];

// The status window's line of the served path: a path longer than 48 bytes keeps its
// first 14 and its last 31, "..." between them (the ASCII paths of the tests).
std::string windowserving(const std::string &path);

// The note a program started as root with no user to become gives on standard error.
inline constexpr char ROOTNOTE[] = "tamarind: serving as root; --user NAME, or a start through "
                                   "sudo, serves as that user once the port is open\n";
// What a program wrote on standard error without that note: the suite also runs as root,
// where every program started as the tests start them gives it.
std::string withoutrootnote(const std::string &errors);

} // namespace testtexts
