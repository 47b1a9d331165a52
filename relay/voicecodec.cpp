#include "relay/voicecodec.h"

// The coder's headers declare C functions without saying so.
extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}
#include <speex/speex_echo.h>

#include "relay/voicemath.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

G729Encoder::G729Encoder() : state_(initBcg729EncoderChannel(0)) {}

G729Encoder::~G729Encoder() {
    if (state_) closeBcg729EncoderChannel(state_);
}

size_t G729Encoder::Encode(const int16_t* samples, size_t count, uint8_t* out) {
    if (!state_) return 0;
    size_t written = 0;
    for (size_t i = 0; i + kG729FrameSamples <= count; i += kG729FrameSamples) {
        uint8_t length = 0;
        bcg729Encoder(state_, samples + i, out + written, &length);
        written += length;
    }
    return written;
}

G729Decoder::G729Decoder() : state_(initBcg729DecoderChannel()) {}

G729Decoder::~G729Decoder() {
    if (state_) closeBcg729DecoderChannel(state_);
}

size_t G729Decoder::Decode(const uint8_t* bytes, size_t length, int16_t* out) {
    if (!state_) return 0;
    size_t produced = 0;
    for (size_t i = 0; i + kG729FrameBytes <= length; i += kG729FrameBytes) {
        bcg729Decoder(state_, bytes + i, kG729FrameBytes, 0, 0, 0, out + produced);
        produced += kG729FrameSamples;
    }
    return produced;
}

namespace {
// Where the main echo is put: this share of a frame into the filter.
constexpr int kMarginDivisor = 2;
// How far from there it may drift before the hold follows: this share of a frame.
constexpr int kMarginSlackDivisor = 4;
// A frame whose reference is quieter than this (mean absolute sample) teaches the filter little.
constexpr int kActiveLevel = 64;
// The main echo is clear when its neighbourhood holds this share of the response's energy.
constexpr double kClearShare = 0.2;
constexpr int kPeakSpread = 2;  // samples either side counted with the peak
// Checks without a clear echo before the hold is let go.
constexpr int kUnclearChecks = 4;
}  // namespace

EchoCanceller::~EchoCanceller() {
    if (state_) speex_echo_state_destroy(state_);
}

bool EchoCanceller::Init(int frame_samples, int rate, int tail_ms) {
    if (state_) speex_echo_state_destroy(state_);
    state_ = nullptr;
    if (frame_samples <= 0 || rate <= 0 || tail_ms <= 0) return false;
    frame_ = frame_samples;  // without a state, frames pass through unchanged
    const int tail = static_cast<int>(int64_t{rate} * tail_ms / 1000);
    state_ = speex_echo_state_init(frame_samples, tail);
    if (!state_) return false;
    speex_echo_ctl(state_, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    int size = 0;
    speex_echo_ctl(state_, SPEEX_ECHO_GET_IMPULSE_RESPONSE_SIZE, &size);
    response_.assign(static_cast<size_t>(std::max(size, 0)), 0);
    tail_ = tail;
    max_delay_ = 2 * tail;
    delay_ = 0;
    history_.assign(static_cast<size_t>(max_delay_ + frame_), 0);
    check_frames_ = std::max(1, static_cast<int>(int64_t{rate} * kCheckMs / 1000 / frame_));
    active_frames_ = 0;
    unclear_checks_ = 0;
    return true;
}

void EchoCanceller::Process(const int16_t* captured, const int16_t* played, int16_t* out) {
    const size_t frame = static_cast<size_t>(frame_);
    if (!state_) {
        std::memcpy(out, captured, frame * 2);
        return;
    }
    std::memmove(history_.data(), history_.data() + frame, (history_.size() - frame) * 2);
    std::memcpy(history_.data() + history_.size() - frame, played, frame * 2);
    const int16_t* reference = history_.data() + history_.size() - frame - delay_;
    speex_echo_cancellation(state_, captured, reference, out);

    int64_t level = 0;
    for (size_t i = 0; i < frame; ++i) level += std::abs(static_cast<int>(played[i]));
    if (level < int64_t{kActiveLevel} * frame_) return;
    if (++active_frames_ >= check_frames_) CheckAlignment();
}

void EchoCanceller::CheckAlignment() {
    active_frames_ = 0;
    if (response_.empty()) return;
    speex_echo_ctl(state_, SPEEX_ECHO_GET_IMPULSE_RESPONSE, response_.data());
    double total = 0;
    size_t peak = 0;
    for (size_t i = 0; i < response_.size(); ++i) {
        const double v = static_cast<double>(response_[i]) * response_[i];
        total += v;
        if (std::llabs(response_[i]) > std::llabs(response_[peak])) peak = i;
    }
    double near_peak = 0;
    for (size_t i = peak > kPeakSpread ? peak - kPeakSpread : 0;
         i <= peak + kPeakSpread && i < response_.size(); ++i)
        near_peak += static_cast<double>(response_[i]) * response_[i];
    const bool clear = total > 0 && near_peak >= kClearShare * total;
    int wanted = delay_;
    if (clear) {
        unclear_checks_ = 0;
        // Near the mark in the first part already: leave it there.
        const int margin = frame_ / kMarginDivisor;
        if (std::abs(static_cast<int>(peak) - margin) <= frame_ / kMarginSlackDivisor) return;
        wanted = delay_ + static_cast<int>(peak) - margin;
    } else {
        if (++unclear_checks_ < kUnclearChecks) return;
        // No echo in view: it may lie beyond the filter or have moved ahead of the hold, where
        // the filter cannot see it. Look at the other window.
        unclear_checks_ = 0;
        wanted = delay_ == 0 ? tail_ - frame_ : 0;
    }
    wanted = std::clamp(wanted, 0, max_delay_);
    if (wanted == delay_) return;
    delay_ = wanted;
    speex_echo_state_reset(state_);
}
