/*
 * Turns an event-driven framed TCP client into something a script can call step by step. The
 * client's callbacks put each packet in a queue, or mark the connection closed, under one mutex,
 * and then wake the waiters. The taking calls and WaitClosed block on that same condition variable
 * with a time limit. Login is composed of the other calls: it sends the request, then expects the
 * reply and, when accepted, the room information.
 */
#include "support/roomserver/scripted_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

#include "common/framelink.h"
#include "proto/codec.h"
#include "proto/messages.h"

namespace roomtest {

proto::ServerLoginRequest Login(uint32_t user, uint32_t room, uint16_t udp_port, uint32_t flags) {
    proto::ServerLoginRequest req;
    req.flags = flags;
    req.user_id = user;
    req.room_id = room;
    req.udp_port = udp_port;
    // inet_pton stores network byte order, so both addresses go into the record without further
    // conversion.
    inet_pton(AF_INET, "192.168.1.10", &req.private_address);
    inet_pton(AF_INET, "192.168.1.1", &req.gateway);
    return req;
}

class ScriptedClient::Impl : public server_event_handler {
public:
    Impl() {
        client_.set_handler(this);
        started_ = client_.init();
    }
    // Runs while the mutex, queue and condition variable still exist, so a callback during the
    // close still finds them.
    ~Impl() { client_.close(); }

    bool Connect(uint16_t port) {
        return started_ && client_.changeip(htonl(INADDR_LOOPBACK), port, 0);
    }
    bool Send(uint16_t type, const Bytes& body) {
        uint8_t* out = nullptr;
        PacketBuffer* buf = client_.get_send_buff(static_cast<uint32_t>(body.size()), &out);
        if (!buf) return false;
        // The data pointer of an empty vector may be null, and memcpy must not be given null even
        // for zero bytes.
        if (!body.empty()) std::memcpy(out, body.data(), body.size());
        return client_.send_packet(buf, type);
    }
    void Close() { client_.close_socket(); }

    int on_packet(uint16_t type, const uint8_t* body, uint32_t len) override {
        std::lock_guard<std::mutex> g(lock_);
        // The body is copied because the script takes it after this callback has returned.
        packets_.push_back({type, Bytes(body, body + len)});
        changed_.notify_all();
        return 0;
    }
    int on_closed() override {
        std::lock_guard<std::mutex> g(lock_);
        closed_ = true;
        changed_.notify_all();
        return 0;
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Packet> packets_;
    bool closed_ = false;

private:
    tcpclient client_;
    bool started_ = false;
};

ScriptedClient::ScriptedClient() : impl_(std::make_unique<Impl>()) {}
ScriptedClient::~ScriptedClient() = default;

bool ScriptedClient::Connect(uint16_t port) {
    return impl_->Connect(port);
}

bool ScriptedClient::Send(uint16_t type, const Bytes& body) {
    return impl_->Send(type, body);
}

void ScriptedClient::Close() {
    impl_->Close();
}

std::optional<Packet> ScriptedClient::Next(int timeout_ms) {
    std::unique_lock<std::mutex> g(impl_->lock_);
    // A packet queued earlier satisfies the predicate at once. A close does not: with an empty
    // queue the call still waits its full time.
    if (!impl_->changed_.wait_for(g, std::chrono::milliseconds(timeout_ms),
                                  [&] { return !impl_->packets_.empty(); }))
        return std::nullopt;
    Packet p = std::move(impl_->packets_.front());
    impl_->packets_.pop_front();
    return p;
}

std::optional<Bytes> ScriptedClient::Expect(uint16_t type, int timeout_ms) {
    std::unique_lock<std::mutex> g(impl_->lock_);
    if (!impl_->changed_.wait_for(g, std::chrono::milliseconds(timeout_ms),
                                  [&] { return !impl_->packets_.empty(); }))
        return std::nullopt;
    // The unexpected packet stays at the front, so Next or WaitFor can still take it.
    if (impl_->packets_.front().type != type) return std::nullopt;
    Bytes body = std::move(impl_->packets_.front().body);
    impl_->packets_.pop_front();
    return body;
}

std::optional<Bytes> ScriptedClient::WaitFor(uint16_t type, int timeout_ms) {
    // One deadline covers all skipped packets: with 20000 ms allowed and another type arriving
    // after 5000 ms, at most 15000 ms remain. The skipped packets are gone.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        auto p = Next(static_cast<int>(left.count()));
        if (!p) return std::nullopt;
        if (p->type == type) return std::move(p->body);
    }
}

std::vector<Packet> ScriptedClient::Drain(int quiet_ms) {
    // Each packet restarts the quiet period, so the total time has no limit of its own.
    std::vector<Packet> out;
    while (auto p = Next(quiet_ms)) out.push_back(std::move(*p));
    return out;
}

bool ScriptedClient::WaitClosed(int timeout_ms) {
    std::unique_lock<std::mutex> g(impl_->lock_);
    return impl_->changed_.wait_for(g, std::chrono::milliseconds(timeout_ms),
                                    [&] { return impl_->closed_; });
}

uint32_t ScriptedClient::Login(uint32_t user, uint32_t room, uint16_t udp_port, uint32_t flags) {
    // The qualified name is needed because the member Login hides the free function that builds
    // the record.
    const Bytes request = proto::ToBytes(roomtest::Login(user, room, udp_port, flags));
    if (!Send(proto::server::kServerLoginRequest, request)) return 0xFFFFFFFF;
    auto reply = Expect(proto::server::kServerLoginReply);
    proto::ServerLoginReply r;
    if (!reply || !proto::Decode(*reply, r)) return 0xFFFFFFFF;
    // A refused login brings no room information, so only an accepted one waits for it. 0xFFFFFFFE
    // marks its absence, 0xFFFFFFFF a failure before that.
    if (r.result == uint32_t(proto::LoginResultCode::kOk) && !Expect(proto::server::kRoomInfo))
        return 0xFFFFFFFE;
    return r.result;
}

}  // namespace roomtest
