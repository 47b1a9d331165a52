/*
 * Does the arithmetic for voice blocks: sizes, volume and gain conversion, mixing and a ring of
 * samples. Volumes become levels and levels become Q15 gains; MixScaled adds scaled samples into
 * 32-bit sums, which SaturateInto clips to 16 bits only at the end. SampleRing uses SplitRing to
 * turn each wrapped span into at most two straight copies.
 */
#include "relay/voicemath.h"

#include <algorithm>
#include <cmath>
#include <cstring>

uint32_t BlockBytes(uint16_t bits, uint16_t channels, uint32_t rate, uint32_t block_ms) {
    const uint32_t bytes_per_second = static_cast<uint32_t>(bits / 8) * channels * rate;
    // Dividing as a double keeps the fraction until the end: 22050 bytes a second over 30 ms is
    // 661.5, cut to 661, where integer division would give 660.
    return static_cast<uint32_t>(bytes_per_second / 1000.0 * block_ms);
}

uint32_t EncodedBytesPerBlock(uint32_t block_bytes) {
    return block_bytes / kG729FramePcmBytes * kG729FrameBytes;
}

uint32_t CaptureItemCount(uint32_t block_ms) {
    if (block_ms == 0) return kDefaultCaptureItems;
    // 20 ms blocks give 50 items, one second's worth; blocks longer than 1000 ms give 0 and fall
    // back to the default.
    const uint32_t count = 1000 / block_ms;
    return count ? count : kDefaultCaptureItems;
}

int32_t VolumeToLevel(int volume) {
    if (volume <= kVolumeMin) return kLevelSilent;
    if (volume >= kVolumeMax) return kLevelFull;
    return volume * 100 - 10000;
}

int LevelToVolume(int32_t level) {
    if (level >= kLevelFull) return kVolumeMax;
    if (level <= kLevelSilent) return kVolumeMin;
    // Undoes VolumeToLevel; levels between two steps are cut down, so -2550 gives 74.
    return (level + 10000) / 100;
}

int32_t LevelToGainQ15(int32_t level) {
    if (level <= kLevelSilent) return 0;
    if (level >= kLevelFull) return kUnityGainQ15;
    // Hundredths of a decibel: amplitude = 10^(level / 2000).
    return static_cast<int32_t>(std::lround(kUnityGainQ15 * std::pow(10.0, level / 2000.0)));
}

int16_t Saturate16(int32_t value) {
    return static_cast<int16_t>(std::clamp<int32_t>(value, INT16_MIN, INT16_MAX));
}

void MixScaled(int32_t* acc, const int16_t* samples, size_t count, int32_t gain_q15) {
    if (gain_q15 == kUnityGainQ15) {
        for (size_t i = 0; i < count; ++i) acc[i] += samples[i];
        return;
    }
    // The product is widened to 64 bits before the shift; a gain of 16384 turns 1000 into 500.
    for (size_t i = 0; i < count; ++i)
        acc[i] += static_cast<int32_t>((static_cast<int64_t>(samples[i]) * gain_q15) >> 15);
}

void SaturateInto(int16_t* out, const int32_t* acc, size_t count) {
    for (size_t i = 0; i < count; ++i) out[i] = Saturate16(acc[i]);
}

// In a ring of 8, offset 6 and length 5 give 2 items at 6 and 3 more from index 0.
RingParts SplitRing(size_t offset, size_t length, size_t ring) {
    if (ring == 0) return {0, 0, 0};
    offset %= ring;
    length = std::min(length, ring);
    const size_t first = std::min(length, ring - offset);
    return {offset, first, length - first};
}

void SampleRing::Reset(size_t capacity) {
    data_.assign(capacity, 0);
    read_ = 0;
    fill_ = 0;
}

void SampleRing::Push(const int16_t* samples, size_t count) {
    const size_t cap = data_.size();
    if (cap == 0) return;
    if (count >= cap) {  // only the newest capacity's worth survives
        samples += count - cap;
        count = cap;
    }
    // Makes room by dropping the oldest: with capacity 8 and 6 held, pushing 4 trims to 4 first.
    if (fill_ + count > cap) TrimTo(cap - count);
    const RingParts parts = SplitRing(read_ + fill_, count, cap);
    std::memcpy(&data_[parts.first_offset], samples, parts.first_length * sizeof(int16_t));
    std::memcpy(&data_[0], samples + parts.first_length, parts.second_length * sizeof(int16_t));
    fill_ += count;
}

size_t SampleRing::Pop(int16_t* out, size_t count) {
    const size_t real = std::min(count, fill_);
    const RingParts parts = SplitRing(read_, real, data_.size());
    if (real) {
        std::memcpy(out, &data_[parts.first_offset], parts.first_length * sizeof(int16_t));
        std::memcpy(out + parts.first_length, &data_[0], parts.second_length * sizeof(int16_t));
        read_ = (read_ + real) % data_.size();
        fill_ -= real;
    }
    // A short ring is padded with silence, so out is filled to count while the result tells how
    // many samples were real.
    std::memset(out + real, 0, (count - real) * sizeof(int16_t));
    return real;
}

void SampleRing::TrimTo(size_t count) {
    // Also returns for an empty ring, which keeps the modulo below from dividing by zero.
    if (fill_ <= count) return;
    read_ = (read_ + (fill_ - count)) % data_.size();
    fill_ = count;
}
