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
    call_back& link = *this;
    flows_ = std::make_unique<RoomFlows>(session_, sender_, link, host, mixer_, layout_, panels,
                                         devices, RoomProgramDir() + "user.txt");
    RoomFlows& flows = *flows_;
    flows.post_media_event = [this](proto::MediaEvent event, uint32_t value) {
        Post(WM_MEDIA_EVENT, static_cast<intptr_t>(event), static_cast<intptr_t>(value));
    };
    flows.on_mic = [](bool open) { ReportRoomEvent("mic", open ? "open" : "closed"); };
    flows.Wire(router_);

    // ---- the view: layout, strips, page and full screen
    commands_.Serve(cmd::kLayoutMode, [this](void* arg, int32_t size) -> int32_t {
        int32_t mode;
        if (!ReadCommandArgument(arg, size, mode)) return 0;
        flows_->SendViewState(proto::ViewKind::kLayout, static_cast<uint8_t>(mode));
        LayoutPanels(0, mode, 0);
        return 1;
    });
    commands_.Serve(cmd::kChatStrip, [this](void* arg, int32_t size) -> int32_t {
        uint8_t shown;
        if (!ReadCommandArgument(arg, size, shown)) return 0;
        flows_->SendViewState(proto::ViewKind::kChatStrip, shown != 0);
        layout_.ChatStripShown = shown != 0;
        Relayout();
        return 1;
    });
    for (int32_t code : {cmd::kLeftColumn, cmd::kRightColumn, cmd::kStatusStrip}) {
        commands_.Serve(code, [this, code](void* arg, int32_t size) -> int32_t {
            uint8_t shown;
            if (!ReadCommandArgument(arg, size, shown)) return 0;
            bool& flag = code == cmd::kLeftColumn    ? layout_.LeftColumnShown
                         : code == cmd::kRightColumn ? layout_.RightColumnShown
                                                     : layout_.StatusStripShown;
            flag = shown != 0;
            Relayout();
            return 1;
        });
    }
    commands_.Serve(cmd::kViewPage, [this](void* arg, int32_t size) -> int32_t {
        int32_t page;
        if (!ReadCommandArgument(arg, size, page)) return 0;
        flows_->SendViewState(proto::ViewKind::kViewPage, static_cast<uint8_t>(page));
        SetViewPage(page);
        return 1;
    });
    commands_.Serve(cmd::kFullScreen, [this](void* arg, int32_t size) -> int32_t {
        uint8_t on;
        if (!ReadCommandArgument(arg, size, on)) return 0;
        flows_->SendViewState(proto::ViewKind::kFullScreen, on != 0);
        SetFullScreen(on != 0);
        return 1;
    });
    commands_.Serve(cmd::kResendView, [this](void*, int32_t) -> int32_t {
        flows_->ResendViewState();
        return 1;
    });
    commands_.Serve(cmd::kRefreshTexts, [this](void*, int32_t) -> int32_t {
        RefreshTexts();
        return 1;
    });

    // ---- microphone, camera, devices, speak requests, video cells
    commands_.Serve(cmd::kToggleMic, [this](void* arg, int32_t size) -> int32_t {
        int32_t device = flows_->Devices().record;
        if (arg) ReadCommandArgument(arg, size, device);
        return flows_->ToggleMic(device) ? 1 : 0;
    });
    commands_.Serve(cmd::kToggleCamera, [this](void* arg, int32_t size) -> int32_t {
        int32_t device = flows_->Devices().camera;
        if (arg) ReadCommandArgument(arg, size, device);
        return flows_->ToggleCamera(device) ? 1 : 0;
    });
    commands_.Serve(cmd::kMicOpen,
                    [this](void*, int32_t) -> int32_t { return flows_->MicOpen() ? 1 : 0; });
    commands_.Serve(cmd::kCameraOn,
                    [this](void*, int32_t) -> int32_t { return flows_->CameraOn() ? 1 : 0; });
    commands_.Serve(cmd::kDeviceSetting, [this](void* arg, int32_t size) -> int32_t {
        if (!arg || size < static_cast<int32_t>(sizeof(DeviceRequest))) return 0;
        auto* request = static_cast<DeviceRequest*>(arg);
        return flows_->DeviceSetting(request->op, request->kind, request->value) ? 1 : 0;
    });
    commands_.Serve(cmd::kApplyToSpeak,
                    [this](void*, int32_t) -> int32_t { return flows_->ApplyToSpeak() ? 1 : 0; });
    commands_.Serve(cmd::kAttachVideo, [this](void* arg, int32_t size) -> int32_t {
        VideoRequest request;
        if (!ReadCommandArgument(arg, size, request)) return 0;
        return flows_->AttachUserVideo(request.op, request.user_id, request.info) ? 1 : 0;
    });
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

void CkatopcDlg::Relayout() {
    LayoutPanels(0, layout_.LayoutMode, 0);
}

void CkatopcDlg::SetFullScreen(bool on) {
    ::SetFullScreen(layout_, *this, on);
    update();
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
