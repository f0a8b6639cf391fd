// The abort flag.
#include "runtime/abort.h"

std::atomic<uint8_t> tout{0};
