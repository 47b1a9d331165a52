// Cuts one connection's byte stream back into PeerHeader-framed messages.
#pragma once

#include <cstddef>
#include <cstdint>

#include "proto/peerheader.h"

class PeerMessageSink {
public:
    // `message` (header and body, `length` bytes) is valid only during the call.
    virtual void OnPeerMessage(const uint8_t* message, uint32_t length) = 0;

protected:
    ~PeerMessageSink() = default;
};

// Small messages are cut from a staging area without copies beyond it; a message over 1024
// bytes is collected in a buffer of its own, which stays with the stream for reuse.
class PeerStream {
public:
    static constexpr size_t kStagingSize = 2944;
    static constexpr uint32_t kLargeThreshold = 1024;
    static constexpr uint32_t kMaxMessage = proto::kMaxPeerMessage;
    static constexpr uint32_t kLargeGranule = 1024;

    enum class Result {
        kOk,
        kBadLength,  // a header's length below 8 or above kMaxMessage: the stream is lost
        kNoMemory,   // no buffer for a large message: the stream is lost
        kBroken,     // fed after one of the above; nothing is delivered until Reset
    };

    PeerStream() = default;
    ~PeerStream();
    PeerStream(const PeerStream&) = delete;
    PeerStream& operator=(const PeerStream&) = delete;

    // Appends `size` bytes of the stream and delivers every message they complete, in order.
    Result Feed(const uint8_t* data, size_t size, PeerMessageSink& sink);
    // Drops what is staged and a partial large message (its buffer becomes a spare).
    void Reset();

    size_t staged() const { return staged_; }
    bool large_mode() const { return large_ != nullptr; }
    bool broken() const { return broken_; }
    size_t spare_count() const;

private:
    struct LargeBuffer {
        LargeBuffer* next;
        uint32_t capacity;
        uint32_t length;  // the message's total length
        uint32_t offset;  // bytes filled
        uint8_t* bytes() { return reinterpret_cast<uint8_t*>(this + 1); }
    };
    Result Cut(PeerMessageSink& sink);
    LargeBuffer* TakeLarge(uint32_t length);
    void FreeSpares();

    size_t staged_ = 0;
    bool broken_ = false;
    LargeBuffer* large_ = nullptr;   // the large message being filled (large mode)
    LargeBuffer* spares_ = nullptr;  // at most one, see TakeLarge
    uint8_t staging_[kStagingSize];
};
