// The abort flag of the link contract.
#include "link/link.h"

std::atomic<uint8_t> tout{0};
