/*
 * Drives one framed client connection from a test. The constructor registers the driver as the
 * client's handler, and Connect has to succeed before Send or Login can reach a relay. Incoming
 * packets pass through on_packet into messages_, where WaitFor picks out a matching one and
 * Received copies what is left. lock_ guards that store and arrived_ wakes the waiter.
 */
#include "support/links/linkdriver.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "proto/bytes.h"
#include "proto/codec.h"
#include "proto/locallink.h"
#include "proto/messages.h"

LinkDriver::LinkDriver() {
    client_.set_handler(this);
    client_.init();
}

// Members are destroyed in reverse order, so messages_, arrived_ and lock_ go before client_.
// Closing in the body runs while the handler's members still exist.
LinkDriver::~LinkDriver() { client_.close(); }

bool LinkDriver::Connect(uint16_t port, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    do {
        if (client_.changeip(htonl(INADDR_LOOPBACK), port, 0)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

void LinkDriver::Close() { client_.close_socket(); }

bool LinkDriver::Send(uint16_t type, const std::vector<uint8_t>& body) {
    uint8_t* out = nullptr;
    PacketBuffer* buffer = client_.get_send_buff(static_cast<uint32_t>(body.size()), &out);
    if (!buffer) return false;
    if (!body.empty()) std::memcpy(out, body.data(), body.size());
    return client_.send_packet(buffer, type);
}

bool LinkDriver::Login(uint32_t user_id, uint32_t room_id, uint32_t flags) {
    return Send(proto::local_in::kLoginRequest, LoginRequestBody(user_id, room_id, flags));
}

int LinkDriver::on_packet(uint16_t type, const uint8_t* body, uint32_t len) {
    {
        std::lock_guard<std::mutex> g(lock_);
        messages_.push_back({type, std::vector<uint8_t>(body, body + len)});
    }
    // Notified after the lock is released, so a woken waiter does not block on it at once.
    arrived_.notify_all();
    return 0;
}

int LinkDriver::on_closed() {
    {
        std::lock_guard<std::mutex> g(lock_);
        ++closed_;
    }
    arrived_.notify_all();
    return 0;
}

bool LinkDriver::WaitFor(uint16_t type, LinkMessage* out, int timeout_ms,
                         std::function<bool(const LinkMessage&)> match) {
    std::unique_lock<std::mutex> g(lock_);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // The store is searched before any wait, so a message that came before the call still counts,
    // and those passed over stay for later calls. `match` runs with lock_ held and must not call
    // WaitFor or Received.
    for (;;) {
        for (auto it = messages_.begin(); it != messages_.end(); ++it) {
            if (it->type != type || (match && !match(*it))) continue;
            if (out) *out = *it;
            messages_.erase(it);
            return true;
        }
        if (arrived_.wait_until(g, deadline) == std::cv_status::timeout) return false;
    }
}

std::vector<LinkMessage> LinkDriver::Received() {
    std::lock_guard<std::mutex> g(lock_);
    return messages_;
}

std::vector<uint8_t> LoginRequestBody(uint32_t user_id, uint32_t room_id, uint32_t flags) {
    proto::LoginRequest m;
    m.flags = flags;
    m.user_id = user_id;
    m.room_id = room_id;
    m.time_stamp = 1766000000;
    return proto::ToBytes(m);
}

std::vector<uint8_t> ChatBody(const std::string& text, uint32_t target) {
    proto::ChatMessage m;
    m.target = target;
    m.font_face = "Sans";
    m.style = 1;
    m.height = 200;
    m.colour = 0x000000FF;
    m.text = text;
    return proto::ToBytes(m);
}

uint32_t U32At(const std::vector<uint8_t>& body, size_t offset) {
    // The offset is clamped to the body's size: offset 12 in a 10-byte body gives the reader the
    // end pointer and length 0, not a wrapped length.
    ByteReader r(body.data() + std::min(offset, body.size()), body.size() - std::min(offset, body.size()));
    return r.U32();
}
