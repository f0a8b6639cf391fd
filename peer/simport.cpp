// Mapping the simulated port's file.
#include "peer/simport.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace peer {

// Maps a simregisters block from a file as shared memory, so that processes mapping the same file
// see the same registers. With create the file is made, sized, zeroed and filled in, and only then
// do base and status count; otherwise its size and magic must already match. The caller gets the
// mapping, or nullptr with error set.
simregisters *mapsimport(const std::string &path, bool create, uint16_t base, uint8_t status,
                         std::string &error) {
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
    if (fd < 0) {
        error = path + ": " + strerror(errno);
        return nullptr;
    }
    struct stat st;
    if (create && ftruncate(fd, sizeof(simregisters)) != 0) {
        error = path + ": " + strerror(errno);
        close(fd);
        return nullptr;
    }
    // Touching a mapped page beyond the file's end raises SIGBUS, so the size is checked first.
    if (fstat(fd, &st) != 0 || st.st_size != (off_t)sizeof(simregisters)) {
        error = path + ": not a simulated port file";
        close(fd);
        return nullptr;
    }
    void *m = mmap(nullptr, sizeof(simregisters), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // close may change errno, so mmap's reason is kept before it; the mapping outlives the
    // descriptor.
    int reason = errno;
    close(fd);
    if (m == MAP_FAILED) {
        error = path + ": " + strerror(reason);
        return nullptr;
    }
    simregisters *r = static_cast<simregisters *>(m);
    if (create) {
        memset(m, 0, sizeof(simregisters));
        r = new (m) simregisters;
        r->base = base;
        r->status = status;
        r->magic = SIMPORT_MAGIC;
    } else if (r->magic != SIMPORT_MAGIC) {
        error = path + ": not a simulated port file";
        munmap(m, sizeof(simregisters));
        return nullptr;
    }
    return r;
}

} // namespace peer
