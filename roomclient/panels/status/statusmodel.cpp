/*
 * Holds what the status bar shows and carries out its commands. Session notices refresh the copied
 * member count and teacher name, and on_change then tells the widget to read the texts again.
 * Commands and device changes go out through the services, the sender and the session.
 */
#include "roomclient/panels/status/statusmodel.h"

#include <cstdio>
#include <utility>

#include "proto/values.h"
#include "roomclient/room/roomsender.h"

std::string ElapsedText(int32_t minutes) {
    // A negative time shows as 00:00. Otherwise 75 gives 01:15, and 6000 gives 100:00 because the
    // width is a minimum.
    if (minutes < 0) minutes = 0;
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d", static_cast<int>(minutes / 60),
                  static_cast<int>(minutes % 60));
    return text;
}

// Fills the first %d or %s, whichever comes, with text that is already formatted. "%d of %s,
// 100%%" with "5" gives "5 of %s, 100%". Percent signs inside the argument are copied as they are.
std::string FillOne(const std::string& format, const std::string& argument) {
    std::string out;
    bool filled = false;
    for (size_t i = 0; i < format.size(); ++i) {
        // A percent sign at the very end has no partner and is copied.
        if (format[i] == '%' && i + 1 < format.size()) {
            const char c = format[i + 1];
            if (c == '%') {
                out += '%';
                ++i;
                continue;
            }
            if ((c == 'd' || c == 's') && !filled) {
                out += argument;
                filled = true;
                ++i;
                continue;
            }
        }
        out += format[i];
    }
    return out;
}

StatusModel::StatusModel(RoomSession& room, RoomSender& out, RoomServices& services,
                         std::function<std::string(const char*)> text)
    : room_(room), out_(out), services_(services), text_(std::move(text)) {
    // Without a lookup function the key itself serves as the text.
    if (!text_) text_ = [](const char* key) { return std::string(key); };
    // The starting values are read here because notices report later changes.
    member_count_ = room_.MemberCount();
    teacher_name_ = room_.TeacherName();
    watch_ = room_.Watch([this](const SessionNotice& n) { Follow(n); });
}

void StatusModel::Follow(const SessionNotice& n) {
    switch (n.change) {
        case SessionChange::kMemberCount:
            member_count_ = room_.MemberCount();
            break;
        case SessionChange::kTeacherName:
            teacher_name_ = room_.TeacherName();
            break;
        case SessionChange::kRoomLeft:
            // The count and the name follow as notices of their own; nothing stale meanwhile.
            member_count_ = 0;
            teacher_name_.clear();
            break;
        // No copy is kept of this state, but the widget still has to redraw.
        case SessionChange::kTeacherControl:
            break;
        default:
            // Other notices change nothing shown here, so they cause no redraw.
            return;
    }
    Changed();
}

void StatusModel::Changed() {
    if (on_change) on_change();
}

std::string StatusModel::CountText() const {
    return FillOne(text_("kpc_fmt_roomcnt"), std::to_string(member_count_));
}

std::string StatusModel::TeacherText() const {
    return FillOne(text_("kpc_fmt_speaker"), teacher_name_);
}

void StatusModel::OnMinute() {
    ++minutes_;
    Changed();
}

void StatusModel::SystemLine(const std::string& text) {
    services_.AddSystemMessage(text);
}

// The result says whether the id belongs to this model, not whether the command succeeded: a
// refused command still returns true.
bool StatusModel::OnCommand(int32_t id) {
    if (id >= status::kViewItemFirst && id <= status::kViewItemLast) {
        // Refused under teacher control for a member who is not the teacher: the mark stays.
        if (services_.SetViewPage(id - status::kViewItemFirst)) {
            marked_view_item_ = id;
            Changed();
        }
        return true;
    }
    if (id != status::kControlOn && id != status::kControlOff) return false;
    // Anyone but the teacher gets a system line, and nothing is sent or changed.
    if (!services_.IsOwnTeacher()) {
        SystemLine(text_("kpc_msg_15"));
        return true;
    }
    const bool on = id == status::kControlOn;
    proto::to_relay::ViewControl control;
    control.kind = proto::ViewKind::kTeacherControl;
    control.value = static_cast<uint8_t>(on ? proto::TeacherControlValue::kOn
                                            : proto::TeacherControlValue::kOff);
    // The others learn of the change through the relay, while the next call sets the state in this
    // client's own session.
    out_.Send(control);
    room_.SetTeacherControl(on);
    SystemLine(text_(on ? "kpc_msg_40" : "kpc_msg_41"));
    // Everybody takes over the teacher's whole view.
    if (on) services_.ResendViewState();
    Changed();
    return true;
}

void StatusModel::OnApplyToSpeak() {
    services_.ApplyToSpeak();
}

int32_t StatusModel::DeviceIndex(uint32_t kind) {
    int32_t value = 0;
    // Without a stored setting a camera gives -1, which selects nothing, and a sound device gives
    // 0, the default device.
    if (!services_.DeviceSetting(DeviceOp::kGet, kind, value))
        return kind == kCameraDevice ? -1 : 0;
    return value;
}

void StatusModel::SetDevice(uint32_t kind, int32_t value) {
    services_.DeviceSetting(DeviceOp::kSet, kind, value);
}

void StatusModel::ApplyCamera(int32_t index) {
    const int32_t old = DeviceIndex(kCameraDevice);
    // An unchanged choice must not interrupt a running camera.
    if (index == old) return;
    // The running camera is switched off under its old index before the new one goes on: from 0 to
    // 1 this toggles 0, then 1. A camera that is off just gets the new setting.
    if (services_.CameraOn()) {
        services_.ToggleCamera(old);
        services_.ToggleCamera(index);
    }
    SetDevice(kCameraDevice, index);
}

void StatusModel::ApplySound(int32_t record, int32_t play) {
    const int32_t old_record = DeviceIndex(kRecordingDevice);
    const int32_t old_play = DeviceIndex(kPlaybackDevice);
    if (record != old_record) {
        // An open microphone moves to the new device in the same way, old one first.
        if (services_.MicOpen()) {
            services_.ToggleMic(old_record);
            services_.ToggleMic(record);
        }
        SetDevice(kRecordingDevice, record);
    }
    // Playback needs no toggling here; storing the setting is all this does.
    if (play != old_play) SetDevice(kPlaybackDevice, play);
}
