// The served scratch tree of the fuzz targets and the server state each input starts from.
#include "fuzz/served.h"
#include "channels/requests.h"
#include "drive/commands.h"
#include "drive/image.h"
#include "drive/storage.h"
#include "host/host.h"
#include "runtime/channeltable.h"
#include "runtime/log.h"
#include "runtime/settings.h"

#include <cerrno>
#include <fcntl.h>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

static std::string top;
static int home = -1; // the directory the fuzzer started in

// A small tree with every kind of entry the drive tells apart: typed and untyped files,
// a file whose host name carries a type, an empty file, directories nested two deep.
static void buildtree() {
    struct entry {
        const char *path;
        size_t size; // SIZE_MAX for a directory
    };
    static const entry tree[] = {
        {"game.prg", 300},       {"notes.txt", 40},        {"data,seq", 1000},
        {"empty,usr", 0},        {"README", 10},           {"games", SIZE_MAX},
        {"games/pac,prg", 256},  {"games/deep", SIZE_MAX}, {"games/deep/x.prg", 5},
        {"empty dir", SIZE_MAX},
    };
    for (const entry &e : tree) {
        fs::path p = fs::path(top) / e.path;
        if (e.size == SIZE_MAX) {
            fs::create_directories(p);
            continue;
        }
        FILE *f = ::fopen(p.c_str(), "wb");
        if (!f) continue;
        for (size_t i = 0; i < e.size; i++) fputc((int)(i * 7 + 1) & 0xFF, f);
        fclose(f);
    }
}

static unsigned long treestamp; // changes the host layer made when the tree was last built

void servedsetup() {
    std::error_code failed;
    std::string pattern = (fs::temp_directory_path(failed) / "tamarind-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        perror("tamarind fuzz: scratch tree");
        exit(1);
    }
    top = fs::canonical(pattern).string();
    // The tree lives as long as the process; a fuzzer that is killed leaves it behind
    // under the temporary directory, so it stays small.
    atexit([] {
        std::error_code ignored;
        fs::remove_all(top, ignored);
    });
    buildtree();
    lf = ::fopen("/dev/null", "w");
    home = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!lf || home < 0) {
        perror("tamarind fuzz: log and start directory");
        exit(1);
    }
    treestamp = hostchanges();
}

void servedreset(int relax) {
    resetchannels();
    if (hostchanges() != treestamp) {
        std::error_code ignored;
        for (const fs::directory_entry &e : fs::directory_iterator(top, ignored))
            fs::remove_all(e.path(), ignored);
        buildtree();
    }
    if (!hostconfine(top.c_str())) servedfinding("the scratch tree cannot be served confined");
    treestamp = hostchanges();
    relaxfiletypes = relax;
}

void servedleave() {
    // Every change of directory went through the confined host layer; this is what the
    // host says.
    char here[PATH_MAX];
    if (!getcwd(here, sizeof here) || strncmp(here, top.c_str(), top.size()) != 0 ||
        (here[top.size()] != 0 && here[top.size()] != '/')) {
        fputs("tamarind fuzz: the working directory left the scratch tree\n", stderr);
        abort();
    }
    hostconfine(nullptr);
    if (fchdir(home) != 0) perror("tamarind fuzz: back to the start directory");
}

void servedfinding(const char *what) {
    fprintf(stderr, "tamarind fuzz: %s\n", what);
    servedleave();
    std::error_code ignored;
    fs::remove_all(top, ignored);
    abort();
}

int servedreadtoend(int channel, int passes) {
    readblock block;
    for (int pass = 0; pass < passes; pass++) {
        int file = channelmode[channel] == CHANNEL_FILE;
        readchannel(channel, 256, block);
        if (block.closed || block.status != DATA_MORE) return 1;
        if (file && block.count == 0) servedfinding("a file read without data that does not end");
        readfinished(channel, block);
    }
    return 0;
}

void servedload(int channel, const char *text, int passes) {
    char name[256];
    snprintf(name, sizeof name, "%s", text);
    openchannel(channel, name);
    if (!servedreadtoend(channel, passes)) servedfinding("a read that does not end");
    closechannel(channel);
    servedcheck();
}

void servedcommand(const char *text) {
    char copy[256];
    snprintf(copy, sizeof copy, "%s", text);
    commandchannel(copy);
    servedcheck();
}

void servedcheck() {
    for (int ch = 0; ch < CHANNELS; ch++) {
        if (channelmode[ch] == CHANNEL_FILE && !files[ch])
            servedfinding("a file channel without its stream");
        if (channelmode[ch] < CHANNEL_FREE || channelmode[ch] > CHANNEL_COMMAND)
            servedfinding("a channel mode out of range");
    }
    uint16_t n = buffbytes[CHANNEL_STATUS];
    if (n == 0 || buffer[CHANNEL_STATUS][n - 1] != '\r' || buffp[CHANNEL_STATUS] > n)
        servedfinding("a drive status without its carriage return");
}
