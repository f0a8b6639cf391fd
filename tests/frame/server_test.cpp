// The frame's test server run as a process: start-up, the log, the request loop, the
// alarm, the stop in mid-request, the signals, and the status window under Xvfb.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#ifdef TEST_HAVE_X11
#include <X11/Xlib.h>
#endif

namespace {

using steady = std::chrono::steady_clock;
const auto DEADLINE = std::chrono::seconds(10);
const char VERSION[] = "tamarind 0.22\n";
const char HEADLESS[] = "tamarind: no display, running without a status window\n";

std::string readfile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string lastline(const std::string &text) {
    if (text.empty()) return "";
    size_t end = text.size() - (text.back() == '\n' ? 1 : 0);
    size_t start = text.rfind('\n', end ? end - 1 : 0);
    start = start == std::string::npos || end == 0 ? 0 : start + 1;
    return text.substr(start, end - start);
}

struct tempdir {
    std::string path;
    tempdir() {
        std::string tmpl = std::filesystem::temp_directory_path() / "tamarind-frame-XXXXXX";
        path = mkdtemp(tmpl.data());
    }
    ~tempdir() { std::filesystem::remove_all(path); }
    std::string file(const char *name) const { return path + "/" + name; }
};

// Waits for a child to end; its exit status, or -1 when it does not end in time.
int waitexit(pid_t pid) {
    auto deadline = steady::now() + DEADLINE;
    for (;;) {
        int st = 0;
        pid_t r = waitpid(pid, &st, WNOHANG);
        if (r == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        if (steady::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The test server in a temporary directory: its standard input carries the C64's bytes,
// its standard output tells each entry to the idle wait ('w') and each hold ('b').
struct server {
    tempdir dir;
    pid_t pid = -1;
    int in = -1, events = -1;
    std::string seen;

    void start(std::vector<std::string> args = {}, const char *display = nullptr) {
        int inpipe[2], outpipe[2];
        ASSERT_EQ(pipe(inpipe), 0);
        ASSERT_EQ(pipe(outpipe), 0);
        pid = fork();
        if (pid == 0) {
            if (chdir(dir.path.c_str()) != 0) _exit(120);
            int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(inpipe[0], 0);
            dup2(outpipe[1], 1);
            dup2(err, 2);
            close(inpipe[1]);
            close(outpipe[0]);
            if (display)
                setenv("DISPLAY", display, 1);
            else
                unsetenv("DISPLAY");
            std::vector<char *> argv{const_cast<char *>(TEST_SERVER)};
            for (auto &a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(TEST_SERVER, argv.data());
            _exit(127);
        }
        close(inpipe[0]);
        close(outpipe[1]);
        in = inpipe[1];
        events = outpipe[0];
    }
    void send(const std::vector<uint8_t> &bytes) {
        ASSERT_EQ(write(in, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    // Waits until the server has told `count` events of the kind.
    bool waitevents(char kind, size_t count) {
        auto deadline = steady::now() + DEADLINE;
        while (size_t(std::count(seen.begin(), seen.end(), kind)) < count) {
            if (steady::now() > deadline) return false;
            pollfd p{events, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char b[64];
            ssize_t n = read(events, b, sizeof b);
            if (n <= 0) return false;
            seen.append(b, n);
        }
        return true;
    }
    int stop(int sig) {
        kill(pid, sig);
        return finish();
    }
    int finish() {
        int status = waitexit(pid);
        pid = -1;
        close(in);
        close(events);
        return status;
    }
    std::string log(const char *name = "tamarind.log") const { return readfile(dir.file(name)); }
    std::string err() const { return readfile(dir.file("stderr.txt")); }
    ~server() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

TEST(Server, EndsCleanlyOnSigtermAndSigint) {
    for (int sig : {SIGTERM, SIGINT}) {
        server s;
        s.start();
        ASSERT_TRUE(s.waitevents('w', 1)) << "server never waited for a request";
        EXPECT_EQ(s.stop(sig), 0) << strsignal(sig);
        EXPECT_EQ(s.log(), std::string(VERSION) + "ready.\nTerminated.\n") << strsignal(sig);
        EXPECT_EQ(s.err(), HEADLESS);
    }
}

TEST(Server, DispatchesEveryCommandByteWithItsCrcmode) {
    server s;
    s.start();
    // 0x4F/0xCF read one argument byte, 0x57/0xD7 write one; the rest take none.
    s.send({0x00, 0x00, 0x00, 0x41, 0xFF, 0x4F, 0x01, 0xCF, 0x02, 0x52, 0xD2, 0x57, 'x', 0xD7, 'y',
            0x43, 0xC3, 0x00});
    ASSERT_TRUE(s.waitevents('w', 15));
    EXPECT_EQ(s.stop(SIGTERM), 0);
    EXPECT_EQ(s.log(), std::string(VERSION) + "ready.\n"
                                              "Unknown command 41\nafter\nready.\n"
                                              "Unknown command FF\nafter\nready.\n"
                                              "openfile 0\nargument 01\nafter\nready.\n"
                                              "openfile 1\nargument 02\nafter\nready.\n"
                                              "readfile 0\nafter\nready.\n"
                                              "readfile 1\nafter\nready.\n"
                                              "writefile 0\nafter\nready.\n"
                                              "writefile 1\nafter\nready.\n"
                                              "closefile 0\nafter\nready.\n"
                                              "closefile 1\nafter\nready.\n"
                                              "Terminated.\n");
    EXPECT_EQ(readfile(s.dir.file("written.dat")), "xy");
}

TEST(Server, StalledExchangeTimesOutOnceAndServingGoesOn) {
    server s;
    s.start();
    s.send({0x4F}); // the argument byte never comes
    ASSERT_TRUE(s.waitevents('w', 2)) << "the stalled request did not end";
    s.send({0x43});
    ASSERT_TRUE(s.waitevents('w', 3));
    EXPECT_EQ(s.stop(SIGTERM), 0);
    EXPECT_EQ(s.log(), std::string(VERSION) + "ready.\nopenfile 0\nTimeout.\nafter\nready.\n"
                                              "closefile 0\nafter\nready.\nTerminated.\n");
}

TEST(Server, StopInMidRequestKeepsWrittenData) {
    server s;
    s.start();
    s.send({0x57, 'A', 0x57, 'B'}); // the second write holds the worker
    ASSERT_TRUE(s.waitevents('b', 1));
    EXPECT_EQ(s.stop(SIGTERM), 0);
    EXPECT_EQ(lastline(s.log()), "Terminated.");
    EXPECT_EQ(s.log().find("Timeout."), std::string::npos);
    EXPECT_EQ(readfile(s.dir.file("written.dat")), "AB");
}

TEST(Server, LogIsCreatedFreshWhereTheOptionSays) {
    server s;
    std::ofstream(s.dir.file("tamarind.log")) << "an older log\nwith two lines\n";
    s.start();
    ASSERT_TRUE(s.waitevents('w', 1));
    EXPECT_EQ(s.stop(SIGTERM), 0);
    EXPECT_EQ(s.log(), std::string(VERSION) + "ready.\nTerminated.\n");

    server named;
    named.start({"-l", "first.log", "-l", "second.log"});
    ASSERT_TRUE(named.waitevents('w', 1));
    EXPECT_EQ(named.stop(SIGTERM), 0);
    EXPECT_EQ(named.log("second.log"), std::string(VERSION) + "ready.\nTerminated.\n");
    EXPECT_FALSE(std::filesystem::exists(named.dir.file("first.log")));
    EXPECT_FALSE(std::filesystem::exists(named.dir.file("tamarind.log")));
}

TEST(Server, RefusedStartExitsWithStatus1AndNoLog) {
    struct refusal {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-l", "missing/dir.log"}, "Cannot open logfile 'missing/dir.log'\n"},
        {{"-p", "0xDEAD"}, "test link: cannot prepare\n"},
        {{"--bogus"},
         "Usage: tamarind [OPTION...]\nTry `tamarind --help' or `tamarind "
         "--usage' for more information.\n"},
    };
    for (auto &c : cases) {
        server s;
        std::ofstream(s.dir.file("tamarind.log")) << "kept\n";
        s.start(c.args);
        EXPECT_EQ(s.finish(), 1) << c.args[0];
        EXPECT_EQ(s.err(), c.err);
        EXPECT_EQ(s.log(), "kept\n");
    }
}

#ifdef TEST_HAVE_X11
// An X server of our own on a display number it picks itself.
struct xserver {
    pid_t pid = -1;
    std::string display;
    bool start() {
        int fds[2];
        if (pipe(fds)) return false;
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
                   "640x480x24", (char *)nullptr);
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (number.empty()) return false;
        display = ":" + number;
        return true;
    }
    ~xserver() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitexit(pid);
        }
    }
};

// Runs xdotool on the display; its standard output.
std::string xdotool(const std::string &display, std::vector<std::string> args) {
    int fds[2];
    if (pipe(fds)) return "";
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        setenv("DISPLAY", display.c_str(), 1);
        std::vector<char *> argv{const_cast<char *>("xdotool")};
        for (auto &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp("xdotool", argv.data());
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char b[256];
    ssize_t n;
    while ((n = read(fds[0], b, sizeof b)) > 0) out.append(b, n);
    close(fds[0]);
    waitexit(pid);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

bool have(const char *program) {
    std::string cmd = std::string("command -v ") + program + " >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
}

std::string findwindow(const std::string &display) {
    auto deadline = steady::now() + DEADLINE;
    while (steady::now() < deadline) {
        std::string id = xdotool(display, {"search", "--name", "^Ferlin tamarin 0.22$"});
        if (!id.empty()) return id.substr(0, id.find('\n'));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "";
}

// The Close button's centre, from its place in dialog units (45, 80, 60 x 18) and the
// 8-point dialog font's units: x * 6 / 4, y * 13 / 8.
const std::string BUTTON_X = std::to_string((45 + 30) * 6 / 4);
const std::string BUTTON_Y = std::to_string((80 + 9) * 13 / 8);

struct windowcase {
    const char *what;
    std::vector<std::string> action; // {"WINDOW"} stands for the window's id
};

TEST(Window, ShowsItsCaptionAndClosingEndsTheServer) {
    if (!have("Xvfb") || !have("xdotool")) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    const windowcase cases[] = {
        {"click", {"mousemove", "--window", "WINDOW", BUTTON_X, BUTTON_Y, "click", "1"}},
        {"Return", {"key", "--window", "WINDOW", "Return"}},
    };
    for (const windowcase &c : cases) {
        xserver x;
        ASSERT_TRUE(x.start()) << "Xvfb did not start";
        server s;
        s.start({}, x.display.c_str());
        ASSERT_TRUE(s.waitevents('w', 1)) << c.what;
        std::string id = findwindow(x.display);
        ASSERT_FALSE(id.empty()) << "no status window on " << x.display;
        EXPECT_EQ(xdotool(x.display, {"getwindowname", id}), "Ferlin tamarin 0.22");
        std::vector<std::string> action = c.action;
        for (auto &a : action)
            if (a == "WINDOW") a = id;
        xdotool(x.display, action);
        EXPECT_EQ(s.finish(), 0) << c.what;
        EXPECT_EQ(s.log(), std::string(VERSION) + "ready.\nTerminated.\n") << c.what;
        EXPECT_EQ(s.err(), "") << c.what;
    }
}
#endif

} // namespace
