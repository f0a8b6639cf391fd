// File-name argument parsing, wildcards and the host-name rule.
#pragma once
#include <cstddef>
#include <cstdint>

enum { NAME_MAX16 = 16, TYPE_MAX3 = 3 };

// Splits a PETSCII file-name argument into name (>= 17 bytes), type (>= 4 bytes, type
// letters expanded) and the extra byte after the type field. name may be text itself:
// the parser never writes ahead of the byte it reads.
void convertfilename(const char *text, char separator, uint8_t *state, char *name, char *type,
                     char *extra);

// The length of a name as a disk keeps it in 16 bytes: up to a zero byte, and without the
// shifted spaces that pad it at its end (those inside it stay part of it).
int disknamelength(const uint8_t *name);

// A type filter (of a listing or a scratch) as the drive takes one: besides the letters a
// name's type has, R stands for REL and D for DEL, so every type the drive lists can be
// picked by its first letter.
void expandfilter(char *type);

// 1 when pattern ("*", "?") matches the whole of name, else 0. Byte for byte, no folding.
// Takes time in the length of name times the length of pattern, whatever the stars.
int matchname(const char *name, const char *pattern);

// The host-name rule: a host name for a C64 name, with ",type" appended for a file
// (type non-null) unless relaxfiletypes is set and the type is PRG. Writes at most
// outsize bytes including the terminator; returns 0 (and writes "") when it would not fit.
int hostname(const char *c64name, const char *type, char *out, size_t outsize);
