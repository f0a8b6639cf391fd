// Loading the port library, one file per platform (portloader-posix.cpp,
// portloader-win32.cpp): libinpout32.so on POSIX systems, inpout32.dll on Windows, each by
// name through the system's search order. The port access form that uses it is
// port-library.cpp.
#pragma once

typedef void *portlibrary;

// How the library's entry points are called: the published Windows library uses the
// Windows convention (which only 32-bit code tells apart).
#ifdef _WIN32
#define PORTLIBRARY_CALL __stdcall
#else
#define PORTLIBRARY_CALL
#endif

// The loaded library, or nullptr when it cannot be found or loaded.
portlibrary portlibraryload();
// The address of the entry point called name, or nullptr.
void *portlibraryentry(portlibrary library, const char *name);
