// The sending half of the user's own video, as the media panel runs it: starting and stopping
// the camera with its announcement to the relay service, wrapping each coded frame for the
// local link, and keeping the newest captured frame for the panel's preview.
//
// Threads: StartOwnVideo, TakePreview and the destructor run on the user-interface thread;
// SendFrame and ShowLocalFrame (and so the port's frame sends and the hooks) on the capture
// thread; RequestSnapshot and camera().SetSendFlag on any thread. The preview never touches a
// widget: the panel is told a picture waits and fetches it on its own thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

#include "roomclient/capture/camvideo.h"
#include "roomclient/capture/picture.h"

// The local link as the own video uses it: a VideoFrame or VideoStreamInfo body under its local
// message number. Called from the user-interface thread and from the capture thread.
class VideoPort {
public:
    virtual bool SendVideo(uint16_t type, std::span<const uint8_t> body) = 0;

protected:
    ~VideoPort() = default;
};

enum class VideoStartResult {
    kDone,           // started (or already running), or stopped
    kNoDevice,       // no device with that index, or it cannot be opened or started
    kEncoderFailed,  // the device's frames cannot be coded; the device is released again
};

class OwnVideo final : private videocall {
public:
    struct Hooks {
        std::function<void()> preview_ready;           // a new frame waits for TakePreview
        std::function<void(const Picture&)> snapshot;  // the frame a snapshot asked for
    };

    OwnVideo(CaptureSettings settings, VideoPort& port, Hooks hooks = {},
             Camvideo::SourceMaker maker = Camvideo::MakeSource);
    ~OwnVideo();

    // Start: the device of that index is built, its encoder set up, the stream announced
    // (fourcc "XVID" and the camera's size) and capture started; with send, frames are coded
    // and sent from the first one. Starting a running camera does nothing. Stop: the camera is
    // released and the announcement withdrawn (fourcc 0).
    VideoStartResult StartOwnVideo(int32_t index, bool start, bool send);
    bool running() const { return running_; }
    Camvideo& camera() { return camera_; }

    // The newest captured frame, top-down, when one came since the last call; out's storage
    // is swapped with the preview's, so frames cost no allocation.
    bool TakePreview(Picture& out);
    void RequestSnapshot() { snapshot_wanted_.store(true); }

private:
    void SendFrame(const uint8_t* data, uint32_t length, uint32_t raw_size, bool key) override;
    void ShowLocalFrame(const uint8_t* pixels, const FrameFormat& format) override;
    bool Announce(bool on);

    VideoPort& port_;
    const Hooks hooks_;
    Camvideo camera_;
    bool running_ = false;

    std::vector<uint8_t> body_;  // capture thread: the frame being sent

    std::mutex preview_lock_;
    Picture preview_;
    bool preview_fresh_ = false;
    std::atomic<bool> snapshot_wanted_{false};
    Picture snapshot_;  // capture thread
};
