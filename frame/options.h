// The command line: the option sets of the four link kinds and their texts.
#pragma once

// Parses the command line for the option set of kind (a linkkinds value) into
// arguments. Returns argc once every argument is consumed; shows the help, usage or
// version text, or the unknown-option or missing-value report, and exits with status 1
// otherwise. Copies of "-l" and "-d" values replace (and free) earlier copies.
int testargkind(int kind, int argc, char **argv);
// The same for the link this program is built with.
int testarg(int argc, char **argv);

// Frees the copied texts and sets the defaults (the network number keeps its value).
// Before testarg only: afterwards the record may hold constant default texts.
void resetarguments();

// The version text of kind.
const char *versiontext(int kind);
