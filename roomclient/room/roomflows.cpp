#include "roomclient/room/roomflows.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/profile.h"
#include "proto/values.h"
#include "roomclient/room/roomrouter.h"
#include "roomclient/room/roomsender.h"
#include "roomclient/room/roomsession.h"

namespace {

constexpr size_t kMaxLine = 259;
// Narrowed to 16 bits because the operation travels in the low half of a media event's value,
// where OnMediaEvent compares it.
constexpr uint16_t kGrant = static_cast<uint16_t>(proto::RightsOperation::kGrant);

}  // namespace

std::string FormatWithText(const std::string& format, const std::string& argument) {
    std::string out = format;
    // Only the first marker is looked for, and the inserted argument is not searched again, so a
    // member name containing "%s" stays as it is. A format without a marker comes back without the
    // argument.
    const size_t at = out.find("%s");
    if (at != std::string::npos) out.replace(at, 2, argument);
    // The cut follows the replacement: a 20-byte format with a 300-byte name gives 20 - 2 + 300 =
    // 318 bytes, shortened to 259, so the text after a long name is lost first.
    if (out.size() > kMaxLine) out.resize(kMaxLine);
    return out;
}

void StopWatchingMember(RoomSession& session, RoomSender& out, RoomServices& services,
                        uint32_t user_id) {
    proto::to_relay::WatchVideoRequest stop;
    stop.user_id = user_id;
    stop.value = proto::WatchRequest::kStop;
    // The outcome is not looked at: the cell is released and the watching bit cleared even if the
    // request did not go out.
    out.Send(stop);
    // A release needs no member info; RoomFlows::AttachUserVideo reads it only to open a cell.
    services.AttachUserVideo(kReleaseVideoCell, user_id, nullptr);
    session.SetMemberState(user_id, kMemberWatched, false);
}

// Everything except the devices and the path is held by reference, so those objects must outlive
// the flows.
RoomFlows::RoomFlows(RoomSession& session, RoomSender& out, RoomServices& services,
                     FlowHost& host, RoomMixer& mixer, LayoutState& layout, PanelHost& panels,
                     FlowDevices devices, std::string user_txt)
    : session_(session),
      out_(out),
      services_(services),
      host_(host),
      mixer_(mixer),
      layout_(layout),
      panels_(panels),
      devices_(devices),
      user_txt_(std::move(user_txt)) {}

// The handlers capture this, so the flows must stay alive for as long as the router can deliver
// records.
void RoomFlows::Wire(RoomRouter& router) {
    using namespace proto::to_client;
    router.On<HandRaise>([this](const HandRaise& m) { OnHandRaised(m); });
    router.On<VideoStreamInfo>([this](const VideoStreamInfo& m) { OnUserCameraState(m); });
    router.On<WatcherState>([this](const WatcherState& m) { OnWatcherState(m); });
    router.On<RightsChange>([this](const RightsChange& m) { OnRightsChanged(m); });
    router.On<MuteAll>([this](const MuteAll&) { OnAllSpeakRightsCleared(); });
    router.On<ViewControl>([this](const ViewControl& m) {
        OnViewSync(static_cast<uint32_t>(m.kind), m.value);
    });
    router.On<UserLeave>(Step::kTeacherLeft, [this](const UserLeave& m) {
        // Teacher control ends with the teacher.
        if (m.rights & proto::kRightTeacher)
            OnViewSync(static_cast<uint32_t>(proto::ViewKind::kTeacherControl),
                       static_cast<uint32_t>(proto::TeacherControlValue::kTeacherLeft));
    });
    // Room entry and room flags are handled at once, without PostMediaEvent; only changes of the
    // own rights are posted.
    router.On<RoomInfo>(Step::kRoomEntered,
                        [this](const RoomInfo&) { OnMediaEvent(proto::MediaEvent::kRoomEntered, 0); });
    router.On<RoomInfo>(Step::kRoomFlags, [this](const RoomInfo& m) {
        OnMediaEvent(proto::MediaEvent::kRoomFlags, m.flags);
    });
}

void RoomFlows::SystemLine(const std::string& text) {
    // Passed as text: whoever shows it never reads it as a format.
    services_.AddSystemMessage(text);
}

// Callers make this their last step, so the session already holds the new rights whether the event
// runs now or later.
void RoomFlows::PostMediaEvent(proto::MediaEvent event, uint32_t value) {
    if (post_media_event)
        post_media_event(event, value);
    else
        OnMediaEvent(event, value);
}

// ---- microphone

bool RoomFlows::ToggleMic(int32_t device) {
    // Tested before anything changes, so a false return leaves the flag, the own row and the relay
    // untouched.
    if (!services_.LinkUp()) return false;
    // Kept so that a refused opening, which changes nothing, does not call on_mic.
    const bool was_open = mic_open_;
    const char* key;
    if (mic_open_) {
        // Closing asks for no right. When the right to speak is withdrawn, the session loses it
        // first and the microphone is closed afterwards, so a check here would leave it open.
        out_.Send(proto::to_relay::MicCloseRequest{});
        mic_open_ = false;
        key = "kpc_micp_close";
    } else if (session_.OwnHoldsAny(proto::kRightSpeak)) {
        proto::to_relay::MicOpenRequest open;
        // A negative index becomes 0; cast directly, -1 would go out as 4294967295.
        open.device = static_cast<uint32_t>(std::max(device, 0));
        out_.Send(open);
        mic_open_ = true;
        key = "kpc_micp_open";
    } else {
        key = "kpc_noauth_tosay";
    }
    SystemLineKey(key);
    // The own row, wherever the own member stands now.
    session_.SetMemberState(session_.OwnUserId(), kMemberSpeaking, mic_open_);
    if (mic_open_ != was_open && on_mic) on_mic(mic_open_);
    return true;
}

void RoomFlows::MicButtonStandIn() {
    // With the link up the button opens or closes the microphone; with the link down it only mutes
    // or unmutes the recording line.
    if (services_.LinkUp()) {
        if (!mic_open_) {
            // A mute left from a time without link would keep the newly opened microphone silent,
            // so it is lifted before opening.
            mixer_.SetMute(RoomMixer::kRecordLine, false);
            record_muted_ = false;
        }
        ToggleMic(devices_.record);
        return;
    }
    record_muted_ = !record_muted_;
    mixer_.SetMute(RoomMixer::kRecordLine, record_muted_);
}

// ---- camera

bool RoomFlows::ToggleCamera(int32_t device) {
    const bool was_on = camera_on_;
    // The camera setting starts as -1, which becomes device 0 here.
    int32_t index = std::max(device, 0);
    const int32_t devices = host_.CaptureDeviceCount();
    if (!camera_on_) {
        if (devices <= 0) {
            SystemLineKey("kpc_find_nocamera");
        } else {
            // An index past the last device falls back to that device: 3 with two devices gives 1.
            index = std::min(index, devices - 1);
            // The flags change only when the host reports success, so a failed start leaves the
            // camera off and a later toggle tries to start it again.
            if (host_.StartOwnVideo(index, true, devices_.camera_trans)) {
                camera_on_ = true;
                // Sending begins as the setting says; OnWatcherState may change it while the
                // camera runs.
                camera_send_ = devices_.camera_trans;
                SystemLineKey("kpc_camera_open");
            } else {
                SystemLineKey("kpc_camera_unable");
            }
        }
    } else if (host_.StartOwnVideo(devices > 0 ? std::min(index, devices - 1) : index, false,
                                   false)) {
        // Reached only when the host confirms the stop. Otherwise the camera still counts as on,
        // no line is shown and the result is false.
        camera_on_ = false;
        camera_send_ = false;
        SystemLineKey("kpc_camera_close");
    }
    // Both bits are written on every path, so a failed attempt also refreshes whether a camera is
    // present.
    const uint32_t own = session_.OwnUserId();
    session_.SetMemberState(own, kMemberCameraOn, camera_on_);
    session_.SetMemberState(own, kMemberCameraReady, devices > 0);
    return camera_on_ != was_on;
}

// ---- devices

bool RoomFlows::DeviceSetting(DeviceOp op, uint32_t kind, int32_t& value) {
    // The kind indexes this table and the one below, so both must keep the order recording,
    // playback, camera.
    static constexpr const char* kKeys[] = {"record_deviceid", "play_deviceid",
                                            "camera_deviceid"};
    int32_t* fields[] = {&devices_.record, &devices_.play, &devices_.camera};
    if (kind > kCameraDevice) return false;
    if (op == DeviceOp::kGet) {
        value = *fields[kind];
        return true;
    }
    *fields[kind] = value;
    // Only the recording device reaches the host at once. A new camera index is merely stored and
    // serves when the camera is next toggled with it.
    if (kind == kRecordingDevice) host_.SetRecordDevice(value);
    if (!user_txt_.empty())
        ProfileWriteString("media", kKeys[kind], std::to_string(value).c_str(), user_txt_);
    return true;
}

// ---- speak requests and rights

bool RoomFlows::ApplyToSpeak() {
    // Without an own member the rights count as 0, and the request then depends on a teacher being
    // present.
    const UserNode* own = session_.Own();
    const uint32_t rights = own ? own->info.rights : 0;
    // The order of the checks picks the line shown: a teacher who already holds the right to speak
    // gets this one, not the teacher's.
    if (rights & proto::kRightSpeak) {
        SystemLineKey("kpc_has_sauth");
        return false;
    }
    if (rights & proto::kRightTeacher) {
        SystemLineKey("kpc_is_teacher");
        return false;
    }
    if (!session_.TeacherPresent()) {
        SystemLineKey("kpc_not_online");
        return false;
    }
    // Any outcome but kSent returns false without a line.
    if (out_.Send(proto::to_relay::HandRaise{}) != SendOutcome::kSent) return false;
    SystemLineKey("kpc_apply_ok");
    return true;
}

void RoomFlows::OnHandRaised(const proto::HandRaise& m) {
    const UserNode* node = session_.FindMemberById(m.user_id);
    if (!node) return;
    // Copied before the state changes, so the line below does not rely on the node afterwards.
    const std::string name = node->name;
    session_.SetMemberState(m.user_id, kMemberHandRaised, true);
    SystemLine(FormatWithText(host_.Text("kpc_fmt_applysay"), name));
}

// Updates the member's rights in the session; for the own member it also posts an event, so that
// the microphone and the system lines follow.
void RoomFlows::OnRightsChanged(const proto::RightsChange& m) {
    if (!session_.FindMemberById(m.user_id)) return;
    const uint16_t op = static_cast<uint16_t>(m.operation);
    if (m.operation == proto::RightsOperation::kGrant)
        session_.ChangeMemberRights(m.user_id, m.mask, true);
    else if (m.operation == proto::RightsOperation::kWithdraw)
        session_.ChangeMemberRights(m.user_id, m.mask, false);
    if (m.user_id != session_.OwnUserId()) return;
    // This bit becomes the lowest bit of the code below: 0 or 1 for speaking, 2 or 3 for the
    // document. OnMediaEvent's ranges hold only while kRightsByTeacher is bit 0. If the mask names
    // both rights, speaking wins.
    const uint32_t kind_bit = m.flags & proto::kRightsByTeacher;
    uint32_t c;
    if (m.mask & proto::kRightSpeak)
        c = kind_bit;
    else if (m.mask & proto::kRightDocument)
        c = 2 | kind_bit;
    else
        return;
    // The code goes in the high half and the operation in the low half: code 2 gives 0x20000 | op,
    // and shifting right by 16 yields 2 again.
    PostMediaEvent(proto::MediaEvent::kOwnRightChanged, (c << 16) | op);
}

void RoomFlows::OnAllSpeakRightsCleared() {
    // The ids are collected first so that the member list is not being walked while rights change.
    std::vector<uint32_t> students;
    for (const auto& node : session_.Members().Nodes())
        if (!(node->info.rights & proto::kRightTeacher)) students.push_back(node->info.user_id);
    for (uint32_t id : students) session_.ChangeMemberRights(id, proto::kRightSpeak, false);
    // Teachers were skipped above, so an own teacher lost nothing and needs no event.
    if (session_.IsOwnTeacher()) return;
    // Code 1 means speaking, so OnMediaEvent closes the microphone if it is open.
    PostMediaEvent(proto::MediaEvent::kOwnRightChanged,
                   (1u << 16) | static_cast<uint16_t>(proto::RightsOperation::kWithdraw));
}

// ---- video of the members

void RoomFlows::OnUserCameraState(const proto::VideoStreamInfo& m) {
    session_.SetMemberVideo(m);
    // A record with fourcc 0 gives the member's cell back, after the session has stored the new
    // state.
    if (m.fourcc == 0) host_.ReleaseVideoCell(m.user_id, m.room_id);
}

void RoomFlows::OnWatcherState(const proto::WatcherState& m) {
    // Decides whether camera frames are sent: the first watcher starts it, any other value stops
    // it. The camera itself keeps running, and with the camera off the record has no effect.
    if (!camera_on_) return;
    if (m.value == proto::Watchers::kFirst) {
        // Without the right to video nothing changes, not even the flag already set.
        if (!session_.OwnHoldsAny(proto::kRightVideo)) return;
        camera_send_ = true;
    } else {
        camera_send_ = false;
    }
    host_.SetCameraSendFlag(camera_send_);
}

bool RoomFlows::AttachUserVideo(uint32_t op, uint32_t user_id, const proto::MemberInfo* info) {
    if (op == kReleaseVideoCell) {
        host_.ReleaseVideoCell(user_id, session_.OwnRoomId());
        return true;
    }
    if (op != kOpenVideoCell || !info) return false;
    const UserNode* node = session_.FindMemberById(user_id);
    // The session's name is preferred. The one in the record is a fixed-size field that may lack a
    // terminator, so its length is bounded.
    const std::string caption =
        node ? node->name : std::string(info->name, strnlen(info->name, sizeof info->name));
    return host_.BindVideoCell(user_id, session_.OwnRoomId(), caption, *info);
}

void RoomFlows::OnUserCommand(uint32_t user_id) {
    if (!session_.FindMemberById(user_id)) return;
    StopWatchingMember(session_, out_, services_, user_id);
}

// ---- the view under teacher control

void RoomFlows::SendViewState(proto::ViewKind kind, uint8_t value) {
    // Only the teacher in control tells the others what to show.
    if (!session_.TeacherControlOn() || !session_.IsOwnTeacher()) return;
    proto::to_relay::ViewControl control;
    control.kind = kind;
    control.value = value;
    out_.Send(control);
}

void RoomFlows::ResendViewState() {
    using proto::ViewKind;
    // The page goes first because applying page 0 brings back all four strips, which would undo
    // whatever was sent before it.
    SendViewState(ViewKind::kViewPage, static_cast<uint8_t>(layout_.ViewPage));
    if (layout_.ViewPage == 0)
        SendViewState(ViewKind::kLayout, static_cast<uint8_t>(layout_.LayoutMode));
    // No full-screen flag is kept in the layout state, so it is derived from the four strips that
    // SetFullScreen hides together.
    const bool all_hidden = !layout_.LeftColumnShown && !layout_.RightColumnShown &&
                            !layout_.ChatStripShown && !layout_.StatusStripShown;
    SendViewState(ViewKind::kFullScreen, all_hidden ? 1 : 0);
    // Sent after full screen, since applying that sets the chat strip too: full screen off shows
    // it, and a 0 here then folds it again.
    SendViewState(ViewKind::kChatStrip, layout_.ChatStripShown ? 1 : 0);
}

void RoomFlows::ChangeView(proto::ViewKind kind, int32_t value) {
    // The teacher's own changes reach the others before they apply here.
    SendViewState(kind, static_cast<uint8_t>(value));
    ApplyView(kind, value);
}

void RoomFlows::ApplyView(proto::ViewKind kind, int32_t value) {
    switch (kind) {
        case proto::ViewKind::kLayout:
            // Zero height and width ask LayoutPanels for the whole client area, which also presses
            // the mode's page button.
            LayoutPanels(layout_, panels_, 0, value, 0);
            break;
        case proto::ViewKind::kChatStrip:
            layout_.ChatStripShown = value != 0;
            LayoutPanels(layout_, panels_, 0, layout_.LayoutMode, 0);
            break;
        case proto::ViewKind::kFullScreen:
            SetFullScreen(layout_, panels_, value != 0);
            break;
        case proto::ViewKind::kViewPage:
            SetViewPage(layout_, panels_, value);
            break;
        default:
            return;
    }
    host_.LaidOut();
}

void RoomFlows::ShowStrip(ViewStrip strip, bool shown) {
    // Bound by reference so that the assignment below writes into the layout state; any strip but
    // the two columns means the status strip.
    bool& flag = strip == ViewStrip::kLeftColumn    ? layout_.LeftColumnShown
                 : strip == ViewStrip::kRightColumn ? layout_.RightColumnShown
                                                    : layout_.StatusStripShown;
    flag = shown;
    LayoutPanels(layout_, panels_, 0, layout_.LayoutMode, 0);
    host_.LaidOut();
}

void RoomFlows::RefreshTexts() {
    host_.RefreshTexts();
}

void RoomFlows::OnViewSync(uint32_t kind, uint32_t value) {
    // Applied as the teacher sent it: no refusal, nothing sent on.
    if (kind <= static_cast<uint32_t>(proto::ViewKind::kViewPage)) {
        ApplyView(static_cast<proto::ViewKind>(kind), static_cast<int32_t>(value));
        return;
    }
    if (kind != static_cast<uint32_t>(proto::ViewKind::kTeacherControl)) return;
    if (value == static_cast<uint32_t>(proto::TeacherControlValue::kOn)) {
        session_.SetTeacherControl(true);
        SystemLineKey("kpc_turn_control");
    } else if (value == static_cast<uint32_t>(proto::TeacherControlValue::kOff)) {
        session_.SetTeacherControl(false);
        SystemLineKey("kpc_turn_free");
    } else if (value == static_cast<uint32_t>(proto::TeacherControlValue::kTeacherLeft) &&
               session_.TeacherControlOn()) {
        // On and off above apply regardless of the current state, but this needs control to be on:
        // Wire reports every leaving teacher here, and a free room should show no line.
        session_.SetTeacherControl(false);
        SystemLineKey("kpc_restore_free");
    }
}

// ---- what the window posts

void RoomFlows::OnMediaEvent(proto::MediaEvent event, uint32_t value) {
    switch (event) {
        case proto::MediaEvent::kRoomEntered: {
            mixer_.SelectMic();
            // The monitor, not the capture source: the microphone must still record.
            mixer_.SetMute(RoomMixer::kMonitorLine, true);
            // The button toggles, so this expects the microphone to be closed on entry; OnRoomLeft
            // clears that flag.
            if (session_.OwnHoldsAny(proto::kRightSpeak) && !host_.PressMicButton())
                MicButtonStandIn();
            if (host_.CaptureDeviceCount() > 0) {
                session_.SetMemberState(session_.OwnUserId(), kMemberCameraReady, true);
                ToggleCamera(devices_.camera);
            } else {
                SystemLineKey("kpc_no_camera");
            }
            break;
        }
        case proto::MediaEvent::kOwnRightChanged: {
            // Undoes the packing of OnRightsChanged: codes 0 and 1 concern speaking, 2 and 3 the
            // document, and higher ones are ignored.
            const uint32_t c = value >> 16;
            const uint16_t op = static_cast<uint16_t>(value & 0xFFFF);
            if (c <= 1) {
                if (op == kGrant) {
                    // Pressing the button flips the state, so a grant while the microphone is open
                    // would close it.
                    if (mic_open_) break;
                    if (c == 0) SystemLineKey("kpc_apply_pass");
                    if (!host_.PressMicButton()) MicButtonStandIn();
                } else if (mic_open_) {
                    if (!host_.PressMicButton()) MicButtonStandIn();
                }
            } else if (c <= 3) {
                // Document rights only produce a line here; the session was updated before the
                // event was posted.
                SystemLineKey(op == kGrant ? "kpc_get_share" : "kpc_cancel_share");
            }
            break;
        }
        case proto::MediaEvent::kRoomFlags:
            // A clear flag does not end teacher control; that is left to OnViewSync.
            if (value & proto::kRoomFlagTeacherControl) {
                session_.SetTeacherControl(true);
                SystemLineKey("kpc_msg_40");
            }
            break;
        default:
            break;
    }
}

void RoomFlows::OnRoomLeft() {
    // No close request is sent, since the room is already gone. The callback runs before the flag
    // falls, so MicOpen() still returns true inside it.
    if (mic_open_ && on_mic) on_mic(false);
    mic_open_ = false;
    // As in ToggleCamera, the flags fall only if the host confirms the stop.
    if (camera_on_ && host_.StartOwnVideo(std::max(devices_.camera, 0), false, false)) {
        camera_on_ = false;
        camera_send_ = false;
    }
}
