// The room window's interface to its panels. Every panel but the hall holds one; a panel reaches
// the room window only through it, while the room window calls its panels directly.
#pragma once

#include <cstdint>

class PacketBuffer;

// Slots in this order; they run on the user-interface thread unless a panel's own notes say
// otherwise (the camera's sample thread sends video frames).
class call_back {
public:
    // A room-window service by code (1 to 25); arg points to size bytes of argument, or is null.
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
