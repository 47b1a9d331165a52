// The room window's commands of the view and the room flows (microphone, camera, speak
// requests, rights and teacher control), handled on the user-interface thread. Only the view
// and its state are done here so far; the flows' own change fills in the rest.
#include "common/phrasebank.h"
#include "roomclient/katopcapp.h"
#include "roomclient/room/katopcdlg.h"

namespace {

using namespace proto::to_client;

// The panels reload their texts after a language change in this order.
constexpr PanelId kRefreshOrder[] = {
    PanelId::kChat,      PanelId::kHall,  PanelId::kMemberList,    PanelId::kStatusBar,
    PanelId::kTopTool,   PanelId::kVideoWall, PanelId::kMedia, PanelId::kWhiteboardBar,
    PanelId::kDocBar,
};

}  // namespace

void CkatopcDlg::WireFlows() {
    // ---- the view: layout, strips, page and full screen
    commands_.Serve(cmd::kLayoutMode, [this](void* arg, int32_t size) -> int32_t {
        int32_t mode;
        if (!ReadCommandArgument(arg, size, mode)) return 0;
        SendViewState(proto::ViewKind::kLayout, static_cast<uint8_t>(mode));
        LayoutPanels(0, mode, 0);
        return 1;
    });
    commands_.Serve(cmd::kChatStrip, [this](void* arg, int32_t size) -> int32_t {
        uint8_t shown;
        if (!ReadCommandArgument(arg, size, shown)) return 0;
        SendViewState(proto::ViewKind::kChatStrip, shown != 0);
        layout_.chat_strip_shown = shown != 0;
        Relayout();
        return 1;
    });
    for (int32_t code : {cmd::kLeftColumn, cmd::kRightColumn, cmd::kStatusStrip}) {
        commands_.Serve(code, [this, code](void* arg, int32_t size) -> int32_t {
            uint8_t shown;
            if (!ReadCommandArgument(arg, size, shown)) return 0;
            bool& flag = code == cmd::kLeftColumn    ? layout_.left_column_shown
                         : code == cmd::kRightColumn ? layout_.right_column_shown
                                                     : layout_.status_strip_shown;
            flag = shown != 0;
            Relayout();
            return 1;
        });
    }
    commands_.Serve(cmd::kViewPage, [this](void* arg, int32_t size) -> int32_t {
        int32_t page;
        if (!ReadCommandArgument(arg, size, page)) return 0;
        SendViewState(proto::ViewKind::kViewPage, static_cast<uint8_t>(page));
        SetViewPage(page);
        return 1;
    });
    commands_.Serve(cmd::kFullScreen, [this](void* arg, int32_t size) -> int32_t {
        uint8_t on;
        if (!ReadCommandArgument(arg, size, on)) return 0;
        SendViewState(proto::ViewKind::kFullScreen, on != 0);
        SetFullScreen(on != 0);
        return 1;
    });
    commands_.Serve(cmd::kResendView, [this](void*, int32_t) -> int32_t {
        ResendViewState();
        return 1;
    });
    commands_.Serve(cmd::kRefreshTexts, [this](void*, int32_t) -> int32_t {
        RefreshTexts();
        return 1;
    });

    // ---- microphone, camera, devices, speak requests, video cells
    commands_.Serve(cmd::kToggleMic, [this](void* arg, int32_t size) -> int32_t {
        int32_t device = settings_.record_device;
        if (arg) ReadCommandArgument(arg, size, device);
        return ToggleMic(device) ? 1 : 0;
    });
    commands_.Serve(cmd::kToggleCamera, [this](void* arg, int32_t size) -> int32_t {
        int32_t device = settings_.camera_device;
        if (arg) ReadCommandArgument(arg, size, device);
        return ToggleCamera(device) ? 1 : 0;
    });
    commands_.Serve(cmd::kMicOpen, [this](void*, int32_t) -> int32_t { return mic_open_; });
    commands_.Serve(cmd::kCameraOn, [this](void*, int32_t) -> int32_t { return camera_on_; });
    commands_.Serve(cmd::kDeviceSetting, [this](void* arg, int32_t size) -> int32_t {
        if (!arg || size < static_cast<int32_t>(sizeof(DeviceRequest))) return 0;
        DeviceSetting(arg, size);
        return 1;
    });
    commands_.Serve(cmd::kApplyToSpeak,
                    [this](void*, int32_t) -> int32_t { return ApplyToSpeak() ? 1 : 0; });
    commands_.Serve(cmd::kAttachVideo, [this](void* arg, int32_t size) -> int32_t {
        return AttachUserVideo(arg, size) ? 1 : 0;
    });

    // ---- what the relay reports of the flows
    router_.On<UserLeave>(Step::kTeacherLeft, [this](const UserLeave& m) {
        // Teacher control ends with the teacher.
        if (m.rights & proto::kRightTeacher)
            OnViewSync(static_cast<intptr_t>(proto::ViewKind::kTeacherControl),
                       static_cast<intptr_t>(proto::TeacherControlValue::kTeacherLeft));
    });
    router_.On<RoomInfo>(Step::kRoomEntered, [this](const RoomInfo&) {
        OnMediaEvent(static_cast<intptr_t>(proto::MediaEvent::kRoomEntered), 0);
    });
    router_.On<RoomInfo>(Step::kRoomFlags, [this](const RoomInfo& m) {
        OnMediaEvent(static_cast<intptr_t>(proto::MediaEvent::kRoomFlags),
                     static_cast<intptr_t>(m.flags));
    });
    router_.On<ViewControl>([this](const ViewControl& m) {
        OnViewSync(static_cast<intptr_t>(m.kind), static_cast<intptr_t>(m.value));
    });
    // HandRaise, VideoStreamInfo, WatcherState, RightsChange and MuteAll come with the flows.
}

void CkatopcDlg::SendViewState(proto::ViewKind kind, uint8_t value) {
    // Only the teacher in control tells the others what to show.
    if (!session_.TeacherControlOn() || !session_.IsOwnTeacher()) return;
    proto::to_relay::ViewControl control;
    control.kind = kind;
    control.value = value;
    sender_.Send(control);
}

void CkatopcDlg::ResendViewState() {
    using proto::ViewKind;
    SendViewState(ViewKind::kViewPage, static_cast<uint8_t>(layout_.view_page));
    if (layout_.view_page == 0)
        SendViewState(ViewKind::kLayout, static_cast<uint8_t>(layout_.layout_mode));
    const bool all_hidden = !layout_.left_column_shown && !layout_.right_column_shown &&
                            !layout_.chat_strip_shown && !layout_.status_strip_shown;
    SendViewState(ViewKind::kFullScreen, all_hidden ? 1 : 0);
    SendViewState(ViewKind::kChatStrip, layout_.chat_strip_shown ? 1 : 0);
}

void CkatopcDlg::RefreshTexts() {
    ShowTitle();
    for (PanelId panel : kRefreshOrder)
        if (const auto& reload = hooks_.refresh_texts[static_cast<int>(panel)]) reload();
}

bool CkatopcDlg::ToggleMic(int32_t) {
    return false;
}

bool CkatopcDlg::ToggleCamera(int32_t) {
    return false;
}

bool CkatopcDlg::StopOwnCamera() {
    return false;
}

void CkatopcDlg::DeviceSetting(void*, int32_t) {}

bool CkatopcDlg::ApplyToSpeak() {
    return false;
}

bool CkatopcDlg::AttachUserVideo(void*, int32_t) {
    return false;
}

void CkatopcDlg::OnUserCommand(intptr_t, intptr_t) {}

void CkatopcDlg::OnMediaEvent(intptr_t, intptr_t) {}

void CkatopcDlg::OnViewSync(intptr_t, intptr_t) {}

void CkatopcDlg::Relayout() {
    LayoutPanels(0, layout_.layout_mode, 0);
}

void CkatopcDlg::SetFullScreen(bool on) {
    ::SetFullScreen(layout_, *this, on);
    update();
}
