// The status bar without its widgets: the member count and the teacher's name as the room
// changes them, the time spent in the room, the view-page and teacher-control menus, and what
// the device setup dialogs' choices ask of the room. Plain C++; everything runs on the
// user-interface thread (the router's records and the session's notices arrive there), so the
// labels' texts are only ever read and written on that one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "roomclient/room/roomservices.h"
#include "roomclient/room/roomsession.h"

class RoomSender;

namespace status {
// Menu commands: the view pages (300 + page) and teacher control on and off.
inline constexpr int32_t kViewItemFirst = 300;
inline constexpr int32_t kViewItemLast = 304;
inline constexpr int32_t kControlOn = 400;
inline constexpr int32_t kControlOff = 401;
}  // namespace status

// "%02d:%02d" of hours and minutes; the hours widen past two digits.
std::string ElapsedText(int32_t minutes);
// The format's first %d (or %s) replaced by the argument, taken as text; "%%" is a percent.
std::string FillOne(const std::string& format, const std::string& argument);

class StatusModel {
public:
    // text: a language text in the current language (the key itself when there is none).
    StatusModel(RoomSession& room, RoomSender& out, RoomServices& services,
                std::function<std::string(const char* key)> text);

    // ---- what the labels show
    int32_t MemberCount() const { return member_count_; }
    const std::string& TeacherName() const { return teacher_name_; }
    std::string CountText() const;
    std::string TeacherText() const;
    std::string TimeText() const { return ElapsedText(minutes_); }
    std::string ServiceText() const { return text_("kpc_service_call"); }
    int32_t Minutes() const { return minutes_; }
    int32_t MarkedViewItem() const { return marked_view_item_; }
    bool TeacherControlOn() const { return room_.TeacherControlOn(); }

    // ---- intents
    // One minute more in the room.
    void OnMinute();
    // A menu command (300 to 304, 400, 401); false for another id.
    bool OnCommand(int32_t id);
    // The room marks a view item (the page changed elsewhere).
    void SetMarkedViewItem(int32_t item) { marked_view_item_ = item; }
    // The request to speak.
    void OnApplyToSpeak();
    // The current device indexes (DeviceSetting): recording, playback, camera.
    int32_t DeviceIndex(uint32_t kind);
    // The dialogs' answers: a changed index switches a running device over and is stored.
    void ApplyCamera(int32_t index);
    void ApplySound(int32_t record, int32_t play);

    // The labels' texts changed (count, teacher, time, mark).
    std::function<void()> on_change;

private:
    void Follow(const SessionNotice& n);
    void SystemLine(const std::string& text);
    void SetDevice(uint32_t kind, int32_t value);
    void Changed();

    RoomSession& room_;
    RoomSender& out_;
    RoomServices& services_;
    std::function<std::string(const char*)> text_;
    int32_t member_count_ = 0;
    std::string teacher_name_;
    int32_t minutes_ = 0;
    int32_t marked_view_item_ = status::kViewItemFirst;
    SessionWatch watch_;
};
