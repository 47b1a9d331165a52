// Sizes, levels and sample arithmetic of the voice path, kept apart so they can be checked alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// One G.729 Annex A frame: 80 samples of 16 bits in, 10 bytes out.
inline constexpr uint32_t kG729FrameBytes = 10;
inline constexpr uint32_t kG729FrameSamples = 80;
inline constexpr uint32_t kG729FramePcmBytes = kG729FrameSamples * 2;

// Playback levels: 0 (silent) to 100 (full), carried as hundredths of a decibel.
inline constexpr int kVolumeMin = 0;
inline constexpr int kVolumeMax = 100;
inline constexpr int32_t kLevelSilent = -10000;
inline constexpr int32_t kLevelFull = 0;
inline constexpr int32_t kUnityGainQ15 = 1 << 15;

// Capture items kept when the block duration gives no count of its own.
inline constexpr uint32_t kDefaultCaptureItems = 50;

// Bytes of one block: (bits / 8) x channels x rate / 1000 x duration, truncated.
uint32_t BlockBytes(uint16_t bits, uint16_t channels, uint32_t rate, uint32_t block_ms);
// Coded bytes of one block: each 160 PCM bytes become one 10-byte frame.
uint32_t EncodedBytesPerBlock(uint32_t block_bytes);
// One second of capture blocks; 50 when the duration gives none.
uint32_t CaptureItemCount(uint32_t block_ms);

// 0..100 to the level scale: 0 or less silent, 100 or more full, else v x 100 - 10000.
int32_t VolumeToLevel(int volume);
// And back: 0 or more gives 100, -10000 or less 0, else (level + 10000) / 100 truncated.
int LevelToVolume(int32_t level);
// Amplitude factor in Q15 for a level; 0 for silence.
int32_t LevelToGainQ15(int32_t level);

int16_t Saturate16(int32_t value);
// acc[i] += sample[i] x gain (Q15).
void MixScaled(int32_t* acc, const int16_t* samples, size_t count, int32_t gain_q15);
// Clips the sums into 16-bit samples.
void SaturateInto(int16_t* out, const int32_t* acc, size_t count);

// A span of `length` bytes from `offset` in a ring of `ring` bytes: the first part runs from the
// offset, the second (possibly empty) from the ring's start.
struct RingParts {
    size_t first_offset;
    size_t first_length;
    size_t second_length;
};
RingParts SplitRing(size_t offset, size_t length, size_t ring);

// A first-in, first-out ring of samples that never blocks: pushing past the capacity drops the
// oldest, popping more than is held pads with silence. Not locked.
class SampleRing {
public:
    void Reset(size_t capacity);
    void Push(const int16_t* samples, size_t count);
    // Copies `count` samples; returns how many were real (the rest are zeros).
    size_t Pop(int16_t* out, size_t count);
    // Drops the oldest until at most `count` remain.
    void TrimTo(size_t count);
    size_t size() const { return fill_; }
    size_t capacity() const { return data_.size(); }

private:
    std::vector<int16_t> data_;
    size_t read_ = 0;
    size_t fill_ = 0;
};
