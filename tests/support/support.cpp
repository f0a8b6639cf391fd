// Temporary directories, file helpers and the child-process runner of the test trees.
#include "tests/support/support.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Gives the tests temporary directories, whole-file helpers, a text snapshot of a tree, child
// processes and mounts. A child is forked in start() with its arguments, environment and
// descriptors prepared beforehand; running() reaps it without blocking and keeps its status,
// wait() polls running() up to a limit, and end() kills what is left. These share id, which is
// above 0 only while the process has not been waited for, so a signal cannot hit a process id that
// was used again.
extern char **environ;

namespace testsupport {

namespace fs = std::filesystem;

tempdir::tempdir(const std::string &prefix) {
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path = fs::canonical(pattern);
}

tempdir::~tempdir() {
    // With an error code remove_all reports a failure instead of throwing, which in a destructor
    // would end the test program.
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

std::string readfile(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writefile(const fs::path &file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), (std::streamsize)bytes.size());
}

void writefile(const fs::path &file, const std::vector<uint8_t> &bytes) {
    writefile(file, std::string_view((const char *)bytes.data(), bytes.size()));
}

std::vector<uint8_t> pattern(size_t count) {
    std::vector<uint8_t> bytes(count);
    // The i / 256 term shifts each run of 256 bytes by one, so swapped runs show: byte 0 is 0 and
    // byte 1 is 7, but byte 256 is 1 (1792 + 1 = 1793, modulo 256).
    for (size_t i = 0; i < count; i++) bytes[i] = (uint8_t)(i * 7 + i / 256);
    return bytes;
}

bool beginswith(const std::string &text, const std::vector<uint8_t> &data, size_t count) {
    return text.size() >= count && count <= data.size() &&
           std::equal(data.begin(), data.begin() + (long)count, text.begin(),
                      [](uint8_t a, char b) { return a == (uint8_t)b; });
}

// what must not be empty: find would match it at the same place again and the loop would not end.
int occurrences(const std::string &text, const std::string &what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + what.size()))
        n++;
    return n;
}

std::string treesnapshot(const fs::path &dir) {
    std::vector<std::string> lines;
    std::error_code failed;
    for (auto it = fs::recursive_directory_iterator(dir, failed);
         !failed && it != fs::recursive_directory_iterator(); it.increment(failed)) {
        const fs::path &p = it->path();
        struct stat st;
        if (lstat(p.c_str(), &st) != 0) continue;
        std::ostringstream line;
        line << fs::relative(p, dir).string() << " " << std::oct << (st.st_mode & 07777) << std::dec
             << " " << st.st_uid << ":" << st.st_gid;
        if (S_ISLNK(st.st_mode))
            line << " link " << fs::read_symlink(p, failed).string();
        else if (S_ISDIR(st.st_mode))
            line << " dir";
        else
            line << " file " << st.st_size << " " << std::hash<std::string>{}(readfile(p));
        lines.push_back(line.str());
    }
    // A directory walk has no specified order, so the lines are sorted to let two snapshots of an
    // unchanged tree compare equal.
    std::sort(lines.begin(), lines.end());
    std::string all;
    for (const std::string &l : lines) all += l + "\n";
    return all;
}

static int openfor(const fs::path &file) {
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot create " + file.string());
    return fd;
}

// The processor an ELF program is for (its class, byte order and machine), or "" for a
// file that is no ELF program.
static std::string elfmachine(const std::string &program) {
    // Just long enough for the fields compared: class and byte order are bytes 4 and 5 of an ELF
    // header, the machine bytes 18 and 19.
    char header[20];
    int fd = open(program.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    ssize_t got = read(fd, header, sizeof header);
    close(fd);
    if (got != (ssize_t)sizeof header || memcmp(header, "\177ELF", 4) != 0) return "";
    return std::string(header + 4, 2) + std::string(header + 18, 2);
}

// A cross build's tests run under the emulator that CMake names (TEST_EMULATOR), and so do
// the programs they start that are built for the same processor: the emulator is put
// before such a program. Other programs (the system's tools) run as they are.
static bool emulated(const std::string &program) {
    // A name without a slash is looked up in PATH, so it is no path that elfmachine could open.
    if (!underemulation() || program.find('/') == std::string::npos) return false;
    static const std::string own = elfmachine("/proc/self/exe");
    // An empty result means unreadable or not ELF, and two of those would compare equal.
    return !own.empty() && elfmachine(program) == own;
}

bool underemulation() {
    return !std::string_view(TEST_EMULATOR).empty();
}

// Judges by the exit status: the forked child exits with 126 or 127 when execv fails, so a program
// that itself ends with one of these counts as not started. One that ends with another status or
// by a signal did start.
bool runsdirectly(const std::string &program) {
    pid_t id = fork();
    if (id == 0) {
        int null = open("/dev/null", O_RDWR);
        for (int fd : {0, 1, 2}) dup2(null, fd);
        char *argv[] = {const_cast<char *>(program.c_str()), const_cast<char *>("--version"),
                        nullptr};
        execv(argv[0], argv);
        _exit(errno == ENOEXEC ? 126 : 127);
    }
    if (id < 0) return false;
    int wstatus = 0;
    while (waitpid(id, &wstatus, 0) < 0 && errno == EINTR) {
    }
    return !(WIFEXITED(wstatus) && (WEXITSTATUS(wstatus) == 126 || WEXITSTATUS(wstatus) == 127));
}

void child::start(const childsetup &setup) {
    end();
    status = -1;
    // Everything the child needs is made here, so that between fork and exec it only
    // moves descriptors and changes its own state.
    static std::string emulator = TEST_EMULATOR;
    std::vector<char *> argv;
    if (emulated(setup.program)) argv.push_back(emulator.data());
    argv.push_back(const_cast<char *>(setup.program.c_str()));
    for (const std::string &a : setup.args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> settings;
    for (char **e = environ; *e; e++) {
        // A variable that setup.env names is left out here whether it has a value or not, and
        // those with a value are added below, so a new value replaces the old. The = must follow
        // the name directly: PATH does not drop PATH_INFO=x.
        bool changed = false;
        for (auto &[name, value] : setup.env)
            changed |= strncmp(*e, name.c_str(), name.size()) == 0 && (*e)[name.size()] == '=';
        if (!changed) settings.push_back(*e);
    }
    for (auto &[name, value] : setup.env)
        if (value) settings.push_back(name + "=" + *value);
    // Pointers are taken only once settings is complete, since a growing vector moves its strings.
    std::vector<char *> envp;
    for (std::string &s : settings) envp.push_back(s.data());
    envp.push_back(nullptr);

    int inpipe[2] = {-1, -1}, outpipe[2] = {-1, -1}, outfd = -1, errfd = -1;
    if (setup.inpipe && pipe2(inpipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (setup.outpipe && pipe2(outpipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (!setup.outpipe && !setup.outfile.empty()) outfd = openfor(setup.outfile);
    if (!setup.errfile.empty()) errfd = openfor(setup.errfile);

    id = fork();
    if (id == 0) {
        if (inpipe[0] >= 0) dup2(inpipe[0], 0);
        if (outpipe[1] >= 0) dup2(outpipe[1], 1);
        if (outfd >= 0) dup2(outfd, 1);
        if (errfd >= 0) dup2(errfd, 2);
        // Must follow the dup2 calls, whose sources it closes. Descriptors that the test opened
        // without close-on-exec would otherwise reach the program.
        close_range(3, ~0U, 0);
        if (setup.ownsession) setsid();
        // The output files were opened before this, so their relative paths count from the test's
        // directory, while a relative program path counts from setup.dir.
        if (!setup.dir.empty() && chdir(setup.dir.c_str()) != 0) _exit(127);
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // The child holds its own copies. If the test kept the write end of the output pipe, its reads
    // would never see the end of the file.
    for (int fd : {inpipe[0], outpipe[1], outfd, errfd})
        if (fd >= 0) close(fd);
    in = inpipe[1];
    out = outpipe[0];
    if (id < 0) {
        end();
        throw std::runtime_error("fork failed");
    }
}

bool child::running() {
    if (id < 0) return false;
    int wstatus = 0;
    pid_t r = waitpid(id, &wstatus, WNOHANG);
    if (r == 0 || (r < 0 && errno == EINTR)) return true;
    // A child ended by SIGKILL gives 128 + 9 = 137. When waitpid fails for a reason other than
    // EINTR, the child counts as ended and status stays as it was.
    if (r == id) status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    id = -1;
    return false;
}

void child::signal(int sig) {
    if (id > 0) kill(id, sig);
}

int child::wait() {
    auto until = std::chrono::steady_clock::now() + WAITLIMIT;
    while (running()) {
        if (std::chrono::steady_clock::now() > until) {
            kill(id, SIGKILL);
            waitpid(id, nullptr, 0);
            id = -1;
            return status = -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status;
}

// Kills a child that still runs and closes the pipes.
void child::end() {
    if (id > 0) {
        kill(id, SIGKILL);
        waitpid(id, nullptr, 0);
        id = -1;
    }
    for (int *fd : {&in, &out})
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
}

child::~child() {
    end();
}

mountpoint::mountpoint(const fs::path &where, const std::string &tmpfssize, const fs::path &source)
    : at(where) {
    fs::create_directories(at);
    if (geteuid() != 0) {
        why = "mounting a file system needs root";
        return;
    }
    int done = source.empty()
                   ? mount("tamarind-test", at.c_str(), "tmpfs", 0, ("size=" + tmpfssize).c_str())
                   : mount(source.c_str(), at.c_str(), nullptr, MS_BIND, nullptr);
    // A bind mount takes its own flags only when it is mounted again.
    if (done == 0 && !source.empty()) {
        done = mount(nullptr, at.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr);
        // The bind mount is still there and writable when the second call fails, and the
        // destructor would leave it, as mounted stays false.
        if (done != 0) umount2(at.c_str(), MNT_DETACH);
    }
    if (done != 0) {
        why = std::string("mount refused: ") + strerror(errno);
        return;
    }
    mounted = true;
}

mountpoint::~mountpoint() {
    // MNT_DETACH takes the mount out of the tree at once, even while a process still has files
    // open in it.
    if (mounted) umount2(at.c_str(), MNT_DETACH);
}

} // namespace testsupport
