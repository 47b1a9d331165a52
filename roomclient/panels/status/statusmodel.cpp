#include "roomclient/panels/status/statusmodel.h"

#include <cstdio>
#include <utility>

#include "proto/values.h"
#include "roomclient/room/callback.h"
#include "roomclient/room/roomsender.h"

std::string ElapsedText(int32_t minutes) {
    if (minutes < 0) minutes = 0;
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d", static_cast<int>(minutes / 60),
                  static_cast<int>(minutes % 60));
    return text;
}

std::string FillOne(const std::string& format, const std::string& argument) {
    std::string out;
    bool filled = false;
    for (size_t i = 0; i < format.size(); ++i) {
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

StatusModel::StatusModel(RoomSession& room, RoomSender& out, call_back& link,
                         std::function<std::string(const char*)> text)
    : room_(room), out_(out), link_(link), text_(std::move(text)) {
    if (!text_) text_ = [](const char* key) { return std::string(key); };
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
        case SessionChange::kTeacherControl:
            break;
        default:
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
    std::string line = text;
    link_.Command(cmd::kSystemLine, line.data(), static_cast<int32_t>(line.size() + 1));
}

bool StatusModel::OnCommand(int32_t id) {
    if (id >= status::kViewItemFirst && id <= status::kViewItemLast) {
        int32_t page = id - status::kViewItemFirst;
        // Refused under teacher control for a member who is not the teacher: the mark stays.
        if (link_.Command(cmd::kViewPage, &page, static_cast<int32_t>(sizeof page)) == 1) {
            marked_view_item_ = id;
            Changed();
        }
        return true;
    }
    if (id != status::kControlOn && id != status::kControlOff) return false;
    if (link_.Command(cmd::kOwnTeacher, nullptr, 0) != 1) {
        SystemLine(text_("kpc_msg_15"));
        return true;
    }
    const bool on = id == status::kControlOn;
    proto::to_relay::ViewControl control;
    control.kind = proto::ViewKind::kTeacherControl;
    control.value = static_cast<uint8_t>(on ? proto::TeacherControlValue::kOn
                                            : proto::TeacherControlValue::kOff);
    out_.Send(control);
    room_.SetTeacherControl(on);
    SystemLine(text_(on ? "kpc_msg_40" : "kpc_msg_41"));
    // Everybody takes over the teacher's whole view.
    if (on) link_.Command(cmd::kResendView, nullptr, 0);
    Changed();
    return true;
}

void StatusModel::OnApplyToSpeak() {
    link_.Command(cmd::kApplyToSpeak, nullptr, 0);
}

int32_t StatusModel::DeviceIndex(uint32_t kind) {
    DeviceRequest request{1, kind, 0};
    if (link_.Command(cmd::kDeviceSetting, &request, static_cast<int32_t>(sizeof request)) != 1)
        return kind == 2 ? -1 : 0;
    return request.value;
}

void StatusModel::SetDevice(uint32_t kind, int32_t value) {
    DeviceRequest request{0, kind, value};
    link_.Command(cmd::kDeviceSetting, &request, static_cast<int32_t>(sizeof request));
}

void StatusModel::ApplyCamera(int32_t index) {
    int32_t old = DeviceIndex(2);
    if (index == old) return;
    if (link_.Command(cmd::kCameraOn, nullptr, 0) == 1) {
        link_.Command(cmd::kToggleCamera, &old, static_cast<int32_t>(sizeof old));
        link_.Command(cmd::kToggleCamera, &index, static_cast<int32_t>(sizeof index));
    }
    SetDevice(2, index);
}

void StatusModel::ApplySound(int32_t record, int32_t play) {
    int32_t old_record = DeviceIndex(0);
    const int32_t old_play = DeviceIndex(1);
    if (record != old_record) {
        if (link_.Command(cmd::kMicOpen, nullptr, 0) == 1) {
            link_.Command(cmd::kToggleMic, &old_record, static_cast<int32_t>(sizeof old_record));
            link_.Command(cmd::kToggleMic, &record, static_cast<int32_t>(sizeof record));
        }
        SetDevice(0, record);
    }
    if (play != old_play) SetDevice(1, play);
}
