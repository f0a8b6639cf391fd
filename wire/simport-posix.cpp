// Mapping the simulated port's file on POSIX systems.
#include "wire/simport.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sim {

// Opens the file, sets its length on create, checks it and maps it shared, so one process's stores
// reach the others.
void *mapsimportfile(const std::string &path, bool create, size_t size, std::string &error) {
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
    if (fd < 0) {
        error = path + ": " + strerror(errno);
        return nullptr;
    }
    struct stat st;
    // A newly made file has length 0 and would fail the check below; this extends it with zero
    // bytes.
    if (create && ftruncate(fd, (off_t)size) != 0) {
        error = path + ": " + strerror(errno);
        close(fd);
        return nullptr;
    }
    if (fstat(fd, &st) != 0 || st.st_size != (off_t)size) {
        error = path + ": not a simulated port file";
        close(fd);
        return nullptr;
    }
    void *m = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // close may overwrite errno, so mmap's reason is kept first; the mapping itself outlives the
    // descriptor.
    int reason = errno;
    close(fd);
    if (m == MAP_FAILED) {
        error = path + ": " + strerror(reason);
        return nullptr;
    }
    return m;
}

void unmapsimportfile(void *map, size_t size) {
    munmap(map, size);
}

} // namespace sim
