// The abort flag shared by the links, the time-out and the request handlers.
#pragma once
#include <atomic>
#include <cstdint>

// 0: no abort; 1: the exchange in progress is aborted; 2: the idle read of the serial and
// USB links. Written by the link operations and by timeout, read by the handlers after
// every link operation; handlers never write it.
extern std::atomic<uint8_t> tout;
static_assert(std::atomic<uint8_t>::is_always_lock_free, "tout must be lock-free");
