// The confined drive's paths as text, the same on every platform (inside the host layer
// only): a path the drive names, folded against the current directory below the top.
#pragma once
#include <cstddef>

// Room for any folded path of the confined drive.
enum { CONFINE_PATHMAX = 4096 };

enum {
    FOLD_CLAMP = 0,  // ".." at the top stays there, as the drive's own "CD_" does
    FOLD_REFUSE = 1, // ".." at the top leads outside: the fold fails (errno ENOENT)
};

// Folds path into out: relative to base (a folded path) or, when it begins with a
// separator, to the top. The result names the components below the top joined by sep
// ("" is the top itself), with "." dropped and ".." taking one back. separators lists the
// bytes that separate components. 1 on success; 0 with errno ENAMETOOLONG when it does
// not fit outsize bytes, or as mode says.
int confinefold(const char *base, const char *path, const char *separators, char sep, int mode,
                char *out, size_t outsize);

// Splits a folded path into its parent (written to parent) and its last component
// (pointed into path); 0 (errno EBUSY) for the top itself, which has no parent.
int confinesplit(const char *path, char sep, char *parent, size_t parentsize, const char **last);
