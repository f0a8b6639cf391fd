// The log stream.
#include "runtime/log.h"

FILE *lf = nullptr;
