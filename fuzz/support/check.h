// A target's invariant: when it fails, the run ends with the target's name and the condition,
// so the crash report says which invariant broke.
#pragma once

#include <errno.h>

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(ok)                                                                  \
    do {                                                                                \
        if (!(ok)) {                                                                    \
            std::fprintf(stderr, "%s: %s fails\n", program_invocation_short_name, #ok); \
            std::abort();                                                               \
        }                                                                               \
    } while (0)
