/*
 * Connects the own camera to the room's sender: OwnVideo sends through port_, which passes each
 * body to RoomSender and reports whether it went out.
 */
#include "roomclient/panels/video/ownvideomodel.h"

#include <utility>

#include "roomclient/room/roomsender.h"

OwnVideoModel::OwnVideoModel(RoomSender& out, CaptureSettings settings, OwnVideo::Hooks hooks,
                             Camvideo::SourceMaker maker)
    : port_(out),
      video_(std::make_unique<OwnVideo>(std::move(settings), port_, std::move(hooks),
                                        std::move(maker))) {}

OwnVideoModel::~OwnVideoModel() {
    video_.reset();
}

bool OwnVideoModel::StartOwnVideo(int32_t index, bool start, bool send) {
    // An encoder failure is just false here; MediaModel calls video() directly to tell it apart.
    return video_->StartOwnVideo(index, start, send) == VideoStartResult::kDone;
}

bool OwnVideoModel::Port::SendVideo(uint16_t type, std::span<const uint8_t> body) {
    return out.SendBody(type, body) == SendOutcome::kSent;
}
