// Helpers of the drive's tests: a host directory tree that removes itself, files in it,
// the drive status, checks run as an ordinary user, and the log captured.
#pragma once
#include "runtime/channeltable.h"
#include "runtime/log.h"
#include "runtime/settings.h"
#include "tests/support/support.h"
#include <grp.h>
#include <sys/wait.h>
#include <filesystem>
#include <string>
#include <unistd.h>

// A fresh temporary directory with builders for the tree in it. Its name is short enough
// to be one component of a C64 path.
struct testtree {
    testsupport::tempdir temp;
    std::string path = temp.path.string();
    std::string at(const std::string &rel) const { return path + "/" + rel; }
    void file(const std::string &rel, const std::string &content = "") const {
        testsupport::writefile(at(rel), content);
    }
    void dir(const std::string &rel) const { std::filesystem::create_directories(at(rel)); }
    bool exists(const std::string &rel) const {
        return std::filesystem::exists(std::filesystem::symlink_status(at(rel)));
    }
};

// Runs in the test tree for the life of the object, then returns.
struct inside {
    std::string old;
    explicit inside(const std::string &dir) : old(std::filesystem::current_path().string()) {
        std::filesystem::current_path(dir);
    }
    ~inside() {
        std::error_code ec;
        std::filesystem::current_path(old, ec);
    }
};

inline std::string drivestatus() {
    return std::string((const char *)buffer[CHANNEL_STATUS], buffbytes[CHANNEL_STATUS]);
}

// Runs check in a forked child that cannot bypass permission checks and returns its result,
// or -1 when the child failed. Root drops to the user nobody there; anybody else runs it as
// they are, so the check's files must deny their owner too.
template <typename F> int asnobody(F check) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            _exit(100);
        int result = check();
        fflush(nullptr);
        _exit(result);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// The log stream pointed at a file of the test's own for the life of the object.
struct capturelog {
    std::string path;
    FILE *saved;
    explicit capturelog(const testtree &d) : path(d.path + ".log"), saved(lf) {
        lf = fopen(path.c_str(), "w+");
    }
    ~capturelog() {
        fclose(lf);
        lf = saved;
        unlink(path.c_str());
    }
    std::string text() const {
        fflush(lf);
        return testsupport::readfile(path);
    }
};
