// Short notification sounds: RIFF WAVE files of PCM samples played through the sound server on
// a thread of their own, so the caller never waits. Every failure is silent; a sound is only a
// hint to the user.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Longest stretch of a file that is played.
inline constexpr uint32_t kMaxSoundSeconds = 10;

struct WavSound {
    uint32_t rate = 0;
    uint16_t channels = 0;
    uint16_t bits = 0;  // 8 (unsigned) or 16 (signed little-endian)
    std::vector<uint8_t> samples;
};

// Reads a RIFF WAVE image: the "fmt " chunk (PCM, 8 or 16 bits, 1 or 2 channels, 1 to 192000
// samples a second) and the "data" chunk, cut to whole frames of at most kMaxSoundSeconds.
// False for anything else, or a chunk that runs past the end.
bool DecodeWav(const uint8_t* bytes, size_t size, WavSound& out);

// Plays one sound to its end; false when the file cannot be read or no sound server takes it.
bool PlayWavFile(const std::string& path);

class SoundPlayer {
public:
    SoundPlayer() = default;
    // Waits for a sound that is playing to end (at most kMaxSoundSeconds).
    ~SoundPlayer();
    SoundPlayer(const SoundPlayer&) = delete;
    SoundPlayer& operator=(const SoundPlayer&) = delete;

    // Plays the file after the one that is playing; a request that is still waiting is replaced.
    void Play(const std::string& path);

private:
    void Run();

    std::mutex lock_;
    std::condition_variable wake_;
    std::string pending_;  // under lock_; empty when nothing waits
    bool stop_ = false;    // under lock_
    std::thread thread_;   // started by the first Play
};
