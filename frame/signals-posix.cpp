// SIGINT, SIGTERM and SIGHUP handled by a thread of their own, in ordinary thread context.
// A hang-up (the terminal that runs the server closes) ends the server like SIGTERM.
// SIGUSR1 and SIGUSR2 swap to the next and the previous disk of a swap list.
#include "frame/shutdown.h"
#include "frame/startup.h"
#include "runtime/turns.h"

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
    sigaddset(&set, SIGUSR1);
    sigaddset(&set, SIGUSR2);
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
    sigaddset(&set, SIGUSR1);
    sigaddset(&set, SIGUSR2);
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) continue;
        if (sig == SIGUSR1)
            driveask(1);
        else if (sig == SIGUSR2)
            driveask(-1);
        else
            terminate(sig);
    }
}

void startsignalthread() {
    std::thread(signalthread).detach();
}
