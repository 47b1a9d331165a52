// The panel interface (`call_back`) as the room window hands it to its panels: each command code
// is served by the owner of its service (the window's layout, the room flows, the session, a
// panel), and the sends go to the relay link. A command of the view (layout, chat strip, view
// page, full screen) is refused while teacher control is on for a member who is not the teacher.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>

#include "roomclient/room/callback.h"

class RoomLink;
class RoomSession;

// A command's fixed-size argument; false when it is missing or too short.
template <class T>
bool ReadCommandArgument(const void* arg, int32_t size, T& out) {
    if (!arg || size < static_cast<int32_t>(sizeof(T))) return false;
    std::memcpy(&out, arg, sizeof(T));
    return true;
}

inline constexpr int32_t kCommandCount = 25;

class RoomCommands : public call_back {
public:
    using Handler = std::function<int32_t(void* arg, int32_t size)>;

    RoomCommands(const RoomSession& session, RoomLink& link) : session_(session), link_(link) {}

    // The owner of a code (1 to 25) serves it. False when the code is unknown or already
    // served.
    bool Serve(int32_t code, Handler handler);
    bool Served(int32_t code) const;
    // Drops every owner (the window's teardown: the owners go before the interface).
    void Clear();

    // call_back. A code nobody serves, and any other code, answers 1.
    int32_t Command(int32_t code, void* arg, int32_t size) override;
    bool SendPacket(PacketBuffer* buffer, uint16_t type) override;
    PacketBuffer* GetSendBuffer(uint32_t size, uint8_t** body) override;
    PacketBuffer* GetSendBuffer(uint32_t size) override;

    // The refusal rule of the view commands.
    static bool IsViewCommand(int32_t code);
    bool Refused(int32_t code) const;

private:
    const RoomSession& session_;
    RoomLink& link_;
    std::array<Handler, kCommandCount + 1> handlers_{};
};

// The session's commands: find a member by id (15) or name (16), the own teacher right (18), a
// bit of the own rights (21), a teacher present (23).
void ServeSessionCommands(RoomCommands& commands, const RoomSession& session);
