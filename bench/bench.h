// Pieces shared by the benchmark's figures: processor pinning, the processor time and the
// wake-ups of a process, medians, and one line per figure.
#pragma once
#include <string>
#include <sys/types.h>
#include <vector>

namespace bench {

// The processors this process may run on, in order.
std::vector<int> allowedcpus();
// Pins the calling thread to one processor (threads and processes it starts inherit it).
void pinthread(int cpu);

// What a process has used so far, summed over all its threads.
struct usage {
    double cpuseconds = 0; // time on a processor, user and system
    long wakeups = 0;      // times a thread was put back on a processor (context switches)
};
usage processusage(pid_t pid);

double median(std::vector<double> values);

// Seconds of a steady clock, for intervals.
double now();

// One figure: "name   value  (reference ...)  goal" as one line on standard output.
void report(const std::string &name, const std::string &figure, const std::string &goal);
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// The figures; each prints its lines and returns 0, or 1 when it could not measure.
int udpreads();
int serialidle();
int lookups();
int serialload();
int images();
int archives();

// Run by serialload under the instruction counter: sends count bytes one write each to
// device, the bare reference of a byte link.
int bytewriter(const char *device, long count);

} // namespace bench
