// The worker's notes of what it serves, and the copy it publishes for the window.
#include "runtime/activity.h"
#include "host/host.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

static activity notes; // the worker's own
static int transferchannel = -1;
static int fresh;                     // this request made the request line
static int touched;                   // this request worked on the transfer shown
static int endedload, failedtransfer; // the open load's last data were sent; it failed
static std::mutex published_lock;
static activity published; // under published_lock
// Set by the first read: until a window reads the copy, nothing is published.
static std::atomic<bool> watched{false};
// What the window asked to be woken by, until the next publish.
static std::atomic<void (*)()> waker{nullptr};

// Names and commands as text a window can show: printable bytes as they are, others as ?.
static void printable(char *out, const char *text, int size) {
    int i = 0;
    for (; i < size - 1 && text[i]; i++) {
        unsigned char c = (unsigned char)text[i];
        out[i] = c >= 0x20 && c <= 0x7E ? (char)c : '?';
    }
    out[i] = 0;
}

static void newline(int kind) {
    notes.kind = kind;
    fresh = 1;
    // The line shows the transfer still open (a command sent during a load), or none.
    if (notes.transfer != TRANSFER_OPEN) {
        notes.transfer = TRANSFER_NONE;
        notes.moved = notes.total = 0;
        notes.startedns = notes.endedns = 0;
    }
}

void activityrequest(int kind, const char *name) {
    newline(kind);
    printable(notes.name, name, ACTIVITY_NAMEMAX);
}

void activitykind(int kind) {
    notes.kind = kind;
}

void activitynotdone(int kind, int command) {
    static const struct {
        int letter;
        const char *name;
    } requests[] = {{'O', "Open"}, {'R', "Read"}, {'W', "Write"}, {'C', "Close"}};
    const char *name = "A";
    for (const auto &r : requests)
        if (r.letter == command) name = r.name;
    newline(kind);
    snprintf(notes.name, sizeof notes.name, "%s request", name);
}

void activitybegin(int channel, int load, uint64_t total) {
    transferchannel = channel;
    touched = 1;
    notes.transfer = TRANSFER_OPEN;
    notes.load = load;
    notes.moved = 0;
    notes.total = total;
    notes.startedns = hostmonotonicns();
    notes.endedns = 0;
}

static int ours(int channel) {
    return channel == transferchannel && notes.transfer == TRANSFER_OPEN;
}

void activitymoved(int channel, uint32_t n, int ended) {
    if (!ours(channel)) return;
    touched = 1;
    notes.moved += n;
    if (ended) endedload = 1;
}

void activityfailed(int channel, int what) {
    if (!ours(channel)) return;
    touched = 1; // the status it left is shown either way
    if ((what == FAILURE_READ && !notes.load) || (what == FAILURE_WRITE && notes.load)) return;
    failedtransfer = 1;
}

void activityclosed(int channel) {
    if (!ours(channel)) return;
    touched = 1;
    notes.endedns = hostmonotonicns();
    if (failedtransfer)
        notes.transfer = TRANSFER_FAILED;
    else if (notes.load && !endedload)
        notes.transfer = TRANSFER_EARLY;
    else
        notes.transfer = TRANSFER_DONE;
    if (notes.transfer == TRANSFER_DONE) notes.files++;
    if (notes.load || notes.transfer == TRANSFER_DONE) notes.bytes += notes.moved;
    transferchannel = -1;
    endedload = failedtransfer = 0;
}

void activitydisk(const char *text) {
    printable(notes.disk, text, ACTIVITY_NAMEMAX);
}

// A request of the line's own sets the status shown; one that only read the status (which
// then turns to 00) or served another channel leaves it.
int activitytakesstatus(int changed) {
    return fresh || (touched && changed);
}

void activitypublish(const char *status, int changed) {
    notes.requests++;
    if (activitytakesstatus(changed)) printable(notes.status, status, ACTIVITY_STATUSMAX);
    fresh = touched = 0;
    activityshow();
}

void activityshow() {
    if (!watched.load(std::memory_order_relaxed)) return;
    {
        std::lock_guard<std::mutex> hold(published_lock);
        published = notes;
    }
    // Asked for before the window's read, which took the lock: a publish after that read
    // sees the request here.
    if (waker.load(std::memory_order_relaxed))
        if (void (*wake)() = waker.exchange(nullptr)) wake();
}

void activitywakeme(void (*wake)()) {
    waker.store(wake);
}

void activityread(activity &out) {
    // The first read comes as the window opens, before the worker runs: it takes what
    // start-up noted (the disk a swap list put in).
    bool first = !watched.exchange(true, std::memory_order_relaxed);
    std::lock_guard<std::mutex> hold(published_lock);
    if (first) memcpy(published.disk, notes.disk, sizeof published.disk);
    out = published;
}

void activityreset() {
    watched.store(false, std::memory_order_relaxed);
    waker.store(nullptr);
    notes = activity{};
    transferchannel = -1;
    fresh = touched = endedload = failedtransfer = 0;
    std::lock_guard<std::mutex> hold(published_lock);
    published = activity{};
}
