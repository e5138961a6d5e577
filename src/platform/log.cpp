#include "platform/log.h"

#include <cstdarg>
#include <cstdio>

namespace platform {

void Log(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    (void)buffer;
}

void SetHangDumpCallback(HangDumpCallback) {}

} // namespace platform
