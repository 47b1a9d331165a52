// The room window as a panel sees it through its panel interface: records every command and
// answers as told, and keeps what is sent instead of sending it, so that a model's sends
// through RoomSender can be read back record by record.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "common/packetbuf.h"
#include "roomclient/room/callback.h"

class FakeRoom : public call_back {
public:
    struct Call {
        int32_t code;
        std::vector<uint8_t> arg;
    };
    struct Sent {
        uint16_t type;
        std::vector<uint8_t> body;
    };
    std::vector<Call> calls;
    // Teacher control refuses the view commands (layout mode, chat strip, full screen, view
    // page) of a member who is not the teacher.
    bool refuse = false;
    std::function<void(int32_t code)> on_command;
    // False: the link is down, every send fails.
    std::atomic<bool> link_up{true};
    // False: no send buffer is to be had.
    std::atomic<bool> buffers{true};

    int32_t Command(int32_t code, void* arg, int32_t size) override {
        if (on_command) on_command(code);
        const auto* bytes = static_cast<const uint8_t*>(arg);
        calls.push_back({code, bytes && size > 0 ? std::vector<uint8_t>(bytes, bytes + size)
                                                 : std::vector<uint8_t>()});
        const bool view = code == cmd::kLayoutMode || code == cmd::kChatStrip ||
                          code == cmd::kFullScreen || code == cmd::kViewPage;
        return view && refuse ? 0 : 1;
    }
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

private:
    PacketPool pool_;
    std::mutex sent_lock_;
    std::vector<Sent> sent_;
};
