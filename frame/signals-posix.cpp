// SIGINT, SIGTERM and SIGHUP handled by a thread of their own, in ordinary thread context.
// A hang-up (the terminal that runs the server closes) ends the server like SIGTERM.
#include "frame/shutdown.h"
#include "frame/startup.h"

#include <csignal>
#include <pthread.h>
#include <thread>

static sigset_t handledsignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGALRM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

void blocksignals() {
    sigset_t set = handledsignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

static void signalthread() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) == 0) terminate(sig);
    }
}

void startsignalthread() {
    std::thread(signalthread).detach();
}
