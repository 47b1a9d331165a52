// A panel interface that keeps what is sent instead of sending it, so that a model's sends
// through RoomSender can be read back record by record.
#pragma once

#include <cstdint>
#include <atomic>
#include <mutex>
#include <vector>

#include "common/packetbuf.h"
#include "roomclient/callback.h"

class RecordingLink : public call_back {
public:
    struct Sent {
        uint16_t type;
        std::vector<uint8_t> body;
    };

    // False: the link is down, every send fails.
    void SetUp(bool up) { up_ = up; }
    std::vector<Sent> Take() {
        std::lock_guard<std::mutex> guard(lock_);
        std::vector<Sent> out;
        out.swap(sent_);
        return out;
    }

    int32_t Command(int32_t, void*, int32_t) override { return 1; }
    bool SendPacket(PacketBuffer* buffer, uint16_t type) override {
        if (!buffer) return false;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (up_) sent_.push_back({type, {buffer->body(), buffer->body() + buffer->length}});
        }
        pool_.Put(buffer);
        return up_;
    }
    PacketBuffer* GetSendBuffer(uint32_t size, uint8_t** body) override {
        return pool_.TakeForBody(size, body);
    }
    PacketBuffer* GetSendBuffer(uint32_t size) override { return pool_.TakeForBody(size, nullptr); }

private:
    PacketPool pool_;
    std::mutex lock_;
    std::atomic<bool> up_{true};
    std::vector<Sent> sent_;
};
