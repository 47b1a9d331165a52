// The test's own ears and mouth on a sound server: a sound device that plays clips into one sink
// and collects what it records from a source.
#pragma once

#include <pulse/simple.h>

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

// A recording backlog of 5 s at the server: an ear that must lose nothing while its thread runs
// late on a loaded machine.
inline constexpr uint32_t kEarBlocks = 250;

// An opened and started device on the server's sink and source; null when either step failed.
// `capture_blocks`: how much of the recording the server keeps for the probe's thread.
inline std::unique_ptr<CDSound> OpenProbe(const std::string& server, const std::string& sink,
                                          const std::string& source,
                                          CAudioRecBufferCall* callback,
                                          uint32_t capture_blocks = 8) {
    auto device = std::make_unique<CDSound>();
    device->SetDeviceChoice({server, sink, source});
    device->SetFormat(8000, 16, 1);
    // A probe queues whole clips at once: its queue holds 30 s (twice the block count).
    device->SetPlaybackBuffer(kBlock, 750);
    device->SetCaptureBuffer(kBlock, capture_blocks);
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

// A mouth that hands the whole clip to the sound server at once, to be played from the server's
// buffer on the sink's own clock: a probe that queues its blocks in real time leaves gaps in the
// clip whenever its thread runs late on a loaded machine. Playing starts once the whole clip is
// there; it ends with the object.
class WholeClipMouth {
public:
    WholeClipMouth(const std::string& server, const std::string& sink,
                   const std::vector<int16_t>& clip) {
        const pa_sample_spec spec{PA_SAMPLE_S16LE, 8000, 1};
        const uint32_t bytes = static_cast<uint32_t>(clip.size() * sizeof(int16_t));
        pa_buffer_attr attr;
        attr.maxlength = bytes;
        attr.tlength = bytes;
        attr.prebuf = bytes;
        attr.minreq = static_cast<uint32_t>(-1);
        attr.fragsize = static_cast<uint32_t>(-1);
        int error = 0;
        stream_ = pa_simple_new(server.c_str(), "probe", PA_STREAM_PLAYBACK, sink.c_str(), "clip",
                                &spec, nullptr, &attr, &error);
        if (stream_ && !clip.empty())
            written_ = pa_simple_write(stream_, clip.data(), bytes, &error) == 0;
    }
    ~WholeClipMouth() {
        if (stream_) pa_simple_free(stream_);
    }
    WholeClipMouth(const WholeClipMouth&) = delete;
    WholeClipMouth& operator=(const WholeClipMouth&) = delete;
    // The whole clip is with the server.
    bool ok() const { return written_; }

private:
    pa_simple* stream_ = nullptr;
    bool written_ = false;
};

}  // namespace soundprobe
