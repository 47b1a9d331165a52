// What each natlink call does on its instance: binding the socket, options, starting the
// internal thread, sending (one destination or many), receiving, closing a connection, the
// cleanup, and the test hooks.
//
// Threads: any application thread, several at once. Each call takes Instance::lock_ for its
// whole length and settles the outgoing batch before it lets lock_ go; a send waits for queue
// room on cv_space_ and a receive for bytes or the reader role on cv_recv_, both letting lock_
// go while they wait. Cleanup joins the internal thread without lock_, then waits for the reader
// to leave before the socket closes.
#include "common/natlink/instance.h"

#include <netinet/udp.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>

namespace natlink_impl {

namespace {

// A destination no datagram can reach: the caller should not retry it.
bool BadDestination(const sockaddr_in& a) {
    uint32_t host = ntohl(a.sin_addr.s_addr);
    return a.sin_family != AF_INET || a.sin_port == 0 || host == INADDR_ANY ||
           host == INADDR_BROADCAST || IN_MULTICAST(host);
}

}  // namespace

int Instance::Bind(const sockaddr_in& address, bool exclusive) {
    std::lock_guard<std::mutex> lk(lock_);
    if (shutdown_) return NATLINK_ESHUTDOWN;
    if (bound_) return NATLINK_ESTATE;
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return NATLINK_ESOCKET;
    int one = 1;
    if (!exclusive) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return NATLINK_ESOCKET;
    }
    int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake < 0) {
        ::close(fd);
        return NATLINK_ESOCKET;
    }
    int size = kSocketBufferBytes;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    int ttl = 0;
    socklen_t ttl_len = sizeof ttl;
    if (::getsockopt(fd, IPPROTO_IP, IP_TTL, &ttl, &ttl_len) == 0 && ttl > 0) normal_ttl_ = ttl;
    // A system that does not know offloaded runs would send each as one oversized datagram.
    int segment = 0;
    socklen_t segment_len = sizeof segment;
    segment_runs_ = ::getsockopt(fd, SOL_UDP, UDP_SEGMENT, &segment, &segment_len) == 0;
    fd_ = fd;
    wake_fd_ = wake;
    bound_ = true;
    return NATLINK_OK;
}

int Instance::SetOption(int option, int value) {
    std::lock_guard<std::mutex> lk(lock_);
    if (shutdown_) return NATLINK_ESHUTDOWN;
    switch (option) {
        case NATLINK_OPT_SEGMENT:
            if (value < kMinSegment || value > static_cast<int>(kMaxSegmentData))
                return NATLINK_EINVAL;
            segment_ = value;
            return NATLINK_OK;
        case NATLINK_OPT_OPEN_RETRIES:
        case NATLINK_OPT_RETRIES:
        case NATLINK_OPT_KEEPCOUNT:
        case NATLINK_OPT_KEEPTIME:
            if (value < 0) return NATLINK_EINVAL;
            if (option == NATLINK_OPT_OPEN_RETRIES) open_retries_ = value;
            if (option == NATLINK_OPT_RETRIES) retries_ = value;
            if (option == NATLINK_OPT_KEEPCOUNT) keepcount_ = value;
            if (option == NATLINK_OPT_KEEPTIME) keeptime_ms_ = value;
            LowerDeadline(0);  // recompute every timer at the next round
            return NATLINK_OK;
        case NATLINK_OPT_OPENNAT_TTL:
            if (value < 1 || value > 255) return NATLINK_EINVAL;
            open_ttl_ = value;
            return NATLINK_OK;
        case NATLINK_OPT_MAX_CONNECTIONS:
            if (value < 1) return NATLINK_EINVAL;
            if (several_) max_connections_ = std::max(max_connections_, std::min(value, kMaxConnections));
            return NATLINK_OK;
        case NATLINK_OPT_SEND_WAIT:
            if (value < 0) return NATLINK_EINVAL;
            send_wait_us_ = value;
            return NATLINK_OK;
        default:
            return NATLINK_EINVAL;
    }
}

int Instance::Start() {
    std::lock_guard<std::mutex> lk(lock_);
    if (shutdown_) return NATLINK_ESHUTDOWN;
    if (!bound_ || started_) return NATLINK_ESTATE;
    try {
        engine_ = std::thread([this] { EngineLoop(); });
    } catch (...) {
        return NATLINK_ESTATE;
    }
    started_ = true;
    return NATLINK_OK;
}

int Instance::GetSockName(sockaddr* address, socklen_t* length) {
    std::lock_guard<std::mutex> lk(lock_);
    if (shutdown_) return NATLINK_ESHUTDOWN;
    if (!bound_) return NATLINK_ESTATE;
    return ::getsockname(fd_, address, length) == 0 ? NATLINK_OK : NATLINK_ESOCKET;
}

int Instance::SetFaults(int drop, int duplicate, int reorder, uint32_t seed) {
    std::lock_guard<std::mutex> lk(lock_);
    if (shutdown_) return NATLINK_ESHUTDOWN;
    auto clamp = [](int v) { return std::clamp(v, 0, 100); };
    drop_ = clamp(drop);
    duplicate_ = clamp(duplicate);
    reorder_ = clamp(reorder);
    fault_rng_.seed(seed);
    if (!reorder_ && held_) FlushHeld();
    Settle();
    return NATLINK_OK;
}

int Instance::SetSendError(int error, int percent) {
    std::lock_guard<std::mutex> lk(lock_);
    if (shutdown_) return NATLINK_ESHUTDOWN;
    send_error_ = error;
    send_error_percent_ = std::clamp(percent, 0, 100);
    return NATLINK_OK;
}

int Instance::SetRoomCallback(natlink_room_callback callback, void* context) {
    std::lock_guard<std::mutex> lk(lock_);
    if (shutdown_) return NATLINK_ESHUTDOWN;
    room_callback_ = callback;
    room_context_ = context;
    return NATLINK_OK;
}

int Instance::Inject(const sockaddr_in& from, const uint8_t* bytes, size_t size) {
    std::lock_guard<std::mutex> lk(lock_);
    if (shutdown_) return NATLINK_ESHUTDOWN;
    if (!started_) return NATLINK_ESTATE;
    OnDatagram(from, bytes, size, NowUs());
    Settle();
    return NATLINK_OK;
}

int Instance::OpenNat(const sockaddr_in& to) {
    if (BadDestination(to)) return NATLINK_ECLOSED;
    std::lock_guard<std::mutex> lk(lock_);
    if (shutdown_) return NATLINK_ESHUTDOWN;
    if (!bound_) return NATLINK_ESTATE;
    Packet p;
    p.type = kOpen;
    size_t size = Encode(p, tx_, sizeof tx_);
    // Every send happens under lock_ (and nothing waits in the batch now), so the low TTL
    // applies to this datagram alone.
    Settle();
    if (::setsockopt(fd_, IPPROTO_IP, IP_TTL, &open_ttl_, sizeof open_ttl_) != 0)
        return NATLINK_ESOCKET;
    bool ok = SendNow(to, tx_, size);
    ::setsockopt(fd_, IPPROTO_IP, IP_TTL, &normal_ttl_, sizeof normal_ttl_);
    return ok ? NATLINK_OK : NATLINK_ECLOSED;
}

int Instance::SendTo(const uint8_t* data, int length, const sockaddr_in& to) {
    if (length < 0 || (length > 0 && !data)) return NATLINK_EINVAL;
    if (BadDestination(to)) return NATLINK_ECLOSED;
    std::unique_lock<std::mutex> lk(lock_);
    if (shutdown_) return NATLINK_ESHUTDOWN;
    if (!started_) return NATLINK_ESTATE;
    int64_t now = NowUs();
    Conn* c = OpenTo(to, KeyOf(to), now);
    if (!c) return NATLINK_EFULL;
    if (c->state != ConnState::kLive) return c->end_code;
    if (length == 0) return 0;
    size_t accepted = Enqueue(c, data, size_t(length));
    if (accepted == 0 && send_wait_us_ > 0) {
        uint32_t generation = c->generation;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(send_wait_us_);
        ++space_waiters_;
        cv_space_.wait_until(lk, deadline, [&] {
            return shutdown_ || c->generation != generation || c->state != ConnState::kLive ||
                   HasRoom(c);
        });
        --space_waiters_;
        if (shutdown_) return NATLINK_ESHUTDOWN;
        if (c->generation != generation) return NATLINK_ECLOSED;
        if (c->state != ConnState::kLive) return c->end_code;
        accepted = Enqueue(c, data, size_t(length));
        now = NowUs();
    }
    if (accepted < size_t(length)) c->refused = true;
    if (accepted) TrySendNew(c, now);
    Settle();
    if (c->state != ConnState::kLive) return c->end_code;  // a hard send error ended it
    return static_cast<int>(accepted);
}

int Instance::SendMany(natlink_message* messages, int count) {
    std::unique_lock<std::mutex> lk(lock_);
    if (shutdown_) return NATLINK_ESHUTDOWN;
    if (!started_) return NATLINK_ESTATE;
    const int64_t now = NowUs();
    held_back_.clear();
    // Each connection sends once, after all its messages were queued: small messages then
    // share datagrams as they would when queued one by one faster than they go.
    for (int i = 0; i < count; ++i) {
        natlink_message& m = messages[i];
        const sockaddr_in& to = m.to;
        if (m.length < 0 || (m.length > 0 && !m.data)) {
            m.result = NATLINK_EINVAL;
            continue;
        }
        if (BadDestination(to)) {
            m.result = NATLINK_ECLOSED;
            continue;
        }
        const uint64_t key = KeyOf(to);
        if (!held_back_.empty() &&
            std::find(held_back_.begin(), held_back_.end(), key) != held_back_.end()) {
            m.result = 0;
            continue;
        }
        Conn* c = OpenTo(to, key, now);
        if (!c) {
            m.result = NATLINK_EFULL;
            held_back_.push_back(key);
            continue;
        }
        if (c->state != ConnState::kLive) {
            m.result = c->end_code;
            continue;
        }
        size_t accepted = m.length ? Enqueue(c, static_cast<const uint8_t*>(m.data), size_t(m.length)) : 0;
        m.result = static_cast<int>(accepted);
        if (accepted < size_t(m.length)) {
            held_back_.push_back(key);
            c->refused = true;
        }
        if (accepted && !c->queued_now) {
            c->queued_now = true;
            touched_.push_back(c);
        }
    }
    for (Conn* c : touched_) {
        c->queued_now = false;
        if (c->state == ConnState::kLive) TrySendNew(c, now);
    }
    touched_.clear();
    Settle();
    return count;
}

int Instance::RecvFrom(uint8_t* buffer, int length, sockaddr* from, socklen_t* from_length,
                       natlink_user_slot** slot) {
    if (!buffer || length <= 0) return NATLINK_EINVAL;
    std::unique_lock<std::mutex> lk(lock_);
    if (shutdown_) return NATLINK_ESHUTDOWN;
    if (!started_) return NATLINK_ESTATE;
    ++recv_waiters_;
    int result = kNothing;
    while (result == kNothing) {
        if (shutdown_) {
            result = NATLINK_ESHUTDOWN;
            break;
        }
        result = TryDeliver(buffer, length, from, from_length, slot);
        if (result != kNothing) break;
        if (!reader_busy_) {
            ReaderRound(lk, false);
            continue;
        }
        if (engine_reading_ && !kicked_) {
            kicked_ = true;
            Kick();
        }
        Settle();
        cv_recv_.wait(lk);
    }
    --recv_waiters_;
    Settle();  // a window update made while handing bytes out
    // Timers this thread armed as the reader were left to it; now that nobody reads, the
    // engine sleeps past them by no more than it would sleep anyway with connections open.
    if (recv_waiters_ == 0 && engine_waiting_ && next_deadline_ < engine_wake_at_ - kPollCapUs)
        cv_engine_.notify_one();
    return result;
}

int Instance::CloseConn(const sockaddr_in& address) {
    std::lock_guard<std::mutex> lk(lock_);
    if (shutdown_) return NATLINK_ESHUTDOWN;
    Conn* c = Find(KeyOf(address));
    if (!c) return NATLINK_EINVAL;
    switch (c->state) {
        case ConnState::kLive:
            EndConn(c, NATLINK_ECLOSED, true);
            Settle();
            break;
        case ConnState::kEndDelivered:
            Release(c);
            break;
        default:
            break;  // its end is still to be handed out; the close after it frees it
    }
    return NATLINK_OK;
}

int Instance::Cleanup() {
    {
        std::lock_guard<std::mutex> lk(lock_);
        if (shutdown_) return NATLINK_ESHUTDOWN;
        Settle();
        shutdown_ = true;
        if (wake_fd_ >= 0) Kick();
        cv_recv_.notify_all();
        cv_engine_.notify_all();
        cv_space_.notify_all();
    }
    if (engine_.joinable()) engine_.join();
    std::unique_lock<std::mutex> lk(lock_);
    // A reader still in poll() wakes through the event descriptor; only then may it close.
    cv_recv_.wait(lk, [this] { return !reader_busy_; });
    if (fd_ >= 0) ::close(fd_);
    if (wake_fd_ >= 0) ::close(wake_fd_);
    fd_ = -1;
    wake_fd_ = -1;
    held_ = false;
    return NATLINK_OK;
}

}  // namespace natlink_impl
