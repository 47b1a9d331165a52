/*
 * Formats into a fixed buffer, so text beyond 1023 bytes is cut; the environment is looked up
 * once, on the first call.
 */
#include "platform/debuglog.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

bool DebugEnabled() {
    static const bool enabled = std::getenv("KATO_DEBUG") != nullptr;
    return enabled;
}

void DebugLog(const char* format, ...) {
    if (!DebugEnabled()) return;
    char line[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    fprintf(stderr, "%s\n", line);
}
