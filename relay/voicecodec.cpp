#include "relay/voicecodec.h"

// The coder's headers declare C functions without saying so.
extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}
#include <speex/speex_echo.h>

#include "relay/voicemath.h"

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

EchoCanceller::~EchoCanceller() {
    if (state_) speex_echo_state_destroy(state_);
}

bool EchoCanceller::Init(int frame_samples, int rate, int tail_ms) {
    if (state_) speex_echo_state_destroy(state_);
    state_ = nullptr;
    if (frame_samples <= 0 || rate <= 0 || tail_ms <= 0) return false;
    state_ = speex_echo_state_init(frame_samples, rate * tail_ms / 1000);
    if (!state_) return false;
    speex_echo_ctl(state_, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    return true;
}

void EchoCanceller::Process(const int16_t* captured, const int16_t* played, int16_t* out) {
    speex_echo_cancellation(state_, captured, played, out);
}
