// The room window's interface to its panels, which every panel but the hall may hold: commands
// by code, each served by the owner of its service (room/roomcommands.h), and sends on the relay
// link (typed sends go through RoomSender, room/roomsender.h).
#pragma once

#include <cstdint>

#include "proto/memberrecord.h"
#include "roomclient/room/memberroster.h"

struct PacketBuffer;

// Command codes.
namespace cmd {
inline constexpr int32_t kLayoutMode = 1;    // i32 mode; refused under teacher control
inline constexpr int32_t kChatStrip = 2;     // u8 shown; refused under teacher control
inline constexpr int32_t kLeftColumn = 3;    // u8 shown
inline constexpr int32_t kLinkUp = 4;        // 1 while the relay link is connected
inline constexpr int32_t kRightColumn = 5;   // u8 shown
inline constexpr int32_t kViewPage = 6;      // i32 page; refused under teacher control
inline constexpr int32_t kToggleMic = 7;     // i32 device, or none
inline constexpr int32_t kToggleCamera = 8;  // i32 device, or none
inline constexpr int32_t kStatusStrip = 9;   // u8 shown
inline constexpr int32_t kSystemLine = 10;   // text, shown as it stands
inline constexpr int32_t kFullScreen = 11;   // u8 on; refused under teacher control
inline constexpr int32_t kMicOpen = 12;
inline constexpr int32_t kCameraOn = 13;
inline constexpr int32_t kDeviceSetting = 14;     // DeviceRequest
inline constexpr int32_t kFindMemberById = 15;    // FindMemberRequest
inline constexpr int32_t kFindMemberByName = 16;  // FindMemberByNameRequest
inline constexpr int32_t kSoundsOff = 17;
inline constexpr int32_t kOwnTeacher = 18;
inline constexpr int32_t kApplyToSpeak = 19;
inline constexpr int32_t kAttachVideo = 20;  // VideoRequest
inline constexpr int32_t kOwnRights = 21;    // u32 mask
inline constexpr int32_t kAppendChat = 22;   // the chat panel's AppendChatText entry
inline constexpr int32_t kTeacherPresent = 23;
inline constexpr int32_t kResendView = 24;
inline constexpr int32_t kRefreshTexts = 25;
}  // namespace cmd

// Command 14: op 1 gets (into value), any other op sets the index of kind 0 (recording device),
// 1 (playback device) or 2 (camera).
struct DeviceRequest {
    uint32_t op;
    uint32_t kind;
    int32_t value;
};

// Commands 15 and 16: found tells whether the member is in the room; node receives a copy of
// its node.
struct FindMemberRequest {
    uint32_t user_id = 0;
    bool found = false;
    UserNode node;
};
struct FindMemberByNameRequest {
    const char* name = nullptr;
    bool found = false;
    UserNode node;
};

// Command 20: op 0 opens a video cell for the member (info needed), 1 releases it.
struct VideoRequest {
    uint32_t op;
    uint32_t user_id;
    const proto::MemberInfo* info;
};

// Slots in this order; they run on the user-interface thread unless a panel's own notes say
// otherwise (the camera's sample thread sends video frames).
class call_back {
public:
    // A room-window service by code (1 to 25); arg points to size bytes of argument, or is null.
    // A command whose argument is missing or too short does nothing and returns 0.
    virtual int32_t Command(int32_t code, void* arg, int32_t size) = 0;
    // Queues a buffer from GetSendBuffer on the link to the relay service; the link owns it
    // from here. False when it was not queued.
    virtual bool SendPacket(PacketBuffer* buffer, uint16_t type) = 0;
    // A send buffer with a zero-filled body of size bytes, its address in *body; null when none
    // can be had.
    virtual PacketBuffer* GetSendBuffer(uint32_t size, uint8_t** body) = 0;
    // The same without the body's address (for empty bodies).
    virtual PacketBuffer* GetSendBuffer(uint32_t size) = 0;

protected:
    ~call_back() = default;
};
