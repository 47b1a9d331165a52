// The speech coder and the echo canceller behind small owning wrappers.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
struct bcg729EncoderChannelContextStruct_struct;
struct bcg729DecoderChannelContextStruct_struct;
}
struct SpeexEchoState_;

// G.729 Annex A, its own silence detection off: every 80 samples give one 10-byte frame.
class G729Encoder {
public:
    G729Encoder();
    ~G729Encoder();
    G729Encoder(const G729Encoder&) = delete;
    G729Encoder& operator=(const G729Encoder&) = delete;
    bool valid() const { return state_ != nullptr; }
    // Codes the whole frames of `samples`; returns the bytes written to `out`.
    size_t Encode(const int16_t* samples, size_t count, uint8_t* out);

private:
    bcg729EncoderChannelContextStruct_struct* state_;
};

class G729Decoder {
public:
    G729Decoder();
    ~G729Decoder();
    G729Decoder(const G729Decoder&) = delete;
    G729Decoder& operator=(const G729Decoder&) = delete;
    bool valid() const { return state_ != nullptr; }
    // Decodes the whole 10-byte frames of `bytes`; returns the samples written to `out`.
    size_t Decode(const uint8_t* bytes, size_t length, int16_t* out);

private:
    bcg729DecoderChannelContextStruct_struct* state_;
};

// Acoustic echo canceller: removes from each captured frame the echo of what was played.
class EchoCanceller {
public:
    EchoCanceller() = default;
    ~EchoCanceller();
    EchoCanceller(const EchoCanceller&) = delete;
    EchoCanceller& operator=(const EchoCanceller&) = delete;

    // frame_samples per call; tail_ms the longest echo path it models.
    bool Init(int frame_samples, int rate, int tail_ms);
    bool valid() const { return state_ != nullptr; }
    // `played` is what went to the speaker over the same span as `captured` (aligned so the
    // echo lags it); `out` must not overlap `captured`.
    void Process(const int16_t* captured, const int16_t* played, int16_t* out);
    // For chaining the residual-echo suppression of the preprocessor.
    SpeexEchoState_* state() const { return state_; }

private:
    SpeexEchoState_* state_ = nullptr;
};
