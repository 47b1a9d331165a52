// Builds wire bytes field by field, as a record's field table lays them out, so a test can
// compare a codec against bytes that no encoder of the project made.
#pragma once

#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

namespace testsupport {

using Bytes = std::vector<uint8_t>;

// Little-endian unless named otherwise.
struct B {
    Bytes v;

    B& u8(uint8_t x) { return put(x, 1); }
    B& u16(uint16_t x) { return put(x, 2); }
    B& u32(uint32_t x) { return put(x, 4); }
    B& u64(uint64_t x) { return put(x, 8); }
    B& u32be(uint32_t x) {
        for (int i = 3; i >= 0; --i) v.push_back(uint8_t(x >> (8 * i)));
        return *this;
    }
    // A dotted IPv4 address in network byte order.
    B& ip(const char* dotted) {
        in_addr a{};
        inet_pton(AF_INET, dotted, &a);
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&a.s_addr);
        v.insert(v.end(), p, p + 4);
        return *this;
    }
    // A fixed field of `field` bytes: the text cut to the field, zero-filled.
    B& text(std::string_view s, size_t field) {
        for (size_t i = 0; i < field; ++i) u8(i < s.size() ? uint8_t(s[i]) : 0);
        return *this;
    }
    B& zeros(size_t n) {
        v.insert(v.end(), n, 0);
        return *this;
    }
    B& fill(size_t n, uint8_t byte) {
        v.insert(v.end(), n, byte);
        return *this;
    }
    B& bytes(std::span<const uint8_t> b) {
        v.insert(v.end(), b.begin(), b.end());
        return *this;
    }
    size_t size() const { return v.size(); }
    operator Bytes() const { return v; }  // NOLINT: builder

private:
    B& put(uint64_t x, int n) {
        for (int i = 0; i < n; ++i) v.push_back(uint8_t(x >> (8 * i)));
        return *this;
    }
};

// A network-order IPv4 address from its dotted text.
inline uint32_t Ip(const char* dotted) {
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return a.s_addr;
}

// The little-endian word at `offset`; 0 when the bytes end before it.
inline uint32_t U32At(std::span<const uint8_t> b, size_t offset) {
    if (offset > b.size() || b.size() - offset < 4) return 0;
    return uint32_t(b[offset]) | uint32_t(b[offset + 1]) << 8 | uint32_t(b[offset + 2]) << 16 |
           uint32_t(b[offset + 3]) << 24;
}

}  // namespace testsupport
