// The directory link's framing, shared by the client library and the testbed server.
//
// Each message: an 8-byte header, little-endian -- u16 message type, u8 flag byte (bit 0: body
// encrypted), u8 0 -- and u32 body length, then the body. A body above kLinkMaxBody closes the
// connection. Type 0 with an empty body is a keepalive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

constexpr size_t kLinkHeaderSize = 8;
constexpr uint32_t kLinkMaxBody = 1u << 20;
constexpr uint8_t kLinkFlagEncrypted = 1;
constexpr uint16_t kLinkKeepaliveType = 0;

struct LinkHeader {
    uint16_t type = 0;
    uint8_t flags = 0;
    uint32_t length = 0;

    void Encode(uint8_t out[kLinkHeaderSize]) const;
    // False when fewer than kLinkHeaderSize bytes are given.
    static bool Decode(const uint8_t* data, size_t size, LinkHeader* out);
};

// A whole frame (header and body) as bytes; empty when the body is above the cap.
std::vector<uint8_t> LinkFrame(uint16_t type, uint8_t flags, const uint8_t* body, size_t length);

// Cuts a byte stream into frames. The reader asks ReadArea where the next bytes go and reports
// them with Commit; every completed frame goes to the callback, whose body is writable (a
// flagged body is decrypted where it lies) and valid only during the call.
class LinkFrameReader {
public:
    // Returning false stops the cutting (the connection is going away).
    using FrameFn = std::function<bool(const LinkHeader& header, uint8_t* body)>;

    static constexpr size_t kInitialSize = 16 * 1024;

    LinkFrameReader();

    // Where the next read goes and how many bytes it may bring (always at least 1).
    uint8_t* ReadArea(size_t* room);
    // Accounts for n bytes read into ReadArea and hands out every whole frame. False when a
    // header announces a body above kLinkMaxBody (oversized() then says so), when n exceeds the
    // area, or when the callback stopped; the reader is reset in each case.
    bool Commit(size_t n, const FrameFn& on_frame);
    // Copies bytes in through ReadArea and Commit.
    bool Feed(const uint8_t* data, size_t size, const FrameFn& on_frame);
    void Reset();

    bool oversized() const { return oversized_; }
    size_t pending() const { return count_; }

private:
    std::vector<uint8_t> buffer_;
    size_t count_ = 0;
    bool oversized_ = false;
};
