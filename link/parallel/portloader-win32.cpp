// Loading the port library on Windows: inpout32.dll, found through the system's search
// order for libraries (the program's own folder first).
#include "link/parallel/portloader.h"

#include <windows.h>

portlibrary portlibraryload() {
    return reinterpret_cast<portlibrary>(LoadLibraryA("inpout32.dll"));
}

void *portlibraryentry(portlibrary library, const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name));
}
