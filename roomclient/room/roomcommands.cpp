#include "roomclient/room/roomcommands.h"

#include "roomclient/room/roomlink.h"
#include "roomclient/room/roomsession.h"

bool RoomCommands::Serve(int32_t code, Handler handler) {
    if (code < 1 || code > kCommandCount || !handler || handlers_[code]) return false;
    handlers_[code] = std::move(handler);
    return true;
}

bool RoomCommands::Served(int32_t code) const {
    return code >= 1 && code <= kCommandCount && handlers_[code];
}

void RoomCommands::Clear() {
    for (Handler& h : handlers_) h = nullptr;
}

bool RoomCommands::IsViewCommand(int32_t code) {
    return code == cmd::kLayoutMode || code == cmd::kChatStrip || code == cmd::kViewPage ||
           code == cmd::kFullScreen;
}

bool RoomCommands::Refused(int32_t code) const {
    return IsViewCommand(code) && session_.TeacherControlOn() && !session_.IsOwnTeacher();
}

int32_t RoomCommands::Command(int32_t code, void* arg, int32_t size) {
    if (!Served(code)) return 1;
    // The teacher's own view changes reach the others before they apply here; a refused one
    // changes nothing and sends nothing.
    if (Refused(code)) return 0;
    return handlers_[code](arg, size);
}

bool RoomCommands::SendPacket(PacketBuffer* buffer, uint16_t type) {
    return link_.SendPacket(buffer, type);
}

PacketBuffer* RoomCommands::GetSendBuffer(uint32_t size, uint8_t** body) {
    return link_.GetSendBuffer(size, body);
}

PacketBuffer* RoomCommands::GetSendBuffer(uint32_t size) {
    return link_.GetSendBuffer(size, nullptr);
}

void ServeSessionCommands(RoomCommands& commands, const RoomSession& session) {
    commands.Serve(cmd::kFindMemberById, [&session](void* arg, int32_t size) -> int32_t {
        if (!arg || size < static_cast<int32_t>(sizeof(FindMemberRequest))) return 0;
        auto* request = static_cast<FindMemberRequest*>(arg);
        const UserNode* node = session.FindMemberById(request->user_id);
        request->found = node != nullptr;
        request->node = node ? *node : UserNode{};
        return 1;
    });
    commands.Serve(cmd::kFindMemberByName, [&session](void* arg, int32_t size) -> int32_t {
        if (!arg || size < static_cast<int32_t>(sizeof(FindMemberByNameRequest))) return 0;
        auto* request = static_cast<FindMemberByNameRequest*>(arg);
        const UserNode* node = request->name ? session.FindMemberByName(request->name) : nullptr;
        request->found = node != nullptr;
        request->node = node ? *node : UserNode{};
        return 1;
    });
    commands.Serve(cmd::kOwnTeacher,
                   [&session](void*, int32_t) -> int32_t { return session.IsOwnTeacher(); });
    commands.Serve(cmd::kOwnRights, [&session](void* arg, int32_t size) -> int32_t {
        uint32_t mask;
        if (!ReadCommandArgument(arg, size, mask)) return 0;
        return session.OwnHoldsAny(mask) ? 1 : 0;
    });
    commands.Serve(cmd::kTeacherPresent,
                   [&session](void*, int32_t) -> int32_t { return session.TeacherPresent(); });
}
