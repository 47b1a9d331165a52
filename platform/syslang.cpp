#include "platform/syslang.h"

#include <cstdlib>

std::string SystemLocaleName() {
    // The precedence the C library gives these variables for messages.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && value[0]) return value;
    }
    return {};
}
