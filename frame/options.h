// The command line: the options of a link's profile and their texts.
#pragma once
#include "link/link.h"

// Parses the command line for the options of link into arguments. Returns argc once
// every argument is consumed; shows the help, usage or version text, or the
// unknown-option or missing-value report, and exits with status 1 otherwise. Copies of
// "-l" and "-d" values replace (and free) earlier copies.
int testarg(const linkprofile &link, int argc, char **argv);

// Frees the copied texts and sets the defaults (the network number keeps its value).
// Before testarg only: afterwards the record may hold constant default texts.
void resetarguments();

// What -i did, for the start-up warnings: whether it was given, and its last value that
// did not resolve (null when every one did). Written by testarg only.
extern int addressgiven;
extern const char *unresolvedaddress;

// The version text of link: "tamarind", the version and the profile's suffix.
const char *versiontext(const linkprofile &link);
