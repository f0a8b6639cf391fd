// Confines the file-system calls of the server code built into a fuzz target to one
// scratch tree. jailed.h, forced into the sources that call the host, turns the calls
// named below into the jail's, which refuse (EACCES) every path that leaves the tree and
// pass the rest on unchanged. The drive may walk anywhere in the host tree
// ("//" is the host's root, ".." climbs), so a fuzzer without the jail could scratch any
// file the machine lets it.
#pragma once
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

// Sets the tree (an absolute path without symbolic links, "." and ".." in it) and moves
// into it; nullptr lifts the jail. No symbolic link may exist inside the tree: paths are
// judged by their text, which then is the path the host resolves.
void jailset(const char *root);
// How many calls the jail refused since the last jailset.
unsigned long jailrefused();
// How many calls that may change the tree it let through, ever (a tree that has seen none
// since a count is the same tree).
unsigned long jailchanges();

int jail_open(const char *path, int flags, ...);
FILE *jail_fopen(const char *path, const char *mode);
DIR *jail_opendir(const char *path);
int jail_stat(const char *path, struct stat *status);
int jail_lstat(const char *path, struct stat *status);
int jail_chdir(const char *path);
int jail_mkdir(const char *path, mode_t mode);
int jail_rmdir(const char *path);
int jail_unlink(const char *path);
int jail_rename(const char *from, const char *to);
