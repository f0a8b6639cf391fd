// The worker's notes of what it serves, and the copy it publishes for the window.
#include "runtime/activity.h"
#include "host/host.h"
#include "runtime/channels.h"

#include <atomic>
#include <mutex>

static activity notes; // the worker's own
static int transferchannel = -1;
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

void activityrequest(int kind, const char *name) {
    notes.kind = kind;
    printable(notes.name, name, ACTIVITY_NAMEMAX);
}

void activitybegin(int channel, uint64_t total) {
    transferchannel = channel;
    notes.transferring = 1;
    notes.moved = 0;
    notes.total = total;
    notes.startedns = notes.lastns = hostmonotonicns();
}

void activitymoved(int channel, uint32_t n) {
    if (channel != transferchannel || !notes.transferring) return;
    notes.moved += n;
    notes.lastns = hostmonotonicns();
}

void activityclosed(int channel) {
    if (channel != transferchannel || !notes.transferring) return;
    notes.transferring = 0;
    notes.files++;
    notes.bytes += notes.moved;
    transferchannel = -1;
}

void activitydisk(const char *text) {
    printable(notes.disk, text, ACTIVITY_NAMEMAX);
}

void activitypublish() {
    notes.requests++;
    activityshow();
}

void activityshow() {
    if (!watched.load(std::memory_order_relaxed)) return;
    // The status message, up to its carriage return.
    int n = buffbytes[CHANNEL_STATUS] < ACTIVITY_STATUSMAX - 1 ? buffbytes[CHANNEL_STATUS]
                                                               : ACTIVITY_STATUSMAX - 1;
    int i = 0;
    for (; i < n && buffer[CHANNEL_STATUS][i] != 0x0D; i++) {
        unsigned char c = buffer[CHANNEL_STATUS][i];
        notes.status[i] = c >= 0x20 && c <= 0x7E ? (char)c : '?';
    }
    notes.status[i] = 0;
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
    watched.store(true, std::memory_order_relaxed);
    std::lock_guard<std::mutex> hold(published_lock);
    out = published;
}

void activityreset() {
    watched.store(false, std::memory_order_relaxed);
    waker.store(nullptr);
    notes = activity{};
    transferchannel = -1;
    std::lock_guard<std::mutex> hold(published_lock);
    published = activity{};
}
