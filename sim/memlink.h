// The in-memory byte-stream link of the stream fuzz target.
#pragma once
#include <cstddef>
#include <cstdint>

// The bytes the C64 sends next (borrowed until the next feed); clears the abort flag.
void memlinkfeed(const uint8_t *bytes, size_t size);
// Bytes of the feed the server has not read yet.
size_t memlinkleft();
// Bytes the server sent since the feed.
unsigned long memlinksent();
