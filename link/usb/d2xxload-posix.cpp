// On Linux the loader has found the adapter library before the program starts.
#include "link/usb/d2xxload.h"

const char *d2xxrefusal() {
    return nullptr;
}
