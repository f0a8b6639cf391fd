// tamarind-parallel-bare: the bare reference of an idle parallel program whose back-off has
// reached its ceiling: the same sleep, then one read of the port's status register through
// the same port library (libinpout32.so, found as the programs find it), again and again.
//   tamarind-parallel-bare BASE     the port's base address, as 0x378
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <unistd.h>

namespace {
// The parallel links' idle back-off doubles its sleep from 1 microsecond while it is at
// most 16383 (link/idle.cpp): its ceiling.
constexpr unsigned CEILINGUS = 16384;
typedef short (*inp32type)(short port);
} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: tamarind-parallel-bare BASE\n");
        return 2;
    }
    short status = (short)(strtol(argv[1], nullptr, 0) + 1);
    void *library = dlopen("libinpout32.so", RTLD_NOW | RTLD_LOCAL);
    auto inp32 = library ? reinterpret_cast<inp32type>(dlsym(library, "Inp32")) : nullptr;
    if (!inp32) {
        fprintf(stderr, "tamarind-parallel-bare: no port library\n");
        return 1;
    }
    volatile short seen = 0;
    for (;;) {
        usleep(CEILINGUS);
        seen = (short)(seen + inp32(status));
    }
}
