// The user's camera as a stream of coded frames: the chosen capture device delivers 320 x 240
// BGR frames at 20 a second to a thread of its own, which hands each frame, bottom-up, first to
// the frame sink to be shown and then, while sending is on, codes it and hands the coded frame
// to the sink.
//
// Threads: everything but OnCapturedFrame, SetSendFlag and the sink's calls runs on the thread
// that owns the camera (the user-interface thread). The sink is called on the capture thread,
// one frame at a time. SetSendFlag may be called from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "common/framepress.h"
#include "roomclient/capture/capturedevices.h"
#include "roomclient/capture/framesource.h"

inline constexpr int32_t kCaptureWidth = 320;
inline constexpr int32_t kCaptureHeight = 240;
inline constexpr int32_t kCaptureBits = 24;
inline constexpr int32_t kCaptureRate = kFrameRate;
inline constexpr int32_t kCameraQuality = 1;
inline constexpr int32_t kCameraKeyInterval = 25;

// The frame sink (the media panel's). Both run on the capture thread.
class videocall {
public:
    // One coded frame: length bytes; raw_size the uncompressed frame's size.
    virtual void SendFrame(const uint8_t* data, uint32_t length, uint32_t raw_size, bool key) = 0;
    // One captured frame, bottom-up, as format describes it.
    virtual void ShowLocalFrame(const uint8_t* pixels, const FrameFormat& format) = 0;

protected:
    ~videocall() = default;
};

class Camvideo {
public:
    using SourceMaker = std::function<std::unique_ptr<FrameSource>(const CaptureDevice&)>;
    // V4L2 devices through libv4l2, the pattern through PatternSource.
    static std::unique_ptr<FrameSource> MakeSource(const CaptureDevice& device);

    explicit Camvideo(CaptureSettings settings, SourceMaker maker = MakeSource);
    ~Camvideo();
    Camvideo(const Camvideo&) = delete;
    Camvideo& operator=(const Camvideo&) = delete;

    // True when at least one capture device exists; *count (when given) is their number.
    // Without devices *count is left as it was.
    bool CountCaptureDevices(int32_t* count = nullptr) const;
    // True when a device has this index; it is kept for the next build.
    bool SelectCaptureDevice(int32_t index);
    // Opens the kept device and asks it for 320 x 240 at 20 frames a second. The width and
    // height stay 0 when it will not give that size (and StartEncoder then fails). False, with
    // nothing held, when the device cannot be opened.
    bool BuildCaptureGraph();
    // Sets up the encoder for the built device's frames; false when it cannot code them.
    bool StartEncoder();
    // Starts the device and the capture thread.
    bool Run();
    // Stops the thread, releases the device and ends the encoder; always true. The send flag
    // and the sink stay as they are.
    bool StopCaptureGraph();

    // One captured frame, bottom-up (the capture thread's work; tests may call it instead).
    // A frame shorter than the input format's image size is dropped.
    void OnCapturedFrame(const uint8_t* pixels, size_t length);

    void SetFrameSink(videocall* sink) { sink_.store(sink); }
    // Turning sending on makes the next coded frame a key frame, so that a new watcher can
    // start with it.
    void SetSendFlag(bool on);
    bool send_flag() const { return send_flag_.load(); }

    bool built() const { return source_ != nullptr; }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    int32_t bits() const { return bits_; }
    uint32_t fourcc() const { return fourcc_; }
    const FrameFormat& input_format() const { return input_; }
    // Frames the capture thread dropped because they arrived short.
    uint64_t short_frames() const { return short_frames_.load(); }

private:
    void CaptureLoop();
    void ReleaseSource();

    const CaptureSettings settings_;
    const SourceMaker maker_;
    std::atomic<videocall*> sink_{nullptr};
    std::atomic<bool> send_flag_{false};
    std::atomic<bool> key_wanted_{false};

    CaptureDevice device_;
    bool selected_ = false;
    std::unique_ptr<FrameSource> source_;
    size_t source_stride_ = 0;
    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t bits_ = kCaptureBits;
    uint32_t fourcc_ = 0;

    FrameFormat input_;
    FrameFormat output_format_;
    FrameCodecState codec_;
    std::vector<uint8_t> output_;
    std::vector<uint8_t> frame_;  // the current frame, bottom-up

    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<uint64_t> short_frames_{0};
};
