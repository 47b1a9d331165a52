// Plays the room client on the local link of one relay service: connects with the framed
// client, logs in and records every message the relay sends back.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/framelink.h"
#include "proto/values.h"

struct LinkMessage {
    uint16_t type;
    std::vector<uint8_t> body;
};

class LinkDriver : public server_event_handler {
public:
    LinkDriver();
    virtual ~LinkDriver();
    // Connects to the relay on 127.0.0.1:port, retrying while it starts.
    bool Connect(uint16_t port, int timeout_ms = 10000);
    void Close();
    bool Send(uint16_t type, const std::vector<uint8_t>& body);
    bool Login(uint32_t user_id, uint32_t room_id, uint32_t flags = 0);

    // Waits for a message of the type that `match` accepts (when given); removes and returns it.
    bool WaitFor(uint16_t type, LinkMessage* out = nullptr, int timeout_ms = 10000,
                 std::function<bool(const LinkMessage&)> match = nullptr);
    std::vector<LinkMessage> Received();
    int closed_count() const { return closed_; }

    int on_packet(uint16_t type, const uint8_t* body, uint32_t len) override;
    int on_closed() override;

private:
    tcpclient client_;
    std::mutex lock_;
    std::condition_variable arrived_;
    std::vector<LinkMessage> messages_;
    int closed_ = 0;
};

std::vector<uint8_t> LoginRequestBody(uint32_t user_id, uint32_t room_id, uint32_t flags);
// Bodies of proto's records: a login as the room client sends it, a chat line to the target.
std::vector<uint8_t> ChatBody(const std::string& text, uint32_t target = proto::kChatEverybody);
uint32_t U32At(const std::vector<uint8_t>& body, size_t offset);
