// The sending half of the user's own camera, over the room's one sender: the stream's
// announcement from the user-interface thread and each coded frame from the capture thread
// (the sender takes both at once). The room flows start and stop it and switch its sending as
// watchers come and go; the media panel shows its preview.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "roomclient/capture/ownvideo.h"

class RoomSender;

class OwnVideoModel final {
public:
    OwnVideoModel(RoomSender& out, CaptureSettings settings, OwnVideo::Hooks hooks = {},
                  Camvideo::SourceMaker maker = Camvideo::MakeSource);
    ~OwnVideoModel();

    // Starts (index: the capture device) or stops the camera; true when it runs (start) or
    // stopped (stop).
    bool StartOwnVideo(int32_t index, bool start, bool send);
    bool running() const { return video_->running(); }
    // Frames are coded and sent while this is on (a member watches the own video).
    void SetSending(bool on) { video_->camera().SetSendFlag(on); }
    bool sending() { return video_->camera().send_flag(); }
    OwnVideo& video() { return *video_; }

private:
    struct Port final : VideoPort {
        explicit Port(RoomSender& out) : out(out) {}
        bool SendVideo(uint16_t type, std::span<const uint8_t> body) override;
        RoomSender& out;
    };

    Port port_;
    std::unique_ptr<OwnVideo> video_;  // last member: its capture thread ends first
};
