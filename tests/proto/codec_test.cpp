/*
 * Checks that Fits compares fixed plus variable with the body size without letting the 64-bit sum
 * wrap.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "proto/codec.h"

// Plain addition would pass the 64-bit maximum: 69 plus it wraps to 68.
TEST(ProtoFits, HoldsWithoutOverflow) {
    struct Row {
        uint64_t fixed, variable;
        size_t body;
        bool fits;
    } rows[] = {
        {69, 0, 69, true},
        {69, 1, 69, false},
        {69, 4027, 4096, true},
        {70, 0, 69, false},
        {69, std::numeric_limits<uint64_t>::max(), 100, false},
        {std::numeric_limits<uint64_t>::max(), 1, 100, false},
        {44, 0xFFFFFFFFu, 44 + 10, false},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(proto::Fits(r.fixed, r.variable, r.body), r.fits)
            << r.fixed << "+" << r.variable << " in " << r.body;
    }
}
