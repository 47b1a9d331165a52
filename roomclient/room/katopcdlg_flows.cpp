// The room window's commands of the view and the room flows (microphone, camera, speak
// requests, rights and teacher control), handled on the user-interface thread. The decisions
// are RoomFlows'; the window serves their commands, posts their media events and stands in for
// the panels they reach (the media panel's button and camera, the video wall's cells) until
// those panels offer their hooks.
#include "common/phrasebank.h"
#include "roomclient/katopcapp.h"
#include "roomclient/room/katopcdlg.h"
#include "roomclient/roomevents.h"

namespace {

// The panels reload their texts after a language change in this order.
constexpr PanelId kRefreshOrder[] = {
    PanelId::kChat,      PanelId::kHall,  PanelId::kMemberList,    PanelId::kStatusBar,
    PanelId::kTopTool,   PanelId::kVideoWall, PanelId::kMedia, PanelId::kWhiteboardBar,
    PanelId::kDocBar,
};

}  // namespace

void CkatopcDlg::WireFlows() {
    FlowDevices devices;
    devices.record = settings_.record_device;
    devices.play = settings_.play_device;
    devices.camera = settings_.camera_device;
    devices.camera_trans = settings_.camera_trans;
    FlowHost& host = *this;
    PanelHost& panels = *this;
    flows_ = std::make_unique<RoomFlows>(session_, sender_, commands_, host, mixer_, layout_,
                                         panels, devices, RoomProgramDir() + "user.txt");
    RoomFlows& flows = *flows_;
    flows.post_media_event = [this](proto::MediaEvent event, uint32_t value) {
        Post(WM_MEDIA_EVENT, static_cast<intptr_t>(event), static_cast<intptr_t>(value));
    };
    flows.on_mic = [](bool open) { ReportRoomEvent("mic", open ? "open" : "closed"); };
    flows.Wire(router_);
    // The view, the microphone and camera, the devices, speak requests, video cells and the
    // texts are the flows' to serve.
    commands_.SetFlows(&flows);
}

void CkatopcDlg::RefreshTexts() {
    ShowTitle();
    for (PanelId panel : kRefreshOrder)
        if (const auto& reload = hooks_.refresh_texts[static_cast<int>(panel)]) reload();
}

void CkatopcDlg::OnUserCommand(intptr_t wparam, intptr_t) {
    if (flows_) flows_->OnUserCommand(static_cast<uint32_t>(wparam));
}

void CkatopcDlg::OnMediaEvent(intptr_t wparam, intptr_t lparam) {
    if (flows_)
        flows_->OnMediaEvent(static_cast<proto::MediaEvent>(wparam), static_cast<uint32_t>(lparam));
}

void CkatopcDlg::OnViewSync(intptr_t wparam, intptr_t lparam) {
    if (flows_) flows_->OnViewSync(static_cast<uint32_t>(wparam), static_cast<uint32_t>(lparam));
}

// ---- FlowHost: the panels the flows reach, or their stand-ins

std::string CkatopcDlg::Text(const char* key) const {
    return get_lang(RoomLanguage(), key, CurrentLangIndex());
}

int32_t CkatopcDlg::CaptureDeviceCount() {
    // Without the media panel there is no camera.
    return hooks_.capture_device_count ? hooks_.capture_device_count() : 0;
}

bool CkatopcDlg::StartOwnVideo(int32_t index, bool start, bool send) {
    return hooks_.start_own_video && hooks_.start_own_video(index, start, send);
}

void CkatopcDlg::SetCameraSendFlag(bool on) {
    if (hooks_.set_camera_send) hooks_.set_camera_send(on);
}

void CkatopcDlg::SetRecordDevice(int32_t index) {
    if (hooks_.set_record_device) hooks_.set_record_device(index);
}

bool CkatopcDlg::PressMicButton() {
    if (!hooks_.press_mic_button) return false;
    hooks_.press_mic_button();
    return true;
}

bool CkatopcDlg::BindVideoCell(uint32_t user_id, uint32_t room_id, const std::string& caption,
                               const proto::MemberInfo& info) {
    if (hooks_.bind_video_cell) return hooks_.bind_video_cell(user_id, room_id, caption, info);
    // The stand-in cell: always free, shows nothing.
    ReportRoomEvent("video", "open " + caption);
    return true;
}

void CkatopcDlg::ReleaseVideoCell(uint32_t user_id, uint32_t room_id) {
    if (hooks_.release_video_cell) {
        hooks_.release_video_cell(user_id, room_id);
        return;
    }
    ReportRoomEvent("video", "release " + std::to_string(user_id));
}

void CkatopcDlg::LaidOut() {
    update();
}
