// Processor pinning, process usage from the kernel's accounting, medians and the report.
#include "bench/bench.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <pthread.h>
#include <sched.h>
#include <sstream>
#include <string>

namespace bench {

// The numbers come out in ascending order. The list is empty when the kernel does not give the
// mask, so a caller checks its size before it picks a processor.
std::vector<int> allowedcpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
    for (int c = 0; c < CPU_SETSIZE; c++)
        if (CPU_ISSET(c, &set)) cpus.push_back(c);
    return cpus;
}

// The new mask replaces the old one, so a second call moves the thread. udpreads() relies on this
// to start the servers on one processor and then go to another itself.
void pinthread(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

// Per thread: schedstat holds the nanoseconds run first; status the context switches.
usage processusage(pid_t pid) {
    usage u;
    std::string base = "/proc/" + std::to_string(pid) + "/task";
    DIR *tasks = opendir(base.c_str());
    // A process that is already gone gives zeros, not an error.
    if (!tasks) return u;
    while (dirent *e = readdir(tasks)) {
        if (e->d_name[0] == '.') continue;
        std::string task = base + "/" + e->d_name;
        std::ifstream sched(task + "/schedstat");
        double ns = 0;
        // A thread can end after readdir() has named it; its files then cannot be read and it adds
        // nothing.
        if (sched >> ns) u.cpuseconds += ns / 1e9;
        std::ifstream status(task + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.starts_with("voluntary_ctxt_switches:") ||
                line.starts_with("nonvoluntary_ctxt_switches:")) {
                std::istringstream fields(line.substr(line.find(':') + 1));
                long n = 0;
                fields >> n;
                u.wakeups += n;
            }
        }
    }
    closedir(tasks);
    return u;
}

// The vector is taken by value, so sorting leaves the caller's order alone. An even count gives
// the mean of the middle two: 4, 1, 3, 2 gives 2.5. An empty list gives 0.
double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void report(const std::string &name, const std::string &figure, const std::string &goal) {
    printf("%-44s %s  [goal: %s]\n", name.c_str(), figure.c_str(), goal.c_str());
    // Shows each line as soon as it is measured, even when the output goes to a pipe or a file.
    fflush(stdout);
}

std::string format(const char *fmt, ...) {
    // Text beyond 511 characters is cut off.
    char text[512];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}

} // namespace bench
