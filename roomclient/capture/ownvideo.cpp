/*
 * Drives the camera and is its frame sink. StartOwnVideo selects, builds, sets up the encoder,
 * announces and runs, undoing the earlier steps when a later one fails. The capture thread then
 * calls ShowLocalFrame and SendFrame. Only the preview passes between threads under a lock;
 * snapshot_wanted_ is atomic, and body_ and snapshot_ stay with the capture thread.
 */
#include "roomclient/capture/ownvideo.h"

#include <utility>

#include "proto/codec.h"
#include "proto/locallink.h"
#include "proto/messages.h"

OwnVideo::OwnVideo(CaptureSettings settings, VideoPort& port, Hooks hooks,
                   Camvideo::SourceMaker maker)
    : port_(port), hooks_(std::move(hooks)), camera_(std::move(settings), std::move(maker)) {
    camera_.SetFrameSink(this);
}

OwnVideo::~OwnVideo() {
    camera_.StopCaptureGraph();  // the capture thread ends before the sink goes
}

bool OwnVideo::Announce(bool on) {
    proto::VideoStreamInfo info;
    if (on) {
        info.fourcc = camera_.fourcc();
        info.width = uint16_t(camera_.width());
        info.height = uint16_t(camera_.height());
        info.bits = uint16_t(camera_.bits());
    }
    uint8_t body[proto::kVideoStreamInfoSize];
    return proto::EncodeInto(info, body, sizeof body) &&
           port_.SendVideo(proto::local_in::kVideoStreamInfo, {body, sizeof body});
}

VideoStartResult OwnVideo::StartOwnVideo(int32_t index, bool start, bool send) {
    if (!start) {
        if (!running_) return VideoStartResult::kDone;
        // Stopping joins the capture thread, so no frame can follow the withdrawn announcement.
        camera_.StopCaptureGraph();
        Announce(false);
        running_ = false;
        return VideoStartResult::kDone;
    }
    if (running_) return VideoStartResult::kDone;
    if (!camera_.SelectCaptureDevice(index) || !camera_.BuildCaptureGraph())
        return VideoStartResult::kNoDevice;
    if (!camera_.StartEncoder()) {
        // The device was opened for this start; left open, it would stay busy for the next.
        camera_.StopCaptureGraph();
        return VideoStartResult::kEncoderFailed;
    }
    // Announced before the first frame can leave, so watchers set up their decoders first.
    Announce(true);
    // The stream is already announced here, so a failed start has to withdraw it as well as
    // release the camera.
    if (!camera_.Run()) {
        camera_.StopCaptureGraph();
        Announce(false);
        return VideoStartResult::kNoDevice;
    }
    // With send false the flag is left alone, and stopping does not clear it either, so an earlier
    // setting stays in force.
    if (send) camera_.SetSendFlag(true);
    running_ = true;
    return VideoStartResult::kDone;
}

void OwnVideo::SendFrame(const uint8_t* data, uint32_t length, uint32_t raw_size, bool key) {
    proto::VideoFrame frame;
    frame.raw_size = raw_size;
    frame.flags = key ? proto::kVideoKeyFrame : 0;
    frame.data = {data, length};
    // The vector keeps its capacity between frames, so it allocates only when a frame is larger
    // than those before.
    body_.resize(proto::EncodedSize(frame));
    // Refused when it would not fit the link's frame.
    if (!proto::EncodeInto(frame, body_.data(), body_.size())) return;
    port_.SendVideo(proto::local_in::kVideoFrame, body_);
}

void OwnVideo::ShowLocalFrame(const uint8_t* pixels, const FrameFormat& format) {
    bool copied;
    {
        std::lock_guard<std::mutex> g(preview_lock_);
        copied = CopyToPicture(pixels, format.image_size, format, preview_);
        // A failed copy does not clear the mark of an earlier picture still waiting to be fetched.
        preview_fresh_ = preview_fresh_ || copied;
    }
    // Called after the lock is released, so the hook may call TakePreview, which takes the same
    // lock, without deadlock.
    if (copied && hooks_.preview_ready) hooks_.preview_ready();
    // The exchange uses up the request even when no hook is set or the copy fails. The snapshot
    // has its own picture because TakePreview may swap preview_ away while the hook reads.
    if (snapshot_wanted_.exchange(false) && hooks_.snapshot &&
        CopyToPicture(pixels, format.image_size, format, snapshot_))
        hooks_.snapshot(snapshot_);
}

bool OwnVideo::TakePreview(Picture& out) {
    std::lock_guard<std::mutex> g(preview_lock_);
    if (!preview_fresh_) return false;
    // The caller's old picture becomes the target of the next copy. Its stale content is never
    // handed out, because the mark is cleared under the same lock.
    std::swap(out, preview_);
    preview_fresh_ = false;
    return true;
}
