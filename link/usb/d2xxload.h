// Whether tamarind-usb could reach its adapter library at all.
#pragma once

// The text that says why the adapter library's calls cannot be made (Windows, where
// ftd2xx.dll is loaded by the first call: the library or one of its entry points is
// missing), or nullptr when they can. Linux: always nullptr, since the loader starts no
// program whose libraries are missing.
const char *d2xxrefusal();
