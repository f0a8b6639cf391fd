// Starting, waiting for and stopping the real tamarind-udp; temporary directories.
#include "tests/udp/harness.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace udptest {

namespace fs = std::filesystem;
using clock = std::chrono::steady_clock;
// Bounds both the wait for a process to end in finish() and the wait for the log in the server
// constructor.
constexpr auto DEADLINE = std::chrono::seconds(10);

tempdir::tempdir() {
    // mkdtemp writes the chosen name over the X's, so it needs a writable string of our own.
    std::string pattern = (fs::temp_directory_path() / "tamarind-udp-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path = fs::canonical(pattern);
}

tempdir::~tempdir() {
    // Passing an error code keeps remove_all from throwing out of the destructor; a directory that
    // cannot be removed is left behind silently.
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

// A file that cannot be opened gives "", the same as an empty one.
std::string readfile(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writefile(const fs::path &file, const std::string &bytes) {
    std::ofstream out(file, std::ios::binary);
    out << bytes;
}

// Binds the network's UDP port on all local addresses and returns the socket; the port stays taken
// until the caller closes it. -1 when the port is in use or no socket can be made.
int holdport(int network) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(peer::udpport((uint8_t)network));
    if (fd >= 0 && bind(fd, (const sockaddr *)&a, sizeof a) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
}

// True only for the moment of the call: the port is released again before returning, so another
// process may still take it first.
bool portfree(int network) {
    int fd = holdport(network);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// Forks and runs program in dir; its standard output and error go to the two files.
static pid_t spawn(const std::string &program, const std::vector<std::string> &args,
                   const fs::path &dir, const fs::path &out, const fs::path &err) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    std::vector<char *> argv{const_cast<char *>(program.c_str())};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    // Both files are opened before chdir, so relative names for them resolve against the parent's
    // directory, while a relative program path resolves against dir.
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // _exit, not exit: the child holds copies of the parent's stdio buffers and exit handlers,
    // which must not run twice.
    if (o < 0 || e < 0 || chdir(dir.c_str()) != 0) _exit(127);
    dup2(o, 1);
    dup2(e, 2);
    execv(program.c_str(), argv.data());
    _exit(127);
}

static int decode(int wstatus) {
    // An exit with 2 gives 2; an end by SIGTERM (15) gives 143, as a shell reports it.
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

// Waits for pid to end within the deadline; kills it when it does not (-1).
static int finish(pid_t pid) {
    auto until = clock::now() + DEADLINE;
    int wstatus = 0;
    while (waitpid(pid, &wstatus, WNOHANG) == 0) {
        if (clock::now() > until) {
            kill(pid, SIGKILL);
            // The second waitpid reaps the killed child, which would otherwise stay a zombie.
            waitpid(pid, &wstatus, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return decode(wstatus);
}

// Files of the harness's own live beside the served directory, never inside it.
static fs::path sidefile(const fs::path &dir, const char *what) {
    // For a dir of /tmp/a and ".out" this gives /tmp/a.out, so a test that lists the served
    // directory does not find it there.
    return dir.parent_path() / (dir.filename().string() + what);
}

runresult runserver(const fs::path &dir, const std::vector<std::string> &args) {
    fs::path out = sidefile(dir, ".out"), err = sidefile(dir, ".err");
    runresult r;
    // Meant for runs that end by themselves, such as refused arguments; one that keeps serving is
    // killed at the deadline and gives -1.
    r.status = finish(spawn(TAMARIND_UDP, args, dir, out, err));
    r.errors = readfile(err);
    fs::remove(out);
    fs::remove(err);
    return r;
}

toolresult runtool(const std::string &program, const std::vector<std::string> &args,
                   const fs::path &dir) {
    // The suffixes differ from those of the server runs, so a tool started in a served directory
    // does not truncate the server's files.
    fs::path out = sidefile(dir, ".tool-out"), err = sidefile(dir, ".tool-err");
    toolresult r;
    r.status = finish(spawn(program, args, dir, out, err));
    r.out = readfile(out);
    r.errors = readfile(err);
    fs::remove(out);
    fs::remove(err);
    return r;
}

server::server(const fs::path &served, int base, std::vector<std::string> args, bool answers)
    : dir(served) {
    fs::path out = sidefile(dir, ".out"), err = sidefile(dir, ".err");
    fs::path logfile = dir / "tamarind.log";
    // Tries up to four network numbers, so a base of 48 covers 48 to 51. Numbers whose port is
    // taken are skipped, and the loop ends as soon as pid is set.
    for (int n = base; n < base + 4 && pid < 0; n++) {
        if (!portfree(n)) continue;
        std::vector<std::string> all = args;
        all.insert(all.end(), {"-N", std::to_string(n)});
        std::error_code ignored;
        // The log's existence is the sign of readiness below, so one left by an earlier server in
        // the same directory has to go first.
        fs::remove(logfile, ignored);
        pid_t child = spawn(TAMARIND_UDP, all, dir, out, err);
        // The log is created only once the port is bound; a port taken by someone else
        // meanwhile ends the child with "Cannot bind" instead.
        auto until = clock::now() + DEADLINE;
        int wstatus = 0;
        bool ended = false;
        // waitpid comes first in the condition, so ended is up to date on each pass, and a child
        // that has ended is already reaped here.
        while (!(ended = waitpid(child, &wstatus, WNOHANG) == child) && !fs::exists(logfile) &&
               clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // A child that wrote its log and then ended does not count as started; the next number is
        // tried.
        if (!ended && fs::exists(logfile)) {
            pid = child;
            number = n;
        } else if (!ended) {
            kill(child, SIGKILL);
            waitpid(child, &wstatus, 0);
        }
    }
    // The running server keeps its open descriptors, so removing the names does not disturb it.
    // The error file goes only after the failure message has read it; it holds the last attempt's
    // output alone, as each spawn truncates it.
    fs::remove(out);
    if (pid < 0) {
        std::string errors = readfile(err);
        fs::remove(err);
        throw std::runtime_error("tamarind-udp did not start: " + errors);
    }
    fs::remove(err);
    // The log shows that the port is bound; opening channel 15 shows that requests are answered
    // too.
    if (answers) {
        auto r = requester();
        uint8_t reply = 0;
        if (r.open(15, "", reply) != peer::outcome::ok)
            throw std::runtime_error("tamarind-udp does not answer");
    }
}

server::~server() {
    // After stop() pid is -1, so a process already reaped is not signalled again.
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

peer::datagramrequester server::requester(const std::string &local, int timeoutms,
                                          int tries) const {
    return peer::datagramrequester("127.0.0.1", (uint8_t)number, local, timeoutms, tries);
}

// Asks the server to end in its own way and returns its decoded status, or -1 when it had to be
// killed. The server must still be running, so call this once per object.
int server::stop() {
    kill(pid, SIGTERM);
    int status = finish(pid);
    pid = -1;
    return status;
}

std::string server::log() const {
    return readfile(dir / "tamarind.log");
}

// Each piece is searched for from the end of the one before, so repeated pieces need separate
// occurrences: "abab" holds {"ab", "ab"} at 0 and 2, but a third "ab" is reported in missing. On
// success missing is left untouched.
bool inorder(const std::string &text, const std::vector<std::string> &pieces,
             std::string &missing) {
    size_t at = 0;
    for (const std::string &piece : pieces) {
        size_t found = text.find(piece, at);
        if (found == std::string::npos) {
            missing = piece;
            return false;
        }
        at = found + piece.size();
    }
    return true;
}

} // namespace udptest
