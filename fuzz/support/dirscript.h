// The input layout of the directory reply target, shared with the seed generator: a first byte
// of switches (language, open windows, console), then steps of {type selector, list flags,
// length / 2, body}. A selector with its top bit set has the flags written over the body's
// first word; flag 0x40 makes the window place the records after the step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzzdir {

// Every reply and a few numbers that are none.
inline constexpr uint16_t kTypes[] = {4000, 4001, 4002, 4003, 4004, 4005, 4006, 4009, 4010,
                                      4011, 4012, 4013, 4014, 4015, 4016, 4017, 4018, 4019,
                                      4020, 4021, 4022, 4023, 3999, 4024, 0};
inline constexpr size_t kTypeCount = sizeof kTypes / sizeof kTypes[0];
inline constexpr uint8_t kPlace = 0x40;

// Appends one step with its body as it stands (bodies of even length keep every byte).
inline void AddStep(std::vector<uint8_t>& script, uint16_t type, uint8_t flags,
                    const std::vector<uint8_t>& body) {
    uint8_t selector = 0;
    for (size_t i = 0; i < kTypeCount; ++i)
        if (kTypes[i] == type) selector = uint8_t(i);
    script.push_back(selector);
    script.push_back(flags);
    script.push_back(uint8_t((body.size() + 1) / 2));
    script.insert(script.end(), body.begin(), body.end());
    if (body.size() % 2) script.push_back(0);
}

}  // namespace fuzzdir
