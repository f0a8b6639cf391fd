// The command line: the options every program takes, those of a link's profile, and their
// texts.
#pragma once
#include "link/link.h"

// Parses the command line for the common options and those of link into their settings.
// Returns argc once every argument is consumed; shows the help, usage or version text, or
// the unknown-option or missing-value report, and exits with status 1 otherwise. Copies
// of text values ("-l", "-d") replace (and free) earlier copies.
int testarg(const linkprofile &link, int argc, char **argv);

// Frees the copied texts of the common options and of link's, and gives their settings
// their initial values. Not after givedefaulttexts, which leaves constant texts there.
void resetarguments(const linkprofile &link);

// Gives each text option the command line left without one its default text (-l
// "tamarind.log", the serial link's -d "COM1"), a constant the record holds from then on.
void givedefaulttexts(const linkprofile &link);

// Whether link takes the C64's address (an option of LINKVALUE_ADDRESS), of which start-up
// warns when it is missing or does not resolve.
bool takesaddress(const linkprofile &link);

// The first name that two options of the command line share, among the text options
// (help, usage, version), the common options and link's; nullptr when every name is its
// own. The parser takes the first option of a name, so a later one of it is never reached.
const char *sharedoptionname(const linkprofile &link);

// What -i did, for the start-up warnings: whether it was given, and its last value that
// did not resolve (null when every one did). Written by testarg only.
extern int addressgiven;
extern const char *unresolvedaddress;

// The version text of link: "tamarind", the version and the profile's suffix.
const char *versiontext(const linkprofile &link);
