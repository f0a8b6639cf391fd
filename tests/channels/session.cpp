// The test session: server thread, temporary directories, log and host-file helpers.
#include "session.h"
#include "channels/channels.h"
#include "drive/status.h"
#include "drive/statuscodes.h"
#include "frame/frame.h"
#include "frame/settings.h"
#include "link/link.h"
#include "request/loop.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <ftw.h>
#include <sys/stat.h>
#include <sstream>
#include <unistd.h>

static const auto DEADLINE = std::chrono::seconds(10);

static std::string maketemp() {
    std::string path =
        (std::filesystem::temp_directory_path() / "tamarind-channels-XXXXXX").string();
    std::vector<char> name(path.begin(), path.end());
    name.push_back(0);
    if (!mkdtemp(name.data())) throw std::runtime_error("mkdtemp failed");
    return name.data();
}

static void removetree(const std::string &path) {
    nftw(
        path.c_str(),
        [](const char *p, const struct stat *, int, struct FTW *) { return remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

std::vector<uint8_t> bytes(const std::string &text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

void session::SetUp() {
    // The served directory sits in a directory of the test's own, so that its ".." is
    // private too.
    base = maketemp();
    root = base + "/root";
    logpath = base + "/server.log";
    ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
    char here[4096];
    ASSERT_TRUE(getcwd(here, sizeof here));
    previous = here;
    ASSERT_EQ(chdir(root.c_str()), 0);
    lf = fopen(logpath.c_str(), "w");
    ASSERT_TRUE(lf);
    closeallchannels();
    seterror(STATUS_IDENTIFY, 0);
    tout = 0;
    peer::pairreset();
    server = std::thread([] {
        try {
            FerlinLoop();
        } catch (const peer::pairstopped &) {
        }
    });
}

void session::TearDown() {
    peer::pairstop();
    if (server.joinable()) server.join();
    setalarm(0);
    closeallchannels();
    if (lf) fclose(lf);
    lf = nullptr;
    if (!previous.empty()) (void)!chdir(previous.c_str());
    removetree(base);
}

std::string session::log() {
    fflush(lf);
    std::ifstream in(logpath, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int session::occurrences(const std::string &haystack, const std::string &needle) {
    int n = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + needle.size()))
        n++;
    return n;
}

void session::waitidle() {
    auto until = std::chrono::steady_clock::now() + DEADLINE;
    while (!peer::pairidle()) {
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "the server did not come back idle";
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void session::waitlog(const std::string &text, int count) {
    auto until = std::chrono::steady_clock::now() + DEADLINE;
    while (occurrences(log(), text) < count) {
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "the log never showed " << text;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void session::makefile(const std::string &name, const std::string &text) {
    std::ofstream out(root + "/" + name, std::ios::binary);
    out << text;
}

void session::makesized(const std::string &name, uint64_t size) {
    makefile(name, "");
    ASSERT_EQ(truncate((root + "/" + name).c_str(), (off_t)size), 0);
}

std::string session::content(const std::string &name) {
    std::ifstream in(root + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool session::exists(const std::string &name) {
    return access((root + "/" + name).c_str(), F_OK) == 0;
}

std::string session::status() {
    std::string text((const char *)buffer[CHANNEL_STATUS], buffbytes[CHANNEL_STATUS]);
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return text;
}
