// The room window's interface to its panels as the room client's documents give it: commands
// by code, which RoomCommands decodes into the typed calls of RoomServices
// (room/roomservices.h, whose table gives each code its call), and sends on the relay link
// (typed sends go through RoomSender, room/roomsender.h). Panels hold RoomServices; the codes
// remain for whoever speaks them.
#pragma once

#include <cstdint>

#include "proto/memberrecord.h"
#include "roomclient/room/memberroster.h"
#include "roomclient/room/roomservices.h"

struct PacketBuffer;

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

// Command 22: one line for the chat's history.
struct AppendChatEntry {
    const char* header = nullptr;  // UTF-8, NUL-terminated
    uint32_t header_colour = 0;
    const uint8_t* text = nullptr;  // coded text in the wire code page
    uint32_t length = 0;            // at most 4096
    ChatFormat format;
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
