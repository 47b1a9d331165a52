/*
 * Plays a client against a room server over a loopback TCP connection. A reader thread cuts the
 * incoming stream into packets and queues them, while the calling thread takes them out with
 * time-outs and writes directly to the socket. Queue, closed flag and condition variable sit in
 * the inner Impl under one lock that both sides take. Connect must succeed before anything can be
 * sent or received, and Close, which destruction also runs, ends the reader. Login is built from
 * the same send and expect steps the tests use.
 */
#include "testbed/support/scripted_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "common/bytes.h"
#include "testbed/support/roomserver_fakes.h"

namespace roomtest {

using roomserver::Bytes;

class ScriptedClient::Impl {
public:
    ~Impl() { Close(); }

    bool Connect(uint16_t port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sa.sin_port = htons(port);
        // On failure no reader is started, but fd_ keeps the socket until Close releases it.
        if (connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return false;
        reader_ = std::thread([this] { Read(); });
        return true;
    }
    bool Write(const Bytes& bytes) {
        // send may take only part of the buffer, so the lock covers the whole loop; otherwise
        // frames from two threads could mix.
        std::lock_guard<std::mutex> g(write_lock_);
        size_t done = 0;
        while (done < bytes.size()) {
            // MSG_NOSIGNAL turns a write to a closed link into an error return instead of a
            // SIGPIPE that would end the test process.
            ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    void Close() {
        // The order matters: shutdown wakes a reader blocked in recv, join waits for it, and only
        // then is the descriptor released, so the reader never uses a reused number. A second call
        // finds nothing left to do.
        if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
        if (reader_.joinable()) reader_.join();
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Packet> packets_;
    bool closed_ = false;

private:
    bool ReadExactly(uint8_t* p, size_t n) {
        while (n > 0) {
            ssize_t r = recv(fd_, p, n, 0);
            // Zero is the peer's orderly end and a negative value an error. Both end the reader,
            // and a half-received frame is dropped.
            if (r <= 0) return false;
            p += r;
            n -= static_cast<size_t>(r);
        }
        return true;
    }
    void Read() {
        for (;;) {
            uint8_t h[8];
            Packet p;
            if (!ReadExactly(h, sizeof h)) break;
            ByteReader r(h, sizeof h);
            // The first two header bytes are read past and ignored; type and body length follow.
            r.U16();
            p.type = r.U16();
            p.body.resize(r.U32());
            if (!ReadExactly(p.body.data(), p.body.size())) break;
            // Locked only after the whole body is in, so a blocking recv does not hold up the test
            // thread.
            std::lock_guard<std::mutex> g(lock_);
            packets_.push_back(std::move(p));
            changed_.notify_all();
        }
        std::lock_guard<std::mutex> g(lock_);
        // Set after the last packet was queued, so once it is true the queue will not grow.
        closed_ = true;
        changed_.notify_all();
    }

    int fd_ = -1;
    std::mutex write_lock_;
    std::thread reader_;
};

ScriptedClient::ScriptedClient() : impl_(std::make_unique<Impl>()) {}
// Defined here because unique_ptr needs the complete Impl to delete it.
ScriptedClient::~ScriptedClient() = default;

bool ScriptedClient::Connect(uint16_t port) { return impl_->Connect(port); }

bool ScriptedClient::Send(uint16_t type, const Bytes& body) {
    // Eight header bytes come before the body, so a 5-byte body makes a 13-byte frame.
    Bytes frame(8 + body.size());
    ByteWriter w(frame.data(), frame.size());
    w.U16(0);
    w.U16(type);
    w.U32(static_cast<uint32_t>(body.size()));
    w.Bytes(body.data(), body.size());
    return impl_->Write(frame);
}

bool ScriptedClient::SendRaw(const Bytes& bytes) { return impl_->Write(bytes); }

void ScriptedClient::Close() { impl_->Close(); }

std::optional<Packet> ScriptedClient::Next(int timeout_ms) {
    std::unique_lock<std::mutex> g(impl_->lock_);
    // Only a packet ends this wait early. On a closed link with an empty queue it runs to the
    // time-out.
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
    // A packet of another type fails at once and stays at the front for the next call.
    if (impl_->packets_.front().type != type) return std::nullopt;
    Bytes body = std::move(impl_->packets_.front().body);
    impl_->packets_.pop_front();
    return body;
}

std::optional<Bytes> ScriptedClient::WaitFor(uint16_t type, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // Each skipped packet uses up part of one overall deadline instead of restarting the
        // time-out.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        auto p = Next(static_cast<int>(left.count()));
        if (!p) return std::nullopt;
        if (p->type == type) return std::move(p->body);
    }
}

std::vector<Packet> ScriptedClient::Drain(int quiet_ms) {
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
    if (!Send(roomserver::kServerLoginRequest,
              roomserver::Encode(roomtest::Login(user, room, udp_port, flags))))
        return 0xFFFFFFFF;
    auto reply = Expect(roomserver::kServerLoginReply);
    roomserver::LoginReply r;
    if (!reply || !roomserver::Decode(reply->data(), reply->size(), r)) return 0xFFFFFFFF;
    // 0xFFFFFFFF stands for a failed exchange and 0xFFFFFFFE for an accepted login whose next
    // packet was not the room info. That packet is consumed here, so tests start after it.
    if (r.result == roomserver::kLoginOk && !Expect(roomserver::kRoomInfo)) return 0xFFFFFFFE;
    return r.result;
}

}  // namespace roomtest
