// tamarind-bench: each figure beside a reference measured on this machine in the same run.
//   tamarind-bench [udp] [idle] [lookup] [load] [images] [archives]   the figures named (all
//   without a name)
#include "bench/bench.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

int main(int argc, char **argv) {
    if (argc == 4 && strcmp(argv[1], "--byte-writer") == 0)
        return bench::bytewriter(argv[2], atol(argv[3]));
    struct figure {
        const char *name;
        int (*run)();
    };
    const figure figures[] = {
        {"udp", bench::udpreads},    {"idle", bench::serialidle}, {"lookup", bench::lookups},
        {"load", bench::serialload}, {"images", bench::images},   {"archives", bench::archives},
    };
    int failed = 0;
    for (const figure &f : figures) {
        bool wanted = argc == 1;
        for (int i = 1; i < argc; i++) wanted = wanted || strcmp(argv[i], f.name) == 0;
        if (!wanted) continue;
        try {
            failed |= f.run();
        } catch (const std::exception &e) {
            fprintf(stderr, "tamarind-bench: %s: %s\n", f.name, e.what());
            failed = 1;
        }
    }
    return failed;
}
