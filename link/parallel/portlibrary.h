// Loading the port library, one file per platform: libinpout32.so on POSIX systems,
// inpout32.dll on Windows, each by name through the system's search order.
#pragma once

typedef void *portlibrary;

// The loaded library, or nullptr when it cannot be found or loaded.
portlibrary portlibraryload();
// The address of the entry point called name, or nullptr.
void *portlibraryentry(portlibrary library, const char *name);
