// The room's services as the room hands them to its panels (RoomServices), each served by its
// owner: the session (the members and the own rights), the link (its state, and the sends), the
// room flows (the view, the own microphone and camera, the devices, speak requests, video cells
// and the texts after a language change) and the panels that offer a service through their
// hooks (the chat's lines, the media panel's sound-off switch). As the panel interface
// (`call_back`) it decodes a command's code and argument into those calls.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <type_traits>

#include "proto/values.h"
#include "roomclient/room/callback.h"
#include "roomclient/room/roomservices.h"

class RoomFlows;
class RoomLink;
class RoomSession;
struct PanelHooks;

// A command's fixed-size argument; false when it is missing or too short.
template <class T>
bool ReadCommandArgument(const void* arg, int32_t size, T& out) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (!arg || size < static_cast<int32_t>(sizeof(T))) return false;
    std::memcpy(&out, arg, sizeof(T));
    return true;
}

class RoomCommands : public RoomServices, public call_back {
public:
    // hooks: the panels' (filled by their wirings; an empty slot has no owner).
    RoomCommands(const RoomSession& session, RoomLink& link, const PanelHooks& hooks)
        : session_(session), link_(link), hooks_(hooks) {}

    // The flows serve their calls from here on; null drops them (the window's teardown: the
    // owners go before the interface). A call whose owner is not there does nothing and
    // answers true, as its command answers 1.
    void SetFlows(RoomFlows* flows) { flows_ = flows; }

    // RoomServices.
    bool SetLayoutMode(int32_t mode) override;
    bool ShowChatStrip(bool shown) override;
    void ShowLeftColumn(bool shown) override;
    void ShowRightColumn(bool shown) override;
    void ShowStatusStrip(bool shown) override;
    bool SetViewPage(int32_t page) override;
    bool SetFullScreen(bool on) override;
    void ResendViewState() override;
    void RefreshTexts() override;
    bool LinkUp() const override;
    bool ToggleMic(std::optional<int32_t> device) override;
    bool ToggleCamera(std::optional<int32_t> device) override;
    bool MicOpen() const override;
    bool CameraOn() const override;
    bool DeviceSetting(DeviceOp op, uint32_t kind, int32_t& value) override;
    bool ApplyToSpeak() override;
    bool AttachUserVideo(uint32_t op, uint32_t user_id, const proto::MemberInfo* info) override;
    std::optional<UserNode> FindMemberById(uint32_t user_id) const override;
    std::optional<UserNode> FindMemberByName(std::string_view name) const override;
    bool IsOwnTeacher() const override;
    bool OwnHoldsAny(uint32_t rights_mask) const override;
    bool TeacherPresent() const override;
    void AddSystemMessage(std::string_view text) override;
    bool AppendChatText(std::string_view header, uint32_t header_colour,
                        std::string_view coded_text, const ChatFormat& format) override;
    bool SoundsOff() const override;

    // call_back. A code whose owner is not there, and any code outside 1 to 25, answers 1; a
    // missing or short argument answers 0; a refused view command answers 0.
    int32_t Command(int32_t code, void* arg, int32_t size) override;
    bool SendPacket(PacketBuffer* buffer, uint16_t type) override;
    PacketBuffer* GetSendBuffer(uint32_t size, uint8_t** body) override;
    PacketBuffer* GetSendBuffer(uint32_t size) override;

private:
    bool Served(int32_t code) const;
    // A view change the others may follow: refused (false, nothing changes) while teacher
    // control is on for a member who is not the teacher.
    bool ChangeView(proto::ViewKind kind, int32_t value);

    const RoomSession& session_;
    RoomLink& link_;
    const PanelHooks& hooks_;
    RoomFlows* flows_ = nullptr;
};
