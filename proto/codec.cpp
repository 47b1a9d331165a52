/*
 * Compares a record's declared lengths with its body by subtraction.
 */
#include "proto/codec.h"

namespace proto {

bool Fits(uint64_t fixed, uint64_t variable, size_t body) {
    if (fixed > body) return false;
    return variable <= static_cast<uint64_t>(body) - fixed;
}

}  // namespace proto
