// Mapping the simulated port's file on Windows.
#include "wire/simport.h"

#include <windows.h>

namespace sim {

// Opens the file, sets its length on create, checks it and maps a shared view, with one helper to
// report system errors and close the file.
static void *failed(const std::string &path, std::string &error, HANDLE file) {
    // Read before CloseHandle, which could replace the error code.
    error = path + ": system error " + std::to_string(GetLastError());
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    return nullptr;
}

void *mapsimportfile(const std::string &path, bool create, size_t size, std::string &error) {
    HANDLE file =
        CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return failed(path, error, file);
    LARGE_INTEGER length;
    length.QuadPart = (LONGLONG)size;
    // SetEndOfFile cuts or extends the file at its current pointer, so the pointer has to move to
    // size first.
    if (create && (!SetFilePointerEx(file, length, nullptr, FILE_BEGIN) || !SetEndOfFile(file)))
        return failed(path, error, file);
    if (!GetFileSizeEx(file, &length) || length.QuadPart != (LONGLONG)size) {
        CloseHandle(file);
        error = path + ": not a simulated port file";
        return nullptr;
    }
    HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READWRITE, 0, (DWORD)size, nullptr);
    if (!mapping) return failed(path, error, file);
    void *m = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, size);
    CloseHandle(mapping);
    if (!m) return failed(path, error, file);
    // The view keeps the underlying mapping alive without either handle, so unmapping later needs
    // only the address.
    CloseHandle(file);
    return m;
}

void unmapsimportfile(void *map, size_t) {
    UnmapViewOfFile(map);
}

} // namespace sim
