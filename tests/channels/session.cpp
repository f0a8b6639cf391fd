// The test session: server thread, temporary directories, log and host-file helpers.
#include "session.h"
#include "drive/storage.h"
#include "link/link.h"
#include "request/loop.h"
#include "request/stream.h"
#include "runtime/alarm.h"
#include "runtime/channeltable.h"
#include "runtime/log.h"
#include "runtime/settings.h"

#include <chrono>
#include <sys/stat.h>
#include <unistd.h>

using testsupport::WAITLIMIT;

// Takes the length from the string and not from a terminator, so zero bytes inside the text are
// kept.
std::vector<uint8_t> bytes(const std::string &text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

void session::SetUp() {
    // The served directory sits in a directory of the test's own, so that its ".." is
    // private too.
    base = scratch.path.string();
    root = base + "/root";
    logpath = base + "/server.log";
    ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
    char here[4096];
    ASSERT_TRUE(getcwd(here, sizeof here));
    previous = here;
    ASSERT_EQ(chdir(root.c_str()), 0);
    lf = fopen(logpath.c_str(), "w");
    ASSERT_TRUE(lf);
    resetchannels();
    tout = 0;
    sim::pairreset();
    server = std::thread([] {
        try {
            FerlinLoop(streamrequests);
        } catch (const sim::pairstopped &) {
        }
    });
}

void session::TearDown() {
    sim::pairstop();
    if (server.joinable()) server.join();
    setalarm(0);
    resetchannels();
    if (lf) fclose(lf);
    lf = nullptr;
    if (!previous.empty()) (void)!chdir(previous.c_str());
}

std::string session::log() {
    // The file is read back through its path, so text still held in the stream's buffer must be
    // written out first.
    fflush(lf);
    return testsupport::readfile(logpath);
}

void session::waitidle() {
    auto until = std::chrono::steady_clock::now() + WAITLIMIT;
    while (!sim::pairidle()) {
        // A failed ASSERT returns from this helper only; the calling test records the failure and
        // goes on.
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "the server did not come back idle";
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void session::waitlog(const std::string &text, int count) {
    auto until = std::chrono::steady_clock::now() + WAITLIMIT;
    // Waits for at least count occurrences, so a caller that wants an exact number has to count
    // again afterwards.
    while (testsupport::occurrences(log(), text) < count) {
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "the log never showed " << text;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void session::makefile(const std::string &name, const std::string &text) {
    testsupport::writefile(root + "/" + name, text);
}

void session::makesized(const std::string &name, uint64_t size) {
    makefile(name, "");
    // Extending an empty file gives any size without writing the data; the added bytes read as
    // zeros.
    ASSERT_EQ(truncate((root + "/" + name).c_str(), (off_t)size), 0);
}

std::string session::content(const std::string &name) {
    return testsupport::readfile(root + "/" + name);
}

bool session::exists(const std::string &name) {
    return access((root + "/" + name).c_str(), F_OK) == 0;
}

std::string session::status() {
    // The server's own memory: read once it is back waiting for the next request, so that
    // the request before has ended (a status read in the middle of it would race with it).
    waitidle();
    std::string text((const char *)buffer[CHANNEL_STATUS], buffbytes[CHANNEL_STATUS]);
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return text;
}
