// Support shared by the test trees: temporary directories, whole-file reads and writes,
// counting text, programs run as child processes, and mounted file systems.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace testsupport {

// How long a test waits for what must happen (a start, a log line, a reply, a window, the
// end of a process) before it counts as never coming: a guard against hangs, never a
// measure, so it leaves room for a loaded machine, two processors and the sanitizers.
constexpr std::chrono::seconds WAITLIMIT{120};
// The same in milliseconds, for the calls that take a count of them.
constexpr int WAITLIMITMS = (int)std::chrono::milliseconds(WAITLIMIT).count();

// A fresh directory prefix-XXXXXX under the system temporary directory, removed with
// everything in it at the end. Its path is canonical.
class tempdir {
  public:
    explicit tempdir(const std::string &prefix = "tamarind");
    ~tempdir();
    tempdir(const tempdir &) = delete;
    tempdir &operator=(const tempdir &) = delete;
    std::filesystem::path path;
};

// The whole content of a file; empty when there is none.
std::string readfile(const std::filesystem::path &file);
// Creates or replaces a file with exactly these bytes.
void writefile(const std::filesystem::path &file, std::string_view bytes);
void writefile(const std::filesystem::path &file, const std::vector<uint8_t> &bytes);
// count bytes of a pattern that repeats only every 64 KiB, for data whose order shows.
std::vector<uint8_t> pattern(size_t count);
// True when text begins with the first count bytes of data; a failed check shows no bytes.
bool beginswith(const std::string &text, const std::vector<uint8_t> &data, size_t count);
// How often what occurs in text, each occurrence counted from the end of the one before.
int occurrences(const std::string &text, const std::string &what);

// Everything below dir as one text, for telling whether a tree changed: each entry's
// relative path and kind, a file's size, bytes, permission bits and owner, a link's
// target (links are not followed).
std::string treesnapshot(const std::filesystem::path &dir);

// True in a cross build's tests, which run under user-mode emulation (as do the programs
// they start: child below puts the emulator before them).
bool underemulation();

// True when this system starts program (one of the build's) by itself, without the
// emulator before it: always for a native build, under emulation only where the kernel
// has a handler for the emulated processor (binfmt).
bool runsdirectly(const std::string &program);

// What a child runs and how. Its standard streams are the test's unless a pipe or a file
// is asked for; no other descriptor of the test reaches it.
struct childsetup {
    std::string program;           // a path, or a name looked up in PATH
    std::vector<std::string> args; // after the program's name
    std::filesystem::path dir;     // working directory; the test's when empty
    bool inpipe = false;           // standard input from a pipe the test writes to
    bool outpipe = false;          // standard output into a pipe the test reads
    std::filesystem::path outfile; // standard output into this file (when no pipe)
    std::filesystem::path errfile; // standard error into this file
    // Environment changes: a name with a value is set, a name without one is removed.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    bool ownsession = false; // a session of its own, so no controlling terminal
};

// A program run as a child process; killed at the end if it still runs.
class child {
  public:
    child() = default;
    explicit child(const childsetup &setup) { start(setup); }
    ~child();
    child(const child &) = delete;
    child &operator=(const child &) = delete;

    // Starts the program; a child of this object that still runs is killed first.
    void start(const childsetup &setup);
    // Its process id while it has not been waited for, else -1.
    pid_t pid() const { return id; }
    // True while it runs; once it has ended its status is kept for wait().
    bool running();
    // Sends sig when it has not been waited for.
    void signal(int sig);
    // Waits (at most WAITLIMIT) for the end: the exit status, 128 + the signal that ended
    // it, or -1 when it did not end in time (it is killed then) or never started.
    int wait();
    // The test's ends of the pipes (-1 without them).
    int input() const { return in; }
    int output() const { return out; }

  private:
    void end();
    pid_t id = -1;
    int status = -1;
    int in = -1, out = -1;
};

// A file system mounted at a directory (made when missing) for the life of the object:
// a tmpfs of the given size, or a read-only view of source. Mounting needs root: mounted
// is false, with a plain reason in why, for any other user or when the mount is refused.
struct mountpoint {
    mountpoint(const std::filesystem::path &where, const std::string &tmpfssize,
               const std::filesystem::path &source = {});
    ~mountpoint();
    mountpoint(const mountpoint &) = delete;
    mountpoint &operator=(const mountpoint &) = delete;
    std::filesystem::path at;
    bool mounted = false;
    std::string why;
};

} // namespace testsupport
