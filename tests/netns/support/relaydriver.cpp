/*
 * Speaks the relay's local protocol from the client side: request bodies are written field by
 * field and sent as typed packets, and whatever comes back is kept in one list. The link's
 * callbacks append to received_ under lock_ and wake the waiting methods, which search the list
 * from its start, so a message that came before the wait began still counts. Nothing is taken out
 * of the list. Connect comes first, because it makes the socket that the sends go through.
 */
#include "relaydriver.h"

#include <arpa/inet.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "netlab.h"
#include "proto/bytes.h"
#include "proto/codec.h"
#include "proto/locallink.h"
#include "proto/messages.h"
#include "proto/values.h"

namespace netlab {

namespace {

constexpr uint32_t kVideoFourcc = 0x44495658;  // any non-zero code: the relay does not decode
constexpr uint32_t kRawFrameSize = 320 * 240 * 3;

uint32_t ReadU32(const std::vector<uint8_t>& body, size_t offset) {
    ByteReader in(body.data(), body.size());
    in.Skip(offset);
    return in.U32();
}

}  // namespace

RelayDriver::RelayDriver() {
    link_.set_handler(this);
    link_.init();
}

// link_ is declared first and so destroyed last, after the lock and the list its callbacks use;
// closing it here comes before any of them goes.
RelayDriver::~RelayDriver() {
    link_.close();
}

// Tries at least once, even with a timeout of 0. A namespace that cannot be entered ends the
// attempt at once, while a refused connection is tried again until the deadline.
bool RelayDriver::Connect(const std::string& ns, uint16_t port, int timeout_ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    do {
        {
            // The socket is made by changeip, so it lives in the relay's namespace.
            InNamespace in(ns);
            if (!in.ok()) return false;
            if (link_.changeip(htonl(INADDR_LOOPBACK), port, 0)) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

void RelayDriver::Close() {
    link_.close_socket();
}

bool RelayDriver::Send(uint16_t type, const std::vector<uint8_t>& body) {
    uint8_t* out = nullptr;
    PacketBuffer* buffer = link_.get_send_buff(static_cast<uint32_t>(body.size()), &out);
    if (!buffer) return false;
    // An empty vector may have a null data pointer, which memcpy must not be given.
    if (!body.empty()) std::memcpy(out, body.data(), body.size());
    return link_.send_packet(buffer, type);
}

bool RelayDriver::Login(uint32_t user_id, uint32_t room_id) {
    // The zero fill supplies the fields that are not written below.
    std::vector<uint8_t> body(proto::kLoginRequestSize, 0);
    ByteWriter w(body.data(), body.size());
    w.U32(0);  // flags
    w.U32(0);  // application type
    w.U32(user_id);
    w.U32(room_id);
    // meeting key, time stamp, window, server address and port, transfer mode: all 0
    return Send(proto::local_in::kLoginRequest, body);
}

bool RelayDriver::WatchVideo(uint32_t member, bool start) {
    std::vector<uint8_t> body(proto::kWatchVideoRequestSize, 0);
    ByteWriter w(body.data(), body.size());
    w.U32(member);
    w.U16(start ? 1 : 0);
    return Send(proto::local_in::kWatchVideoRequest, body);
}

bool RelayDriver::SendFrame(uint32_t sequence, uint32_t size) {
    std::vector<uint8_t> body(proto::kVideoFrameHeaderSize + size, 0);
    ByteWriter w(body.data(), body.size());
    w.U32(0);  // sender and room: the relay writes its own
    w.U32(0);
    w.U32(size);
    w.U32(kRawFrameSize);
    // Frames 0, 25, 50 and so on carry 1 here, the others 0.
    w.U32(sequence % 25 == 0 ? 1 : 0);
    // A payload under 4 bytes has no room for the number and stays all zero.
    if (size >= 4) w.U32(sequence);
    return Send(proto::local_in::kVideoFrame, body);
}

bool RelayDriver::WaitFor(uint16_t type, int timeout_ms,
                          const std::function<bool(const LocalMessage&)>& match,
                          LocalMessage* out) {
    return WaitForAny(
        timeout_ms, [&](const LocalMessage& m) { return m.type == type && (!match || match(m)); },
        out);
}

// `match` runs with lock_ held, so it must not call Received, FramesFrom or link_lost. `seen`
// keeps its place between wakeups, so no message is tested twice.
bool RelayDriver::WaitForAny(int timeout_ms, const std::function<bool(const LocalMessage&)>& match,
                             LocalMessage* out) {
    std::unique_lock<std::mutex> g(lock_);
    size_t seen = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        for (; seen < received_.size(); ++seen) {
            const LocalMessage& m = received_[seen];
            if (match(m)) {
                if (out) *out = m;
                return true;
            }
        }
        // A message may arrive just as the time runs out; then `seen` is behind the size and the
        // loop searches once more before giving up.
        if (arrived_.wait_until(g, until) == std::cv_status::timeout && seen == received_.size())
            return false;
    }
}

std::vector<LocalMessage> RelayDriver::Received(uint16_t type) {
    std::lock_guard<std::mutex> g(lock_);
    std::vector<LocalMessage> out;
    for (const LocalMessage& m : received_)
        if (m.type == type) out.push_back(m);
    return out;
}

// The size test comes before ReadU32, so a short body is skipped, not read.
size_t RelayDriver::FramesFrom(uint32_t member) {
    std::lock_guard<std::mutex> g(lock_);
    size_t n = 0;
    for (const LocalMessage& m : received_)
        if (m.type == proto::local_out::kVideoFrame && m.body.size() >= proto::kVideoFrameHeaderSize &&
            ReadU32(m.body, 0) == member)
            ++n;
    return n;
}

bool RelayDriver::link_lost() const {
    std::lock_guard<std::mutex> g(lock_);
    return closed_;
}

int RelayDriver::on_packet(uint16_t type, const uint8_t* body, uint32_t length) {
    {
        std::lock_guard<std::mutex> g(lock_);
        received_.push_back({type, std::vector<uint8_t>(body, body + length)});
    }
    arrived_.notify_all();
    return 0;
}

int RelayDriver::on_closed() {
    {
        std::lock_guard<std::mutex> g(lock_);
        closed_ = true;
    }
    arrived_.notify_all();
    return 0;
}

}  // namespace netlab
