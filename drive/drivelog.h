// Log lines of the drive emulation, written to the log stream when there is one.
#pragma once
#include "frame/settings.h"
#include <cstdarg>
#include <cstdio>

[[gnu::format(printf, 1, 2)]] inline void drivelog(const char *format, ...) {
    if (!lf) return;
    va_list args;
    va_start(args, format);
    vfprintf(lf, format, args);
    va_end(args);
}
