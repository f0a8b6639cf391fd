// A POSIX program's standard error is whatever descriptor 2 is: it is taken as usable.
#include "frame/errorstream.h"

int errorstreamusable() {
    return 1;
}
