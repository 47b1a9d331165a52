// The room as a panel sees it through the room's services: records every call (under its
// command code) and answers as told, and keeps what is sent instead of sending it, so that a
// model's sends through RoomSender can be read back record by record.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/packetbuf.h"
#include "roomclient/room/callback.h"
#include "roomclient/room/roomservices.h"

class FakeRoom : public RoomServices, public call_back {
public:
    // One call: its command code, its number argument where it has one (a mode, a page, a
    // shown flag, a device, a user id, a rights mask) and its text (a system line).
    struct Call {
        int32_t code;
        std::optional<int32_t> value;
        std::string text;
    };
    struct Sent {
        uint16_t type;
        std::vector<uint8_t> body;
    };
    std::vector<Call> calls;
    // Teacher control refuses the view calls (layout mode, chat strip, full screen, view
    // page) of a member who is not the teacher.
    bool refuse = false;
    // What LinkUp answers.
    bool connected = true;
    // What DeviceSetting keeps: the recording, playback and camera device (the settings'
    // defaults to begin with).
    std::array<int32_t, 3> devices{0, 0, -1};
    // The system lines asked for, in order.
    std::vector<std::string> lines;
    std::function<void(int32_t code)> on_command;
    // False: the link is down, every send fails.
    std::atomic<bool> link_up{true};
    // False: no send buffer is to be had.
    std::atomic<bool> buffers{true};

    // ---- RoomServices: each call is recorded; the answers are the room's without a refusal,
    // a failure or a member.
    bool SetLayoutMode(int32_t mode) override { return View(cmd::kLayoutMode, mode); }
    bool ShowChatStrip(bool shown) override { return View(cmd::kChatStrip, shown); }
    void ShowLeftColumn(bool shown) override { Record(cmd::kLeftColumn, shown); }
    void ShowRightColumn(bool shown) override { Record(cmd::kRightColumn, shown); }
    void ShowStatusStrip(bool shown) override { Record(cmd::kStatusStrip, shown); }
    bool SetViewPage(int32_t page) override { return View(cmd::kViewPage, page); }
    bool SetFullScreen(bool on) override { return View(cmd::kFullScreen, on); }
    void ResendViewState() override { Record(cmd::kResendView); }
    void RefreshTexts() override { Record(cmd::kRefreshTexts); }
    bool LinkUp() const override { return connected; }
    bool ToggleMic(std::optional<int32_t> device) override {
        Record(cmd::kToggleMic, device);
        return true;
    }
    bool ToggleCamera(std::optional<int32_t> device) override {
        Record(cmd::kToggleCamera, device);
        return true;
    }
    bool MicOpen() const override { return true; }
    bool CameraOn() const override { return true; }
    bool DeviceSetting(DeviceOp op, uint32_t kind, int32_t& value) override {
        Record(cmd::kDeviceSetting, static_cast<int32_t>(kind));
        if (kind < devices.size()) {
            if (op == DeviceOp::kGet)
                value = devices[kind];
            else
                devices[kind] = value;
        }
        return true;
    }
    bool ApplyToSpeak() override {
        Record(cmd::kApplyToSpeak);
        return true;
    }
    bool AttachUserVideo(uint32_t, uint32_t user_id, const proto::MemberInfo*) override {
        Record(cmd::kAttachVideo, static_cast<int32_t>(user_id));
        return true;
    }
    std::optional<UserNode> FindMemberById(uint32_t) const override { return std::nullopt; }
    std::optional<UserNode> FindMemberByName(std::string_view) const override {
        return std::nullopt;
    }
    bool IsOwnTeacher() const override { return true; }
    bool OwnHoldsAny(uint32_t) const override { return true; }
    bool TeacherPresent() const override { return true; }
    void AddSystemMessage(std::string_view text) override {
        Record(cmd::kSystemLine, std::nullopt, std::string(text));
        lines.emplace_back(text);
    }
    bool AppendChatText(std::string_view, uint32_t, std::string_view,
                        const ChatFormat&) override {
        Record(cmd::kAppendChat);
        return true;
    }
    bool SoundsOff() const override { return true; }

    // ---- call_back: commands by code reach nothing here; sends are kept.
    int32_t Command(int32_t, void*, int32_t) override { return 1; }
    bool SendPacket(PacketBuffer* buffer, uint16_t type) override {
        if (!buffer) return false;
        const bool up = link_up.load();
        if (up) {
            std::lock_guard<std::mutex> guard(sent_lock_);
            sent_.push_back({type, {buffer->body(), buffer->body() + buffer->length}});
        }
        pool_.Put(buffer);
        return up;
    }
    PacketBuffer* GetSendBuffer(uint32_t size, uint8_t** body) override {
        if (!buffers.load()) {
            if (body) *body = nullptr;
            return nullptr;
        }
        return pool_.TakeForBody(size, body);
    }
    PacketBuffer* GetSendBuffer(uint32_t size) override { return GetSendBuffer(size, nullptr); }

    int Count(int32_t code) const {
        int n = 0;
        for (const Call& c : calls) n += c.code == code;
        return n;
    }
    // What was sent since the last call.
    std::vector<Sent> TakeSent() {
        std::lock_guard<std::mutex> guard(sent_lock_);
        std::vector<Sent> out;
        out.swap(sent_);
        return out;
    }

protected:
    void Record(int32_t code, std::optional<int32_t> value = std::nullopt,
                std::string text = {}) {
        if (on_command) on_command(code);
        calls.push_back({code, value, std::move(text)});
    }
    // A view call: refused while `refuse` is set.
    bool View(int32_t code, int32_t value) {
        Record(code, value);
        return !refuse;
    }

private:
    PacketPool pool_;
    std::mutex sent_lock_;
    std::vector<Sent> sent_;
};
