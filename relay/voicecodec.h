// The speech coder and the echo canceller behind small owning wrappers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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
//
// Its adaptive filter is cut into frame-long parts and models poorly an echo that lands on a
// boundary between later parts, which is where a sound device's output delay (a whole number of
// blocks) tends to put it. So the canceller watches where the main echo sits in its own filter
// and holds the reference back by that much (less a little), moving the echo into the filter's
// first part; when no clear echo shows for a while, it lets go of the hold again.
class EchoCanceller {
public:
    // Checks of the filter happen every this many milliseconds of far-end sound.
    static constexpr int kCheckMs = 500;

    EchoCanceller() = default;
    ~EchoCanceller();
    EchoCanceller(const EchoCanceller&) = delete;
    EchoCanceller& operator=(const EchoCanceller&) = delete;

    // frame_samples per call; tail_ms the length of echo it models behind the hold. Echoes up
    // to about twice tail_ms behind the reference are found.
    bool Init(int frame_samples, int rate, int tail_ms);
    bool valid() const { return state_ != nullptr; }
    // `played` is what went to the speaker over the same span as `captured` (aligned so the
    // echo lags it); `out` must not overlap `captured`.
    void Process(const int16_t* captured, const int16_t* played, int16_t* out);
    // For chaining the residual-echo suppression of the preprocessor.
    SpeexEchoState_* state() const { return state_; }
    // Samples the reference is currently held back.
    int reference_delay() const { return delay_; }

private:
    void CheckAlignment();

    SpeexEchoState_* state_ = nullptr;
    int frame_ = 0;
    int tail_ = 0;
    int max_delay_ = 0;
    int delay_ = 0;
    std::vector<int16_t> history_;  // the last max_delay_ + frame_ played samples, oldest first
    std::vector<int32_t> response_;
    int check_frames_ = 1;
    int active_frames_ = 0;  // frames with far-end sound since the last check
    int unclear_checks_ = 0;
};
