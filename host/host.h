// The host system as every layer above uses it: files and directories, an entry's status,
// local time, the clock, sleeping, the handle that wakes a waiting link, and the few
// process calls the frame needs. host.cpp implements what reads the same on every
// platform, one file per platform the rest (host-posix.cpp, host-win32.cpp). This is the
// lowest layer; each layer uses only those below it. Above it, only the platform files
// behind small seams (`-posix.cpp`, `-win32.cpp`), the UDP sockets' shared calls and the
// links that are POSIX by nature include platform headers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

// The host's directory separator, which is also its root marker: a host path is empty
// (the current directory), or the separator alone (the root), followed by directory names
// each ended by the separator.
extern const char HOSTSEPARATOR;

// Files. Every call that fails leaves the host's reason in errno.
// Opens path for reading. With a buffer, the stream reads through it (size bytes, which
// must outlive the stream) in place of a buffer of its own.
FILE *hostopenread(const char *path, char *buffer = nullptr, size_t size = 0);
// Reads from the file of a stream opened by hostopenread, past the stream's buffer (which
// must not have been read through): up to size bytes into data, and once those are all in,
// up to moresize more into more, so that one call can fill a caller's block and look one
// byte beyond it. Returns the bytes read in all, 0 at the end of the file, -1 with errno.
long hostreadpast(FILE *stream, void *data, size_t size, void *more, size_t moresize);
// Opens an existing file for reading and writing in place (a disk image), without a
// buffer: each fwrite is one write to the host file.
FILE *hostopenupdate(const char *path);
// Creates path for writing with permission for its owner only: exclusively (failing when
// the entry exists), or replacing what is there when overwrite is set. The stream has no
// buffer: each fwrite is one write to the host file, so once it returns the bytes are in
// the file or the host has refused them (errno says why), and closing it writes nothing.
FILE *hostcreate(const char *path, int overwrite);
// An anonymous file for data the server makes for itself (an archive's entry unpacked to be
// read as a disk image): open for reading and writing, named nowhere the drive sees, never
// below the served directory, and gone once closed. nullptr with errno.
FILE *hostscratchfile();
// A directory held for saves: the files a save makes are named in it, whatever the working
// directory becomes meanwhile (POSIX holds a descriptor of it, Windows its full path).
// A save writes under a name of its own beside the file it becomes and turns into that file
// by one rename, so the file is there whole in one version or the other.
enum { HOSTPLACE_PATHSIZE = 1300 };
struct hostplace {
    int fd = -1;                     // POSIX
    char path[HOSTPLACE_PATHSIZE]{}; // Windows: ends with the separator
};
// Opens the directory dirpath ("" the current one) as place; 0, or -1 with errno.
int hostplaceopen(hostplace &place, const char *dirpath);
void hostplaceclose(hostplace &place);
// 1 when dirpath names the directory place holds.
int hostplaceis(const hostplace &place, const char *dirpath);
// Creates the file name (one component) in place for writing, as hostcreate does; a
// symbolic link of that name is never followed.
FILE *hostplacecreate(const hostplace &place, const char *name, int overwrite);
// Renames from to to in place, replacing to when replace is set and otherwise failing
// with EEXIST when to is there; what the rename did is written through to the disk.
int hostplacerename(const hostplace &place, const char *from, const char *to, int replace);
int hostplaceunlink(const hostplace &place, const char *name);
// 1 when path itself is a symbolic link (or on Windows another reparse point), else 0.
int hostislink(const char *path);
// Writes the data of a stream's file through to the disk; 0, or -1 with errno.
int hostsync(FILE *stream);
// Cuts the file of stream to size bytes; 0, or -1 with errno.
int hosttruncate(FILE *stream, uint64_t size);
// Gives the file of to the permission bits of the file of from; 0, or -1 with errno.
int hostcopymode(FILE *to, FILE *from);
// Each returns 0 on success, -1 on failure.
int hostmkdir(const char *path);
int hostrmdir(const char *path);
int hostunlink(const char *path);
int hostchdir(const char *path);
// The working directory as the host names it into out (size bytes); 0, or -1 with errno.
int hostgetcwd(char *out, size_t size);

// Confinement: the served directory as the whole drive. From hostconfine(dir) on, every
// file and directory call above takes its path below dir, which becomes the working
// directory: the root marker is dir, ".." at dir stays at dir, and a path or a symbolic
// link that leads outside is refused as a missing entry (ENOENT). On Linux the kernel
// resolves each path beneath a handle of dir (openat2 with RESOLVE_BENEATH); where it
// cannot, and with walk set (for tests), this layer walks the path component by
// component through handles itself, reading every symbolic link on the way; on Windows
// the final path of each opened handle is checked. nullptr ends the confinement. 1, or 0
// with errno when dir does not open.
int hostconfine(const char *dir, int walk = 0);
// How many calls that change the tree (creating, making and removing) have been carried
// out, confined or not.
unsigned long hostchanges();

// Giving up root once the port is open. hostisroot: 1 when the process runs with the
// system's full rights (the effective user 0 on POSIX; never on Windows). hostbecomeuser:
// when it does, becomes the user named (a login name, or a user id in decimal), or without
// a name the user of SUDO_UID (with the group of SUDO_GID when that is a group of the
// system, otherwise the user's own), for good: groups, group and user, real, effective and
// saved. What it holds open stays (sockets, devices, I/O port permissions). The result
// says which; root named as the user stays root. With HOSTUSER_BECAME, why holds a note
// for the user ("" when none): a SUDO_GID that was not taken.
enum {
    HOSTUSER_ROOTLESS = 0, // not root: nothing changed
    HOSTUSER_BECAME = 1,   // now the user
    HOSTUSER_STAYED = 2,   // root, and no user was named or given by sudo, or root was
    HOSTUSER_FAILED = 3,   // the reason is in why (size bytes)
};
int hostisroot();
int hostbecomeuser(const char *name, char *why, size_t size);
// 1 when hostbecomeuser(name) would try to become a user: root, with a name or SUDO_UID.
int hostwillbecomeuser(const char *name);

// Directory reading, entry by entry in the order the host lists them. The name returned
// by hostreaddir stays valid until the next call on the same directory. With kind, it
// also gives the entry's kind as the directory itself tells it, without a status call and
// without following a symbolic link (HOSTKIND_FILE, HOSTKIND_DIR, HOSTKIND_LINK or
// HOSTKIND_OTHER), or HOSTKIND_UNKNOWN where the directory does not tell.
struct hostdir;
hostdir *hostopendir(const char *path);
const char *hostreaddir(hostdir *dir, int *kind = nullptr);
int hostclosedir(hostdir *dir); // 0, or -1 with errno

// What the drive needs of an entry's status (following symbolic links).
enum {
    HOSTKIND_UNKNOWN = -1,
    HOSTKIND_OTHER = 0,
    HOSTKIND_FILE = 1,
    HOSTKIND_DIR = 2,
    HOSTKIND_LINK = 3
};
enum { HOSTPERM_READ = 4, HOSTPERM_WRITE = 2, HOSTPERM_EXEC = 1 }; // the owner's rights
struct hoststatus {
    int kind;
    int perms;
    uint64_t size;
    int64_t mtime; // seconds since the epoch
};
int hoststat(const char *path, hoststatus &status); // 0, or -1 with errno

// Local calendar time of t. 1 on success; 0 when the host cannot convert it.
struct hostcalendar {
    int year;  // e.g. 2026
    int month; // 1..12
    int day, hour, minute, second;
};
int hostlocaltime(int64_t t, hostcalendar &out);

// The wall clock in seconds and microseconds, as the throughput lines measure it.
struct hostclockreading {
    int64_t seconds;
    int64_t micros;
};
void hostclock(hostclockreading &now);

// A clock that only moves forward, in nanoseconds from a point of its own, for deadlines.
int64_t hostmonotonicns();

// Sleeps for the given microseconds.
void hostsleepus(unsigned micros);

// A wake handle: once raised it stays raised, and a link that blocks in the system waits
// for its native handle beside its own port or socket.
#ifdef _WIN32
typedef void *hostwaithandle;
#else
typedef int hostwaithandle;
#endif
// The value of a wait handle that names nothing.
extern const hostwaithandle HOSTWAIT_NONE;
// Makes the process's one wake handle; safe to call more than once. Raising it is safe
// from any thread.
void hostwakeraise();
hostwaithandle hostwakehandle();

// For the last moments of a process whose worker may hang holding a stream: flushes
// stream, or writes text to it and flushes it, only when no other thread holds it now, and
// then keeps it locked so that nothing follows. 1 when done.
int hosttryflush(FILE *stream);
int hosttryputs(const char *text, FILE *stream);
// A start-up message, byte for byte: on Windows a message box without an owner window,
// with the caption (nullptr: the system's default caption), one OK button and, when
// erroricon is set, the error icon; elsewhere the text, on standard error when toerror is
// set and on standard output otherwise, ended by a line end when it has none of its own.
void hostmessage(const char *text, const char *caption, int erroricon, int toerror);

// Ends the process at once with status, without exit handlers.
[[noreturn]] void hostexitnow(int status);

// Looks up the first IPv4 address of name, a dotted address or a host name, into address
// (network byte order); 1 when found, 0 (address untouched) when not. The one look-up of
// the server and the C64 stand-in.
int hostipv4(const char *name, uint32_t &address);
