// The test's own ears and mouth on a sound server: a sound device that plays clips into one sink
// and collects what it records from a source.
#pragma once

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "relay/dsound.h"

namespace soundprobe {

inline constexpr uint32_t kBlock = 320;  // 20 ms at 8 kHz, 16-bit mono
inline constexpr size_t kSamples = kBlock / 2;

class Collector final : public CAudioRecBufferCall {
public:
    void OnCapturedAudio(const uint8_t* pcm, uint32_t length, const int16_t* played) override {
        std::lock_guard<std::mutex> g(mutex);
        const int16_t* s = reinterpret_cast<const int16_t*>(pcm);
        samples.insert(samples.end(), s, s + length / 2);
        with_reference = with_reference && played != nullptr;
    }
    std::vector<int16_t> Take() {
        std::lock_guard<std::mutex> g(mutex);
        return samples;
    }
    size_t size() {
        std::lock_guard<std::mutex> g(mutex);
        return samples.size();
    }
    void Clear() {
        std::lock_guard<std::mutex> g(mutex);
        samples.clear();
    }
    std::mutex mutex;
    std::vector<int16_t> samples;
    bool with_reference = true;
};

// An opened and started device on the server's sink and source; null when either step failed.
inline std::unique_ptr<CDSound> OpenProbe(const std::string& server, const std::string& sink,
                                          const std::string& source,
                                          CAudioRecBufferCall* callback) {
    auto device = std::make_unique<CDSound>();
    device->SetDeviceChoice({server, sink, source});
    device->SetFormat(8000, 16, 1);
    // A probe queues whole clips at once: its queue holds 30 s (twice the block count).
    device->SetPlaybackBuffer(kBlock, 750);
    device->SetCaptureBuffer(kBlock, 8);
    device->SetCallback(callback);
    if (!device->OpenSoundDevice() || !device->Start()) return nullptr;
    return device;
}

// Queues the clip's whole blocks for playing; false when the device refused one.
inline bool QueueClip(CDSound& device, const std::vector<int16_t>& clip) {
    for (size_t i = 0; i + kSamples <= clip.size(); i += kSamples) {
        PcmItem* item = device.GetPlaybackItem();
        if (!item) return false;
        std::memcpy(item->bytes(), &clip[i], kBlock);
        item->length = kBlock;
        if (!device.QueuePlayback(item)) return false;
    }
    return true;
}

}  // namespace soundprobe
