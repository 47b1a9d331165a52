// The room window as a panel sees it through its panel interface: records every command and
// answers as told.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "roomclient/callback.h"

class FakeRoom : public call_back {
public:
    struct Call {
        int32_t code;
        std::vector<uint8_t> arg;
    };
    std::vector<Call> calls;
    // Teacher control refuses the view commands (layout mode, chat strip, full screen, view
    // page) of a member who is not the teacher.
    bool refuse = false;
    std::function<void(int32_t code)> on_command;

    int32_t Command(int32_t code, void* arg, int32_t size) override {
        if (on_command) on_command(code);
        const auto* bytes = static_cast<const uint8_t*>(arg);
        calls.push_back({code, bytes && size > 0 ? std::vector<uint8_t>(bytes, bytes + size)
                                                 : std::vector<uint8_t>()});
        const bool view = code == cmd::kLayoutMode || code == cmd::kChatStrip ||
                          code == cmd::kFullScreen || code == cmd::kViewPage;
        return view && refuse ? 0 : 1;
    }
    bool SendPacket(PacketBuffer*, uint16_t) override { return false; }
    PacketBuffer* GetSendBuffer(uint32_t, uint8_t**) override { return nullptr; }
    PacketBuffer* GetSendBuffer(uint32_t) override { return nullptr; }

    int Count(int32_t code) const {
        int n = 0;
        for (const Call& c : calls) n += c.code == code;
        return n;
    }
};
