// The simulated port's file: setting it up and checking it; mapping it is the platform's
// (simport-posix.cpp, simport-win32.cpp).
#include "wire/simport.h"

#include <cstring>
#include <new>

namespace sim {

simregisters *mapsimport(const std::string &path, bool create, uint16_t base, uint8_t status,
                         std::string &error) {
    void *m = mapsimportfile(path, create, sizeof(simregisters), error);
    if (!m) return nullptr;
    simregisters *r = static_cast<simregisters *>(m);
    if (create) {
        memset(m, 0, sizeof(simregisters));
        r = new (m) simregisters;
        r->base = base;
        r->status = status;
        r->magic = SIMPORT_MAGIC;
    } else if (r->magic != SIMPORT_MAGIC) {
        error = path + ": not a simulated port file";
        unmapsimportfile(m, sizeof(simregisters));
        return nullptr;
    }
    return r;
}

} // namespace sim
