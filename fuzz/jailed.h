// Forced into the server sources that call the host when they are built for fuzzing: their
// file-system calls go through the scratch-tree jail.
#pragma once
#include "fuzz/jail.h"

// Function-like, so "struct stat" and the jail's own declarations and the declarations above are
// left alone.
#define open(...) jail_open(__VA_ARGS__)
#define fopen(path, mode) jail_fopen(path, mode)
#define opendir(path) jail_opendir(path)
#define stat(path, status) jail_stat(path, status)
#define lstat(path, status) jail_lstat(path, status)
#define chdir(path) jail_chdir(path)
#define mkdir(path, mode) jail_mkdir(path, mode)
#define rmdir(path) jail_rmdir(path)
#define unlink(path) jail_unlink(path)
#define rename(from, to) jail_rename(from, to)
