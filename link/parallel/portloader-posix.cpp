// Loading the port library on POSIX systems: libinpout32.so, found through LD_LIBRARY_PATH
// first, then the program's RUNPATH and the system's directories.
#include "link/parallel/portloader.h"

#include <dlfcn.h>

portlibrary portlibraryload() {
    return dlopen("libinpout32.so", RTLD_NOW | RTLD_LOCAL);
}

void *portlibraryentry(portlibrary library, const char *name) {
    return dlsym(library, name);
}
