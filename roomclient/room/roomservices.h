// The room's services to its panels: one typed call per command of the panel interface. The
// panels' models and widgets hold this interface; RoomCommands (room/roomcommands.h) is its one
// implementation, each call served by the owner of its service, and it also decodes the
// commands that arrive by code through `call_back::Command` (room/callback.h) into these calls.
// Everything runs on the user-interface thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "roomclient/room/memberroster.h"

namespace proto {
struct MemberInfo;
}

// The command codes of the panel interface: each is the number of one call of RoomServices.
namespace cmd {
inline constexpr int32_t kLayoutMode = 1;         // SetLayoutMode
inline constexpr int32_t kChatStrip = 2;          // ShowChatStrip
inline constexpr int32_t kLeftColumn = 3;         // ShowLeftColumn
inline constexpr int32_t kLinkUp = 4;             // LinkUp
inline constexpr int32_t kRightColumn = 5;        // ShowRightColumn
inline constexpr int32_t kViewPage = 6;           // SetViewPage
inline constexpr int32_t kToggleMic = 7;          // ToggleMic
inline constexpr int32_t kToggleCamera = 8;       // ToggleCamera
inline constexpr int32_t kStatusStrip = 9;        // ShowStatusStrip
inline constexpr int32_t kSystemLine = 10;        // AddSystemMessage
inline constexpr int32_t kFullScreen = 11;        // SetFullScreen
inline constexpr int32_t kMicOpen = 12;           // MicOpen
inline constexpr int32_t kCameraOn = 13;          // CameraOn
inline constexpr int32_t kDeviceSetting = 14;     // DeviceSetting
inline constexpr int32_t kFindMemberById = 15;    // FindMemberById
inline constexpr int32_t kFindMemberByName = 16;  // FindMemberByName
inline constexpr int32_t kSoundsOff = 17;         // SoundsOff
inline constexpr int32_t kOwnTeacher = 18;        // IsOwnTeacher
inline constexpr int32_t kApplyToSpeak = 19;      // ApplyToSpeak
inline constexpr int32_t kAttachVideo = 20;       // AttachUserVideo
inline constexpr int32_t kOwnRights = 21;         // OwnHoldsAny
inline constexpr int32_t kAppendChat = 22;        // AppendChatText
inline constexpr int32_t kTeacherPresent = 23;    // TeacherPresent
inline constexpr int32_t kResendView = 24;        // ResendViewState
inline constexpr int32_t kRefreshTexts = 25;      // RefreshTexts
}  // namespace cmd
inline constexpr int32_t kCommandCount = 25;

// A system line is cut to this many bytes; a chat line's header to the other.
inline constexpr size_t kMaxSystemLine = 259;
inline constexpr size_t kMaxChatHeader = 127;

// The character format of a chat line.
struct ChatFormat {
    std::string face;  // UTF-8
    bool bold = false;
    bool italic = false;
    bool underline = false;
    int height_twips = 200;
    uint32_t colour = 0;  // 0x00BBGGRR
    bool operator==(const ChatFormat&) const = default;
};

// DeviceSetting's kinds: the recording device, the playback device, the camera.
inline constexpr uint32_t kRecordingDevice = 0;
inline constexpr uint32_t kPlaybackDevice = 1;
inline constexpr uint32_t kCameraDevice = 2;
enum class DeviceOp : uint8_t { kSet, kGet };

// AttachUserVideo's operations.
inline constexpr uint32_t kOpenVideoCell = 0;
inline constexpr uint32_t kReleaseVideoCell = 1;

class RoomServices {
public:
    // ---- the view. The teacher's own changes reach the others first; the four that answer are
    // refused (false, and nothing changes or is sent) while teacher control is on for a member
    // who is not the teacher.
    virtual bool SetLayoutMode(int32_t mode) = 0;
    virtual bool ShowChatStrip(bool shown) = 0;
    virtual void ShowLeftColumn(bool shown) = 0;
    virtual void ShowRightColumn(bool shown) = 0;
    virtual void ShowStatusStrip(bool shown) = 0;
    virtual bool SetViewPage(int32_t page) = 0;
    virtual bool SetFullScreen(bool on) = 0;
    // The teacher's whole view again, to everybody (teacher control was just switched on).
    virtual void ResendViewState() = 0;
    // After a language change: the window's title and every panel's texts again.
    virtual void RefreshTexts() = 0;

    // ---- the link to the relay service is connected
    virtual bool LinkUp() const = 0;

    // ---- the own microphone and camera, the devices, the hand, the video cells
    // Without a device: the one the settings name. ToggleMic: false when the link is down;
    // ToggleCamera: true when the camera's state changed.
    virtual bool ToggleMic(std::optional<int32_t> device) = 0;
    virtual bool ToggleCamera(std::optional<int32_t> device) = 0;
    virtual bool MicOpen() const = 0;
    virtual bool CameraOn() const = 0;
    // kGet reads the kind's device index into value, kSet stores value (and writes it to
    // user.txt); false for an unknown kind.
    virtual bool DeviceSetting(DeviceOp op, uint32_t kind, int32_t& value) = 0;
    // True when the request to speak was sent.
    virtual bool ApplyToSpeak() = 0;
    // kOpenVideoCell binds a cell for the member (info needed), kReleaseVideoCell frees it;
    // false when none was free or for another operation.
    virtual bool AttachUserVideo(uint32_t op, uint32_t user_id,
                                 const proto::MemberInfo* info) = 0;

    // ---- the members and the own rights
    // A copy of the member's node; none when the member is not in the room. By name: exact.
    virtual std::optional<UserNode> FindMemberById(uint32_t user_id) const = 0;
    virtual std::optional<UserNode> FindMemberByName(std::string_view name) const = 0;
    virtual bool IsOwnTeacher() const = 0;
    // The own member exists and holds a bit of the mask.
    virtual bool OwnHoldsAny(uint32_t rights_mask) const = 0;
    virtual bool TeacherPresent() const = 0;

    // ---- the chat panel and the sounds
    // A system line of the chat, shown as it stands (cut to kMaxSystemLine).
    virtual void AddSystemMessage(std::string_view text) = 0;
    // A line for the chat's history: the header (cut to kMaxChatHeader), its colour, and a
    // coded text in the wire code page; false when the text is longer than a chat text may be.
    virtual bool AppendChatText(std::string_view header, uint32_t header_colour,
                                std::string_view coded_text, const ChatFormat& format) = 0;
    // The media panel's sound-off switch: no message and no new-member sounds.
    virtual bool SoundsOff() const = 0;

protected:
    ~RoomServices() = default;
};
