// The platform end of the sound device: one playback and one capture stream of whole PCM
// blocks. The device's threads drive it; tests replace it with a fake clocked by hand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Which sound server and devices to use; an empty name means the default.
struct SoundDeviceChoice {
    std::string server;
    std::string sink;    // playback
    std::string source;  // capture
};

struct SoundStreamConfig {
    uint32_t rate = 8000;
    uint16_t bits = 16;
    uint16_t channels = 1;
    uint32_t block_bytes = 0;     // both directions move whole blocks of this size
    uint32_t playback_lead = 2;   // blocks written ahead of the play position
    uint32_t capture_blocks = 0;  // capture backlog the server may keep
    SoundDeviceChoice device;
};

// What the streams ask of the sound server, in bytes. The server runs the device itself with a
// buffer of about a quarter of the playback target, never below 10 ms: a smaller one would wake
// it (and every client of the device) thousands of times a second.
struct StreamBuffering {
    uint32_t play_target = 0;    // kept queued for playing: the output delay
    uint32_t play_request = 0;   // the server asks for more once this much was played
    uint32_t play_start = 0;     // queued before playing starts
    uint32_t device_buffer = 0;  // what the target leaves the device: target / 2 - request
    uint32_t capture_fragment = 0;
    uint32_t capture_max = 0;
};
inline constexpr uint32_t kMinSoundBufferMs = 10;
StreamBuffering PlanBuffering(const SoundStreamConfig& config);

class SoundBackend {
public:
    virtual ~SoundBackend() = default;
    // Opens both streams, paused. On failure nothing stays open.
    virtual bool Open(const SoundStreamConfig& config) = 0;
    // Lets both streams run.
    virtual bool Start() = 0;
    virtual void Close() = 0;
    // Waits until the playback stream takes one more block; false when interrupted or the
    // stream broke (after waiting about a block, so callers may simply retry).
    virtual bool WaitWritable() = 0;
    virtual bool Write(const uint8_t* block, size_t bytes) = 0;
    // Waits for one whole captured block; false when interrupted or the stream broke.
    virtual bool ReadBlock(uint8_t* block, size_t bytes) = 0;
    // Wakes both waits and keeps them from blocking until the next Open.
    virtual void Interrupt() = 0;
};

// The PulseAudio streams; see pulsebackend.cpp.
std::unique_ptr<SoundBackend> MakePulseBackend();
