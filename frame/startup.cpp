// Start-up settings and the log, and the worker thread that serves the C64.
#include "frame/startup.h"
#include "frame/errorstream.h"
#include "frame/options.h"
#include "channels/swap.h"
#include "drive/path.h"
#include "drive/swap.h"
#include "host/host.h"
#include "link/link.h"
#include "request/loop.h"
#include "runtime/log.h"
#include "runtime/settings.h"
#include "runtime/stop.h"
#include "runtime/turns.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

// A start-up failure's text on standard error; where that leads nowhere (a Windows program
// started from Explorer or a shortcut) in the message box "Error" as well. Then the end
// with status 1.
// The format takes one string, arg.
[[noreturn]] static void startupfailed(const char *format, const char *arg) {
    fprintf(stderr, format, arg);
    fflush(stderr);
    if (!errorstreamusable()) {
        static char text[1024]; // a longer one is cut short in the box alone
        snprintf(text, sizeof text, format, arg);
        hostmessage(text, "Error", 1, 1);
    }
    exit(1);
}

// A link that cannot be prepared: its text, then the end with status 1.
[[noreturn]] static void linkrefused(const linkfailure &failed) {
    if (failed.shown != LINKFAILURE_MESSAGE) startupfailed("%s", failed.text);
    hostmessage(failed.text, "Error", 0, 1);
    exit(1);
}

// Started as root, the program keeps only the port it has opened: it becomes the user of
// --user or of sudo before it creates anything, the log included.
static void giveuproot() {
    char why[256] = "";
    switch (hostbecomeuser(arguments.user, why, sizeof why)) {
    case HOSTUSER_FAILED:
        fprintf(stderr, "tamarind: cannot serve as %s: %s\n",
                arguments.user ? arguments.user : "the user of SUDO_UID", why);
        exit(1);
    case HOSTUSER_BECAME:
        if (why[0]) fprintf(stderr, "tamarind: %s\n", why);
        break;
    case HOSTUSER_STAYED:
        fputs("tamarind: serving as root; --user NAME, or a start through sudo, serves as that "
              "user once the port is open\n",
              stderr);
        break;
    }
}

void init(int argc, char **argv) {
    argp_program_version = versiontext(thislink);
    resetarguments(thislink);
    testarg(thislink, argc, argv);
    givedefaulttexts(thislink);
    relaxfiletypes = arguments.allprg;
    readonlydrive = arguments.readonly;
    ignorecase = arguments.ignorecase;
    linkfailure failed = linkprepare();
    if (failed.text) linkrefused(failed);
    giveuproot();
    lf = logopen(arguments.logfile);
    if (!lf) {
        // A read-only served folder is the common case: say why, and the way out.
        static char text[LOGTEXT_MAX * 4 + 256];
        snprintf(text, sizeof text,
                 "Cannot open logfile '%s'\ntamarind: %s; -l FILE writes the log elsewhere, "
                 "-l - to standard output\n",
                 arguments.logfile, strerror(errno));
        startupfailed("%s", text);
    }
    if (arguments.hogmode) vtime = 0;
    if (arguments.confine && !hostconfine(".")) {
        fprintf(stderr, "Cannot confine the drive to the working directory: %s\n", strerror(errno));
        exit(1);
    }
}

void startswap() {
    setdriveturn(swapdisk);
    const char *list = arguments.swaplist;
    if (!list) return;
    // The list's folder, ended by its separator, and the list's own name.
    static char folder[HOSTPATH_BUFSIZE];
    size_t cut = strlen(list);
    while (cut > 0 && list[cut - 1] != '/' && list[cut - 1] != HOSTSEPARATOR) cut--;
    if (cut >= sizeof folder) cut = 0;
    memcpy(folder, list, cut);
    folder[cut] = 0;
    if (!swapenterlist(folder, list + cut, stderr)) {
        logflush();
        startupfailed("Cannot use swap list '%s': no disk image of it can be entered (see the "
                      "log)\n",
                      list);
    }
}

// Never destroyed: terminate ends the process while the worker may still run.
struct workerstate {
    std::mutex lock;
    std::condition_variable ended;
    bool started = false;
    bool done = false;
    std::thread::id id;
};
static workerstate &worker = *new workerstate;

static void workermain() {
    try {
        FerlinLoop(linkrequests);
    } catch (const workerstop &) {
    }
    std::lock_guard<std::mutex> hold(worker.lock);
    worker.done = true;
    worker.ended.notify_all();
}

void startworker() {
    std::lock_guard<std::mutex> hold(worker.lock);
    // stopworker begins the stop before it takes the lock: either the worker starts now
    // and the stop waits for it, or the stop has begun and it never starts.
    if (stopbegun()) return;
    std::thread t(workermain);
    worker.id = t.get_id();
    worker.started = true;
    t.detach();
}

int stopworker(int waitms) {
    beginstop();
    std::unique_lock<std::mutex> hold(worker.lock);
    if (!worker.started) return 1;
    if (worker.id == std::this_thread::get_id()) return 0;
    return worker.ended.wait_for(hold, std::chrono::milliseconds(waitms),
                                 [] { return worker.done; });
}

void waitforever() {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
