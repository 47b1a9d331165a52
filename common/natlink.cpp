#include "common/natlink.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/udp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <random>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/debuglog.h"
#include "proto/bytes.h"

namespace natlink_wire {

bool Parse(const uint8_t* bytes, size_t size, Packet* out) {
    if (!bytes || !out || size < kHeaderSize || size > kMaxDatagram) return false;
    ByteReader r(bytes, size);
    if (r.U16() != kMagic || r.U8() != kVersion) return false;
    Packet p;
    p.type = r.U8();
    p.src_nonce = r.U32();
    p.dst_nonce = r.U32();
    p.seq = r.U32();
    p.ack = r.U32();
    p.edge = r.U32();
    p.sack = r.U32();
    p.length = r.U16();
    if (!r.ok() || p.length != r.remaining()) return false;
    switch (p.type) {
        case kData:
            if (p.length == 0 || p.length > kMaxSegmentData || p.src_nonce == 0) return false;
            break;
        case kAck:
        case kPing:
            if (p.length != 0 || p.src_nonce == 0) return false;
            break;
        case kReset:
            if (p.length != 0 || (p.dst_nonce == 0 && p.src_nonce == 0)) return false;
            break;
        case kOpen:
            if (p.length != 0) return false;
            break;
        case kChallenge:
            if (p.length != 0 || p.src_nonce == 0 || p.dst_nonce == 0) return false;
            break;
        default:
            return false;
    }
    p.data = p.length ? r.cursor() : nullptr;
    *out = p;
    return true;
}

size_t Encode(const Packet& p, uint8_t* out, size_t capacity) {
    if (!out || p.length > kMaxSegmentData || (p.length && !p.data)) return 0;
    if ((p.type == kData) != (p.length != 0)) return 0;
    size_t size = kHeaderSize + p.length;
    if (size > capacity) return 0;
    ByteWriter w(out, capacity);
    w.U16(kMagic);
    w.U8(kVersion);
    w.U8(p.type);
    w.U32(p.src_nonce);
    w.U32(p.dst_nonce);
    w.U32(p.seq);
    w.U32(p.ack);
    w.U32(p.edge);
    w.U32(p.sack);
    w.U16(p.length);
    w.Bytes(p.data, p.length);
    return w.ok() ? size : 0;
}

}  // namespace natlink_wire

namespace {

using namespace natlink_wire;

int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Sequence numbers wrap; compare them as serial numbers.
bool SeqLt(uint32_t a, uint32_t b) {
    return static_cast<int32_t>(a - b) < 0;
}

constexpr uint32_t kRecvWindow = 256;  // segments a connection buffers on receive
constexpr uint32_t kRecvMask = kRecvWindow - 1;
constexpr uint32_t kSendQueue = NATLINK_SEND_QUEUE_SEGMENTS;
constexpr uint32_t kSendMask = kSendQueue - 1;
constexpr uint32_t kMaxCwnd = kRecvWindow;
constexpr uint32_t kInitCwnd = 32;
constexpr uint32_t kMinCwnd = 4;
constexpr uint32_t kLossGap = 3;  // a segment is lost when one this far beyond it arrived
constexpr int kSackBits = 32;
constexpr int64_t kInitRtoUs = 250'000;
constexpr int64_t kMinRtoUs = 10'000;
constexpr int64_t kMaxRtoUs = 3'000'000;
constexpr int64_t kDelayedAckUs = 2'000;
constexpr int64_t kFullWaitUs = 10'000;     // how long a send waits for queue room
constexpr int64_t kPollCapUs = 20'000;      // waits are no longer while connections exist
constexpr int64_t kIdlePollUs = 1'000'000;  // ... nor than this without any
constexpr int64_t kTimerSlackUs = 1'000;    // lateness tolerated before a sleeper is woken
constexpr int64_t kHoldUs = 1'000;          // test hook: longest hold of a reordered datagram
constexpr int kRecvBatch = 32;
constexpr int kSendBatch = 64;  // datagrams handed to the system in one call
constexpr size_t kRecvBufferSize = 2048;  // above kMaxDatagram so oversized ones are seen
constexpr int kMinSegment = 64;
constexpr int kDefaultRetries = 12;
constexpr int kDefaultOpenRetries = kDefaultRetries / 2;
constexpr int kDefaultOpenTtl = 2;
constexpr int kMaxConnections = 65536;
constexpr int kSocketBufferBytes = 1 << 20;
// Connections opened by a far side that has not yet echoed our nonce: how many may exist at
// once (at least), how many per source address, after how long the oldest gives way to a
// newcomer, and how long one lives unless confirmed.
constexpr size_t kMinStrangers = 32;
constexpr int kStrangersPerAddress = 8;
constexpr int64_t kGiveWayAfterUs = 500'000;
constexpr int64_t kStrangerLifeUs = 5'000'000;
// The one answer to an unconfirmed far side may exceed its largest datagram by this much.
constexpr size_t kAnswerAllowance = 32;
// A lone segment from an unconfirmed far side is acknowledged after this delay, so that the
// application's answer usually carries the acknowledgement (one datagram back, not two).
constexpr int64_t kAnswerWaitUs = 20'000;
constexpr size_t kMaxSuccessors = 16;
constexpr int kNothing = INT_MIN;

struct Segment {
    int64_t sent_us;  // 0 until first sent
    uint32_t seq;
    uint16_t length;
    bool sacked;  // the far side reported holding it
    bool lost;    // judged lost, waiting to be sent again
    bool resent;
    uint8_t data[kMaxSegmentData];
};

enum class ConnState : uint8_t { kFree, kLive, kEnded, kEndDelivered };

struct Conn {
    ConnState state = ConnState::kFree;
    uint32_t generation = 0;
    uint64_t key = 0;
    sockaddr_in peer{};
    natlink_user_slot slot = nullptr;  // the application's; never written after creation
    size_t active_index = 0;
    uint32_t local_nonce = 0;
    uint32_t peer_nonce = 0;
    bool peer_knows_us = false;
    // Opened by a datagram of the far side that has not yet echoed our nonce.
    bool stranger = false;
    bool answered = false;       // the one data datagram allowed before that went out
    uint32_t request_bytes = 0;  // the largest datagram from the far side while a stranger
    uint32_t challenge_nonce = 0;
    int64_t created_us = 0;
    bool in_ready = false;
    int end_code = 0;
    // Send side: [snd_una, snd_end) queued, [snd_una, snd_max) sent at least once; of those,
    // `sacked` are held by the far side and `lost` wait for repair, the rest are in flight.
    uint32_t snd_una = 0, snd_max = 0, snd_end = 0, peer_edge = 0;
    uint32_t sacked = 0, lost = 0;
    uint32_t cwnd = 0, ssthresh = 0, cwnd_credit = 0, recover = 0;
    bool in_recovery = false;
    bool have_rtt = false;
    int64_t srtt_us = 0, rttvar_us = 0;
    int backoff = 0;
    int64_t rto_at = 0;
    Segment* sndq[kSendQueue] = {};
    // Receive side: [rcv_read, rcv_nxt) arrived in order, not yet handed out.
    uint32_t rcv_nxt = 0, rcv_read = 0, adv_edge = 0;
    uint16_t read_offset = 0;
    int unacked = 0;
    int64_t ack_at = 0;
    bool ack_due = false;  // an acknowledgement goes when the datagrams read together are handled
    bool queued_now = false;  // natlink_sendmany gave it bytes; it sends once they are all queued
    bool refused = false;  // a send took less than offered: the sender waits to hear of room
    Segment* rcvq[kRecvWindow] = {};
    // Liveness.
    int64_t last_recv_us = 0, last_probe_us = 0;
    int probes = 0;
};

uint64_t KeyOf(const sockaddr_in& a) {
    return (uint64_t(a.sin_addr.s_addr) << 16) | uint64_t(a.sin_port);
}

// A destination no datagram can reach: the caller should not retry it.
bool BadDestination(const sockaddr_in& a) {
    uint32_t host = ntohl(a.sin_addr.s_addr);
    return a.sin_family != AF_INET || a.sin_port == 0 || host == INADDR_ANY ||
           host == INADDR_BROADCAST || IN_MULTICAST(host);
}

bool ReadAddress(const sockaddr* sa, socklen_t len, sockaddr_in* out) {
    if (!sa || len < static_cast<socklen_t>(sizeof(sockaddr_in))) return false;
    std::memcpy(out, sa, sizeof(sockaddr_in));
    return out->sin_family == AF_INET;
}

class Instance {
public:
    Instance(int max_connections, bool several)
        : several_(several),
          max_connections_(several ? max_connections : 1),
          stranger_quota_(several ? std::max(kMinStrangers, size_t(max_connections)) : 1) {
        std::random_device rd;
        nonce_rng_.seed((uint64_t(rd()) << 32) ^ rd() ^ uint64_t(NowUs()));
        free_segments_.reserve(64);
    }
    ~Instance() {
        Cleanup();
        ReleaseEverything();
        for (Segment* s : free_segments_) delete s;
    }

    int Bind(const sockaddr_in& address, bool exclusive);
    int SetOption(int option, int value);
    int Start();
    int OpenNat(const sockaddr_in& to);
    int SendTo(const uint8_t* data, int length, const sockaddr_in& to);
    int SendMany(natlink_message* messages, int count);
    int RecvFrom(uint8_t* buffer, int length, sockaddr* from, socklen_t* from_length,
                 natlink_user_slot** slot);
    int CloseConn(const sockaddr_in& address);
    int Cleanup();
    int GetSockName(sockaddr* address, socklen_t* length);
    int SetFaults(int drop, int duplicate, int reorder, uint32_t seed);
    int SetSendError(int error, int percent);
    int SetRoomCallback(natlink_room_callback callback, void* context);
    int Inject(const sockaddr_in& from, const uint8_t* bytes, size_t size);

private:
    // Everything below runs under lock_.
    Conn* Find(uint64_t key) {
        auto it = by_key_.find(key);
        return it == by_key_.end() ? nullptr : it->second;
    }
    Conn* Create(const sockaddr_in& peer, int64_t now, bool inbound);
    bool MakeRoomForStranger(const sockaddr_in& peer, int64_t now);
    void Unlist(Conn* c);
    void Confirm(Conn* c);
    static bool Unconfirmed(const Conn* c) { return c->stranger; }
    void SendChallenge(Conn* c);
    void OnChallenge(Conn* c, const Packet& p, int64_t now);
    void RememberSuccessor(uint64_t key, uint32_t local_nonce, uint32_t peer_nonce);
    void KeepChallenged(const Conn* c);
    bool TakeSuccessor(uint64_t key, uint32_t local_nonce, uint32_t peer_nonce, Conn* c);
    size_t InUse() const { return conns_.size() - free_conns_.size(); }
    void Release(Conn* c);
    void EndConn(Conn* c, int code, bool tell_peer);
    void FreeSendQueue(Conn* c);
    // The last freed is the first reused: its bytes are still in the cache.
    Segment* AllocSegment() {
        if (free_segments_.empty()) {
            // The free list has room for every segment made: giving one back never allocates.
            if (free_segments_.capacity() <= segments_made_) {
                try {
                    free_segments_.reserve(2 * (segments_made_ + 1));
                } catch (const std::bad_alloc&) {
                    return nullptr;
                }
            }
            Segment* s = new (std::nothrow) Segment;
            if (s) ++segments_made_;
            return s;
        }
        Segment* s = free_segments_.back();
        free_segments_.pop_back();
        return s;
    }
    void FreeSegment(Segment* s) { free_segments_.push_back(s); }
    void MarkReady(Conn* c);
    // The connection's sender hears of room at the next Settle, when it was turned away.
    void NoteRoom(Conn* c) {
        if (!c->refused) return;
        c->refused = false;
        room_due_ = true;
    }
    // The engine keeps the timers; when one is armed earlier than the engine means to wake,
    // it is woken to wait again.
    void LowerDeadline(int64_t t) {
        if (t >= next_deadline_) return;
        next_deadline_ = t;
        // The reader handling datagrams now is the caller: it waits no longer than this next.
        if (reader_busy_ && !reader_polling_) return;
        if (reader_polling_ && engine_reading_ && !kicked_ && t + kTimerSlackUs < reader_wake_at_) {
            kicked_ = true;
            Kick();
        }
        if (engine_waiting_ && t + kTimerSlackUs < engine_wake_at_) cv_engine_.notify_one();
    }
    int64_t PollCap() const { return active_.empty() ? kIdlePollUs : kPollCapUs; }

    size_t Enqueue(Conn* c, const uint8_t* data, size_t length);
    bool HasRoom(Conn* c) const;
    void TrySendNew(Conn* c, int64_t now);
    bool EmitSegment(Conn* c, Segment* s, int64_t now);
    bool Emit(Conn* c, Packet& p);
    bool SendAck(Conn* c) {
        Packet p;
        p.type = kAck;
        return Emit(c, p);
    }
    void SendReset(const sockaddr_in& to, uint32_t dst_nonce);
    void FillAck(Conn* c, Packet* p);
    bool Transmit(const sockaddr_in& to, const uint8_t* bytes, size_t size, bool hookable,
                  Conn* owner);
    bool RawSend(const sockaddr_in& to, const uint8_t* bytes, size_t size, Conn* owner = nullptr);
    bool SendNow(const sockaddr_in& to, const uint8_t* bytes, size_t size);
    void FlushOut();
    // Sends what waits in the outgoing batch and ends the connections the system refused.
    // Called before lock_ is let go, so datagrams leave in the order they were made.
    void Settle();
    void AckLater(Conn* c);
    void SendDueAcks();
    bool Chance(int percent) {
        return percent > 0 && std::uniform_int_distribution<int>(0, 99)(fault_rng_) < percent;
    }
    void FlushHeld();

    int64_t RtoFor(const Conn* c) const;
    void UpdateRtt(Conn* c, int64_t sample);
    void OnDatagram(const sockaddr_in& from, const uint8_t* bytes, size_t size, int64_t now);
    void OnAck(Conn* c, const Packet& p, int64_t now);
    void OnData(Conn* c, const Packet& p, int64_t now);
    void OnRto(Conn* c, int64_t now);
    void RunTimers(int64_t now);
    int TryDeliver(uint8_t* buffer, int length, sockaddr* from, socklen_t* from_length,
                   natlink_user_slot** slot);
    void MaybeWindowUpdate(Conn* c);

    // Socket reading: one thread at a time holds the reader role (reader_busy_).
    void ReaderRound(std::unique_lock<std::mutex>& lk, bool engine);
    int ReadBatch(int64_t wait_us);
    int Drain();
    void Kick();
    void EngineLoop();
    void ReleaseEverything();

    const bool several_;
    int max_connections_;
    const size_t stranger_quota_;
    std::mutex lock_;
    std::condition_variable cv_recv_;    // receivers: data ready or reader role free
    std::condition_variable cv_engine_;  // the internal thread
    std::condition_variable cv_space_;   // senders waiting for queue room
    int fd_ = -1;
    int wake_fd_ = -1;
    bool bound_ = false;
    bool started_ = false;
    bool shutdown_ = false;
    std::thread engine_;

    std::vector<std::unique_ptr<Conn>> conns_;
    std::vector<Conn*> free_conns_;
    std::vector<Conn*> active_;
    std::unordered_map<uint64_t, Conn*> by_key_;
    std::deque<Conn*> ready_;
    std::vector<Conn*> strangers_;  // live unconfirmed connections, oldest first
    size_t stranger_count_ = 0;     // unconfirmed connections not yet released, ended ones too
    // A far side that proved its restart goes on under the nonces it was challenged with.
    struct Successor {
        uint64_t key;
        uint32_t local_nonce;
        uint32_t peer_nonce;
    };
    std::deque<Successor> successors_;
    std::vector<Segment*> free_segments_;
    size_t segments_made_ = 0;
    int64_t next_deadline_ = INT64_MAX;
    bool reader_busy_ = false;
    bool engine_reading_ = false;
    bool kicked_ = false;
    bool engine_waiting_ = false;
    bool reader_polling_ = false;  // the reader is in poll(), not holding lock_
    int64_t reader_wake_at_ = 0;
    int64_t engine_wake_at_ = 0;
    int recv_waiters_ = 0;
    int space_waiters_ = 0;
    std::mt19937_64 nonce_rng_;

    int segment_ = kDefaultSegment;
    int retries_ = kDefaultRetries;
    int open_retries_ = kDefaultOpenRetries;
    int keepcount_ = 0;
    int keeptime_ms_ = 0;
    int open_ttl_ = kDefaultOpenTtl;
    int normal_ttl_ = 64;
    int64_t send_wait_us_ = kFullWaitUs;
    natlink_room_callback room_callback_ = nullptr;
    void* room_context_ = nullptr;
    bool room_due_ = false;  // a turned-away sender has room: told at the next Settle
    int send_error_ = 0, send_error_percent_ = 0;

    int drop_ = 0, duplicate_ = 0, reorder_ = 0;
    std::mt19937 fault_rng_;
    bool held_ = false;
    sockaddr_in held_to_{};
    size_t held_size_ = 0;
    int64_t held_at_ = 0;
    uint8_t held_bytes_[kMaxDatagram];

    uint8_t tx_[kMaxDatagram];
    // Datagrams made under lock_ and not yet handed to the system; see Settle.
    struct Outgoing {
        sockaddr_in to;
        Conn* owner;  // ended when the system refuses the destination; may be null
        uint32_t generation;
        uint32_t size;
        uint8_t bytes[kMaxDatagram];
    };
    Outgoing out_[kSendBatch];
    int out_count_ = 0;
    // The next place in the batch (flushing a full one), addressed; it counts once filled.
    Outgoing& NextOut(const sockaddr_in& to, Conn* owner) {
        if (out_count_ == kSendBatch) FlushOut();
        Outgoing& o = out_[out_count_];
        o.to = to;
        o.owner = owner;
        o.generation = owner ? owner->generation : 0;
        return o;
    }
    bool segment_runs_ = false;  // the system takes offloaded runs (until it refuses one)
    std::vector<std::pair<Conn*, uint32_t>> refused_;  // owner and its generation
    // Datagrams read together are handled as one batch; acknowledgements wait for its end.
    bool in_batch_ = false;
    std::vector<Conn*> ack_due_;
    std::vector<uint64_t> held_back_;  // SendMany: destinations not to touch again this call
    std::vector<Conn*> touched_;       // SendMany: connections with new bytes this call
    // Owned by whoever holds the reader role.
    uint8_t rx_[kRecvBatch][kRecvBufferSize];
    sockaddr_in rx_from_[kRecvBatch];
    size_t rx_size_[kRecvBatch];
};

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

// Unconfirmed connections never take a place of the table: they have a quota of their own.
// A newcomer takes the place of the oldest one from its address (or of the oldest overall)
// once that one had time to be confirmed; before that the newcomer is refused.
bool Instance::MakeRoomForStranger(const sockaddr_in& peer, int64_t now) {
    if (!several_) return InUse() < 1;
    Conn* oldest_here = nullptr;
    int here = 0;
    for (Conn* u : strangers_) {
        if (u->peer.sin_addr.s_addr != peer.sin_addr.s_addr) continue;
        if (!oldest_here) oldest_here = u;
        ++here;
    }
    Conn* victim = nullptr;
    if (here >= kStrangersPerAddress)
        victim = oldest_here;
    else if (strangers_.size() >= stranger_quota_)
        victim = strangers_.front();
    if (!victim) return true;
    if (now - victim->created_us < kGiveWayAfterUs) return false;
    EndConn(victim, NATLINK_ECLOSED, false);
    return true;
}

void Instance::Unlist(Conn* c) {
    auto it = std::find(strangers_.begin(), strangers_.end(), c);
    if (it != strangers_.end()) strangers_.erase(it);
}

// The far side echoed our nonce: it receives at its address. What it was not sent while
// unconfirmed goes now.
void Instance::Confirm(Conn* c) {
    if (!c->stranger) return;
    c->stranger = false;
    --stranger_count_;
    if (c->state == ConnState::kLive) Unlist(c);
    for (uint32_t seq = c->snd_una; seq != c->snd_max; ++seq) {
        Segment* s = c->sndq[seq & kSendMask];
        if (s->sacked || s->lost) continue;
        s->lost = true;
        ++c->lost;
    }
    c->backoff = 0;
    c->rto_at = 0;
}

Conn* Instance::Create(const sockaddr_in& peer, int64_t now, bool inbound) {
    if (inbound) {
        if (!MakeRoomForStranger(peer, now)) return nullptr;
    } else if (InUse() - stranger_count_ >= static_cast<size_t>(max_connections_)) {
        return nullptr;
    }
    Conn* c;
    if (!free_conns_.empty()) {
        c = free_conns_.back();
        free_conns_.pop_back();
    } else {
        try {
            conns_.push_back(std::make_unique<Conn>());
        } catch (...) {
            return nullptr;
        }
        c = conns_.back().get();
    }
    natlink_user_slot slot = c->slot;
    uint32_t generation = c->generation;
    *c = Conn();
    c->slot = slot;
    c->generation = generation + 1;
    c->state = ConnState::kLive;
    c->key = KeyOf(peer);
    c->peer = peer;
    do {
        c->local_nonce = static_cast<uint32_t>(nonce_rng_());
    } while (c->local_nonce == 0);
    c->peer_edge = kRecvWindow;
    c->adv_edge = kRecvWindow;
    c->cwnd = kInitCwnd;
    c->ssthresh = kMaxCwnd;
    c->last_recv_us = now;
    c->last_probe_us = now;
    c->created_us = now;
    by_key_[c->key] = c;
    c->active_index = active_.size();
    active_.push_back(c);
    if (inbound) {
        c->stranger = true;
        ++stranger_count_;
        strangers_.push_back(c);
        LowerDeadline(now + kStrangerLifeUs);
    }
    if (keeptime_ms_ > 0 && keepcount_ > 0) LowerDeadline(now + int64_t(keeptime_ms_) * 1000);
    return c;
}

void Instance::RememberSuccessor(uint64_t key, uint32_t local_nonce, uint32_t peer_nonce) {
    for (auto it = successors_.begin(); it != successors_.end(); ++it) {
        if (it->key == key) {
            successors_.erase(it);
            break;
        }
    }
    successors_.push_back({key, local_nonce, peer_nonce});
    if (successors_.size() > kMaxSuccessors) successors_.pop_front();
}

// An ended connection whose far side was challenged to prove a restart: its echo, even one
// that arrives after the end, proves it as well as an echo before the end would have, so the
// restarted side goes on under the challenged nonces.
void Instance::KeepChallenged(const Conn* c) {
    if (c->challenge_nonce) RememberSuccessor(c->key, c->local_nonce, c->challenge_nonce);
}

// A new connection to an address whose far side proved its restart takes over the nonces
// both sides already know; `peer_nonce` 0 matches any.
bool Instance::TakeSuccessor(uint64_t key, uint32_t local_nonce, uint32_t peer_nonce, Conn* c) {
    for (auto it = successors_.begin(); it != successors_.end(); ++it) {
        if (it->key != key) continue;
        if (local_nonce && (it->local_nonce != local_nonce || it->peer_nonce != peer_nonce))
            return false;
        if (c) {
            c->local_nonce = it->local_nonce;
            c->peer_nonce = it->peer_nonce;
            c->peer_knows_us = true;
        }
        successors_.erase(it);
        return true;
    }
    return false;
}

void Instance::FreeSendQueue(Conn* c) {
    for (Segment*& s : c->sndq) {
        if (s) FreeSegment(s);
        s = nullptr;
    }
    c->snd_una = c->snd_max = c->snd_end;
    c->sacked = c->lost = 0;
}

void Instance::Release(Conn* c) {
    FreeSendQueue(c);
    for (Segment*& s : c->rcvq) {
        if (s) FreeSegment(s);
        s = nullptr;
    }
    by_key_.erase(c->key);
    if (c->stranger) {
        c->stranger = false;
        --stranger_count_;
    }
    Conn* last = active_.back();
    active_[c->active_index] = last;
    last->active_index = c->active_index;
    active_.pop_back();
    if (c->in_ready) ready_.erase(std::find(ready_.begin(), ready_.end(), c));
    c->in_ready = false;
    c->state = ConnState::kFree;
    ++c->generation;
    free_conns_.push_back(c);
}

void Instance::EndConn(Conn* c, int code, bool tell_peer) {
    if (c->state != ConnState::kLive) return;
    if (c->stranger) Unlist(c);
    if (tell_peer && !Unconfirmed(c)) {  // nothing unasked goes to an unconfirmed address
        Packet p;
        p.type = kReset;
        p.src_nonce = c->local_nonce;
        p.dst_nonce = c->peer_nonce;
        size_t size = Encode(p, tx_, sizeof tx_);
        RawSend(c->peer, tx_, size);
    }
    c->state = ConnState::kEnded;
    c->end_code = code;
    FreeSendQueue(c);
    // Bytes that arrived in order are still handed out; those beyond a gap never will be.
    for (uint32_t i = 0; i < kRecvWindow; ++i) {
        uint32_t seq = c->rcv_read + i;
        if (SeqLt(seq, c->rcv_nxt)) continue;
        Segment*& s = c->rcvq[seq & kRecvMask];
        if (s) FreeSegment(s);
        s = nullptr;
    }
    c->rto_at = 0;
    c->ack_at = 0;
    NoteRoom(c);  // its next send learns of the end
    MarkReady(c);
    // A challenged far side may answer only after this side gave up waiting (a slow peer, or a
    // stranger's short life ran out).
    if (code == NATLINK_ETIMEDOUT) KeepChallenged(c);
    if (space_waiters_) cv_space_.notify_all();
    if (DebugEnabled()) {
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &c->peer.sin_addr, text, sizeof text);
        DebugLog("natlink: connection %s:%u ended (%d)\n", text, ntohs(c->peer.sin_port), code);
    }
}

void Instance::MarkReady(Conn* c) {
    if (c->in_ready) return;
    c->in_ready = true;
    ready_.push_back(c);
    if (!recv_waiters_) return;
    cv_recv_.notify_all();
    // A receiver sleeping in poll() learns of it only through the event descriptor (an end
    // reported by the engine or by a closing thread).
    if (reader_polling_ && !engine_reading_ && !kicked_) {
        kicked_ = true;
        Kick();
    }
}

bool Instance::HasRoom(Conn* c) const {
    if (c->snd_end - c->snd_una < kSendQueue) return true;
    const Segment* last = c->sndq[(c->snd_end - 1) & kSendMask];
    return last && last->sent_us == 0 && last->length < segment_;
}

size_t Instance::Enqueue(Conn* c, const uint8_t* data, size_t length) {
    size_t done = 0;
    // Top up the newest segment while it has not gone out: once sent, its bytes are fixed.
    if (c->snd_end != c->snd_una) {
        Segment* last = c->sndq[(c->snd_end - 1) & kSendMask];
        if (last->sent_us == 0 && last->length < segment_) {
            size_t n = std::min(size_t(segment_ - last->length), length);
            std::memcpy(last->data + last->length, data, n);
            last->length = static_cast<uint16_t>(last->length + n);
            done = n;
        }
    }
    while (done < length && c->snd_end - c->snd_una < kSendQueue) {
        Segment* s = AllocSegment();
        if (!s) break;
        size_t n = std::min(size_t(segment_), length - done);
        s->sent_us = 0;
        s->seq = c->snd_end;
        s->length = static_cast<uint16_t>(n);
        s->sacked = false;
        s->lost = false;
        s->resent = false;
        std::memcpy(s->data, data + done, n);
        c->sndq[c->snd_end & kSendMask] = s;
        ++c->snd_end;
        done += n;
    }
    return done;
}

void Instance::FillAck(Conn* c, Packet* p) {
    p->ack = c->rcv_nxt;
    p->edge = c->rcv_read + kRecvWindow;
    uint32_t sack = 0;
    for (int i = 0; i < kSackBits; ++i) {
        uint32_t seq = c->rcv_nxt + 1 + i;
        if (seq - c->rcv_read >= kRecvWindow) break;
        if (c->rcvq[seq & kRecvMask]) sack |= 1u << i;
    }
    p->sack = sack;
    c->adv_edge = p->edge;
    c->unacked = 0;
    c->ack_at = 0;
    c->ack_due = false;
}

// Sends one packet of the connection; false (and the connection ended) on a hard error.
bool Instance::Emit(Conn* c, Packet& p) {
    p.src_nonce = c->local_nonce;
    p.dst_nonce = c->peer_nonce;
    FillAck(c, &p);
    // Without test hooks the datagram is made in its place in the outgoing batch.
    if (fd_ >= 0 && !drop_ && !duplicate_ && !reorder_ && !send_error_percent_) {
        Outgoing& o = NextOut(c->peer, c);
        size_t size = Encode(p, o.bytes, sizeof o.bytes);
        if (size == 0) return true;
        o.size = uint32_t(size);
        ++out_count_;
        return true;
    }
    size_t size = Encode(p, tx_, sizeof tx_);
    if (size == 0) return true;
    if (Transmit(c->peer, tx_, size, true, c)) return true;
    EndConn(c, NATLINK_ECLOSED, false);
    return false;
}

bool Instance::EmitSegment(Conn* c, Segment* s, int64_t now) {
    Packet p;
    p.type = kData;
    p.seq = s->seq;
    p.data = s->data;
    p.length = s->length;
    if (s->sent_us) s->resent = true;
    s->sent_us = now;
    return Emit(c, p);
}

void Instance::SendChallenge(Conn* c) {
    Packet p;
    p.type = kChallenge;
    p.src_nonce = c->local_nonce;
    p.dst_nonce = c->challenge_nonce;
    size_t size = Encode(p, tx_, sizeof tx_);
    Transmit(c->peer, tx_, size, true, c);
}

// Only the holder of the challenged nonce answers, with an acknowledgement that carries both
// nonces; a challenge naming anyone else is ignored (no reset: it may come from the far side of
// a live connection that someone tried to end).
void Instance::OnChallenge(Conn* c, const Packet& p, int64_t now) {
    if (!c || c->state != ConnState::kLive || p.dst_nonce != c->local_nonce) return;
    if (c->peer_nonce != 0 && c->peer_nonce != p.src_nonce) return;
    c->peer_nonce = p.src_nonce;
    c->peer_knows_us = true;
    Confirm(c);
    c->last_recv_us = now;
    c->probes = 0;
    SendAck(c);
    TrySendNew(c, now);
}

void Instance::SendReset(const sockaddr_in& to, uint32_t dst_nonce) {
    if (dst_nonce == 0) return;
    Packet p;
    p.type = kReset;
    p.dst_nonce = dst_nonce;
    size_t size = Encode(p, tx_, sizeof tx_);
    RawSend(to, tx_, size);
}

bool Instance::Transmit(const sockaddr_in& to, const uint8_t* bytes, size_t size, bool hookable,
                        Conn* owner) {
    if (!hookable || (!drop_ && !duplicate_ && !reorder_)) return RawSend(to, bytes, size, owner);
    if (Chance(drop_)) return true;
    bool twice = Chance(duplicate_);
    if (!held_ && Chance(reorder_)) {
        std::memcpy(held_bytes_, bytes, size);
        held_size_ = size;
        held_to_ = to;
        held_at_ = NowUs();
        held_ = true;
        LowerDeadline(held_at_ + kHoldUs);
        if (twice) RawSend(to, bytes, size);
        return true;
    }
    bool ok = RawSend(to, bytes, size, owner);
    if (twice) RawSend(to, bytes, size);
    FlushHeld();
    return ok;
}

void Instance::FlushHeld() {
    if (!held_) return;
    held_ = false;
    RawSend(held_to_, held_bytes_, held_size_);
}

namespace {

// Errors that count as loss on the way: retransmission covers them, and the connection ends
// only when its retries run out. A local firewall's refusal or a route that is down may pass.
bool LossOnly(int error) {
    switch (error) {
        case EAGAIN:
        case ENOBUFS:
        case ENOMEM:
        case ECONNREFUSED:
        case EPERM:
        case ENETUNREACH:
        case EHOSTUNREACH:
            return true;
        default:
            return false;  // the destination cannot be reached at all
    }
}

}  // namespace

// Queues the datagram for the next flush; false only for the test hook's hard error.
bool Instance::RawSend(const sockaddr_in& to, const uint8_t* bytes, size_t size, Conn* owner) {
    if (fd_ < 0 || size == 0 || size > kMaxDatagram) return true;
    if (send_error_percent_ && Chance(send_error_percent_)) return LossOnly(send_error_);
    Outgoing& o = NextOut(to, owner);
    o.size = uint32_t(size);
    std::memcpy(o.bytes, bytes, size);
    ++out_count_;
    return true;
}

bool Instance::SendNow(const sockaddr_in& to, const uint8_t* bytes, size_t size) {
    if (fd_ < 0) return true;
    for (;;) {
        ssize_t r = ::sendto(fd_, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT,
                             reinterpret_cast<const sockaddr*>(&to), sizeof to);
        if (r >= 0) return true;
        if (errno != EINTR) return LossOnly(errno);
    }
}

namespace {

// Datagrams of one destination in a row go to the system as one send with the socket's
// segmentation offload: the system cuts them apart again (the wire carries the same
// datagrams), but routes, queues and wakes the far side once per run instead of per datagram.
constexpr int kMaxRun = 64;           // segments one offloaded send may carry
constexpr size_t kMaxRunBytes = 65000;  // within one IPv4 payload

bool SameDestination(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

}  // namespace

// One system call for the whole batch where the system allows; a datagram it refuses is
// judged alone, and its connection ends (later, in Settle) when the error is a hard one.
void Instance::FlushOut() {
    if (out_count_ == 0) return;
    mmsghdr messages[kSendBatch];
    iovec vectors[kSendBatch];
    int first[kSendBatch];  // each message's first datagram; the next message's first ends it
    alignas(cmsghdr) uint8_t controls[kSendBatch][CMSG_SPACE(sizeof(uint16_t))];
    for (int i = 0; i < out_count_; ++i) vectors[i] = {out_[i].bytes, out_[i].size};
    int i = 0;
    while (i < out_count_) {
        // Runs: every datagram but the last of the same size, the last no larger.
        int n = 0;
        for (int d = i; d < out_count_; ++n) {
            const Outgoing& o = out_[d];
            int end = d + 1;
            if (segment_runs_) {
                size_t bytes = o.size;
                while (end < out_count_ && end - d < kMaxRun && out_[end - 1].size == o.size &&
                       out_[end].size <= o.size && bytes + out_[end].size <= kMaxRunBytes &&
                       SameDestination(out_[end].to, o.to))
                    bytes += out_[end++].size;
            }
            mmsghdr& m = messages[n];
            m = {};
            m.msg_hdr.msg_name = const_cast<sockaddr_in*>(&o.to);
            m.msg_hdr.msg_namelen = sizeof o.to;
            m.msg_hdr.msg_iov = &vectors[d];
            m.msg_hdr.msg_iovlen = size_t(end - d);
            if (end - d > 1) {
                m.msg_hdr.msg_control = controls[n];
                m.msg_hdr.msg_controllen = sizeof controls[n];
                cmsghdr* c = CMSG_FIRSTHDR(&m.msg_hdr);
                c->cmsg_level = SOL_UDP;
                c->cmsg_type = UDP_SEGMENT;
                c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
                const uint16_t segment = uint16_t(o.size);
                std::memcpy(CMSG_DATA(c), &segment, sizeof segment);
            }
            first[n] = d;
            d = end;
        }
        int sent = 0;
        while (sent < n) {
            int r = ::sendmmsg(fd_, messages + sent, unsigned(n - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (r > 0) {
                sent += r;
                continue;
            }
            int error = r < 0 ? errno : EAGAIN;
            if (error == EINTR) continue;
            // A full socket buffer refuses the rest too: all of it counts as lost on the way.
            if (error == EAGAIN || error == ENOBUFS || error == ENOMEM) {
                out_count_ = 0;
                return;
            }
            const int from = first[sent];
            const int to = sent + 1 < n ? first[sent + 1] : out_count_;
            if (messages[sent].msg_hdr.msg_iovlen > 1 && (error == EIO || error == EINVAL)) {
                // The route's device cannot take offloaded runs: from here on one datagram a
                // message, this run included.
                segment_runs_ = false;
                i = from;
                break;
            }
            for (int d = from; d < to; ++d) {
                const Outgoing& o = out_[d];
                if (!LossOnly(error) && o.owner) refused_.push_back({o.owner, o.generation});
            }
            ++sent;
        }
        if (sent == n) i = out_count_;
    }
    out_count_ = 0;
}

void Instance::Settle() {
    for (;;) {
        FlushOut();
        if (refused_.empty()) break;
        auto refused = std::move(refused_);
        refused_.clear();
        for (auto [c, generation] : refused)
            if (c->generation == generation) EndConn(c, NATLINK_ECLOSED, false);
    }
    if (room_due_) {
        room_due_ = false;
        if (room_callback_ && !shutdown_) room_callback_(room_context_);
    }
}

// Within a batch of received datagrams a connection is acknowledged once, at the batch's end,
// with everything the batch brought; outside a batch at once.
void Instance::AckLater(Conn* c) {
    if (!in_batch_) {
        SendAck(c);
        return;
    }
    if (c->ack_due) return;
    c->ack_due = true;
    ack_due_.push_back(c);
}

void Instance::SendDueAcks() {
    for (Conn* c : ack_due_)
        if (c->ack_due && c->state == ConnState::kLive) SendAck(c);
    ack_due_.clear();
}

int64_t Instance::RtoFor(const Conn* c) const {
    int64_t rto = kInitRtoUs;
    if (c->have_rtt)
        rto = std::clamp(c->srtt_us + std::max<int64_t>(4 * c->rttvar_us, 1000), kMinRtoUs,
                         kMaxRtoUs);
    for (int i = 0; i < c->backoff && rto < kMaxRtoUs; ++i) rto *= 2;
    return std::min(rto, kMaxRtoUs);
}

void Instance::UpdateRtt(Conn* c, int64_t sample) {
    if (sample < 0) return;
    if (!c->have_rtt) {
        c->srtt_us = sample;
        c->rttvar_us = sample / 2;
        c->have_rtt = true;
        return;
    }
    int64_t err = c->srtt_us > sample ? c->srtt_us - sample : sample - c->srtt_us;
    c->rttvar_us = (3 * c->rttvar_us + err) / 4;
    c->srtt_us = (7 * c->srtt_us + sample) / 8;
}

uint32_t InFlight(const Conn* c) {
    return (c->snd_max - c->snd_una) - c->sacked - c->lost;
}

void Instance::TrySendNew(Conn* c, int64_t now) {
    if (Unconfirmed(c)) {
        // One answer, never sent again, no larger than what the far side sent plus a little:
        // the address may be forged, and this side must not multiply what reaches it.
        if (!c->answered && c->snd_una == c->snd_max && c->snd_max != c->snd_end) {
            Segment* s = c->sndq[c->snd_max & kSendMask];
            if (kHeaderSize + s->length <= c->request_bytes + kAnswerAllowance) {
                c->answered = true;
                if (!EmitSegment(c, s, now)) return;
                ++c->snd_max;
            }
        }
        if (!c->rto_at && (c->snd_una != c->snd_max || c->snd_max != c->snd_end)) {
            c->rto_at = now + RtoFor(c);  // only to end it when it is never confirmed
            LowerDeadline(c->rto_at);
        }
        return;
    }
    uint32_t window = std::min(c->cwnd, kMaxCwnd);
    // Repairs go first, oldest first; then new segments as far as the far side's window goes.
    for (uint32_t seq = c->snd_una; c->lost && seq != c->snd_max && InFlight(c) < window; ++seq) {
        Segment* s = c->sndq[seq & kSendMask];
        if (!s->lost) continue;
        s->lost = false;
        --c->lost;
        if (!EmitSegment(c, s, now)) return;
    }
    while (c->snd_max != c->snd_end && SeqLt(c->snd_max, c->peer_edge) && InFlight(c) < window) {
        if (!EmitSegment(c, c->sndq[c->snd_max & kSendMask], now)) return;
        ++c->snd_max;
    }
    // Unacknowledged data, or data held back by a closed window, keeps the timer running.
    if (!c->rto_at && (c->snd_una != c->snd_max || c->snd_max != c->snd_end)) {
        c->rto_at = now + RtoFor(c);
        LowerDeadline(c->rto_at);
    }
}

void Instance::OnAck(Conn* c, const Packet& p, int64_t now) {
    uint32_t a = p.ack;
    if (SeqLt(c->snd_max, a)) return;  // acknowledges what was never sent
    if (SeqLt(c->snd_una, a)) {
        // A sample is taken only when nothing acknowledged now was sent twice: otherwise the
        // acknowledgement waited for a repaired gap and says nothing about the path.
        Segment* newest = c->sndq[(a - 1) & kSendMask];
        int64_t sample = now - newest->sent_us;
        uint32_t acked = a - c->snd_una;
        while (c->snd_una != a) {
            Segment*& s = c->sndq[c->snd_una & kSendMask];
            if (s->resent) sample = -1;
            if (s->sacked) --c->sacked;
            if (s->lost) --c->lost;
            FreeSegment(s);
            s = nullptr;
            ++c->snd_una;
        }
        if (sample >= 0) UpdateRtt(c, sample);
        c->backoff = 0;
        if (c->in_recovery && !SeqLt(a, c->recover)) c->in_recovery = false;
        if (!c->in_recovery) {
            if (c->cwnd < c->ssthresh) {
                c->cwnd += acked;
            } else {
                c->cwnd_credit += acked;
                while (c->cwnd_credit >= c->cwnd) {
                    c->cwnd_credit -= c->cwnd;
                    ++c->cwnd;
                }
            }
            c->cwnd = std::min(c->cwnd, kMaxCwnd);
        }
        c->rto_at = 0;
        if (c->snd_una != c->snd_max) {
            c->rto_at = now + RtoFor(c);
            LowerDeadline(c->rto_at);
        }
        if (space_waiters_) cv_space_.notify_all();
        // Half the queue, not a segment: the sender then offers a run of bytes per wakeup.
        if (c->snd_end - c->snd_una <= kSendQueue / 2) NoteRoom(c);
    }
    if (SeqLt(c->peer_edge, p.edge) && p.edge - a <= kRecvWindow) c->peer_edge = p.edge;
    if (c->snd_una == c->snd_max) c->backoff = 0;  // the far side answers and has everything

    if (p.sack && c->snd_una != c->snd_max) {
        uint32_t highest = 0;
        bool any = false;
        for (int i = 0; i < kSackBits; ++i) {
            if (!(p.sack & (1u << i))) continue;
            uint32_t seq = a + 1 + i;
            if (SeqLt(seq, c->snd_una) || !SeqLt(seq, c->snd_max)) continue;
            Segment* s = c->sndq[seq & kSendMask];
            if (!s->sacked) {
                s->sacked = true;
                ++c->sacked;
                if (s->lost) {
                    s->lost = false;
                    --c->lost;
                }
            }
            highest = seq;
            any = true;
        }
        if (any) {
            // A segment is lost when one sent kLossGap later arrived; a repair gets time to
            // arrive before it is judged lost again.
            int64_t grace = (c->have_rtt ? c->srtt_us + c->rttvar_us : kInitRtoUs) + kDelayedAckUs;
            bool found = false;
            for (uint32_t seq = c->snd_una; SeqLt(seq + kLossGap - 1, highest); ++seq) {
                Segment* s = c->sndq[seq & kSendMask];
                if (s->sacked || s->lost || (s->resent && now - s->sent_us < grace)) continue;
                s->lost = true;
                ++c->lost;
                found = true;
            }
            if (found && !c->in_recovery) {
                c->in_recovery = true;
                c->recover = c->snd_max;
                c->ssthresh = std::max(kMinCwnd, c->cwnd / 2);
                c->cwnd = c->ssthresh;
            }
        }
    }
    TrySendNew(c, now);
}

void Instance::OnData(Conn* c, const Packet& p, int64_t now) {
    uint32_t seq = p.seq;
    bool ack_now = true;
    if (!SeqLt(seq, c->rcv_nxt) && seq - c->rcv_read < kRecvWindow) {
        Segment*& slot = c->rcvq[seq & kRecvMask];
        if (!slot) {
            Segment* s = AllocSegment();
            if (!s) return;  // as if lost
            s->seq = seq;
            s->length = p.length;
            std::memcpy(s->data, p.data, p.length);
            slot = s;
            if (seq == c->rcv_nxt) {
                while (c->rcv_nxt - c->rcv_read < kRecvWindow && c->rcvq[c->rcv_nxt & kRecvMask]) {
                    ++c->rcv_nxt;
                    ++c->unacked;
                }
                MarkReady(c);
                // Every second segment is acknowledged at once, a lone one after a short delay
                // unless a reply carries the acknowledgement first.
                ack_now = c->unacked >= 2;
                if (!ack_now && !c->ack_at) {
                    c->ack_at = now + (Unconfirmed(c) ? kAnswerWaitUs : kDelayedAckUs);
                    LowerDeadline(c->ack_at);
                }
            }
        }
    }
    if (ack_now) AckLater(c);
}

void Instance::OnRto(Conn* c, int64_t now) {
    c->rto_at = 0;
    int limit = c->peer_knows_us ? retries_ : open_retries_;
    if (c->snd_una == c->snd_max && c->snd_max == c->snd_end) return;
    ++c->backoff;
    if (limit > 0 && c->backoff > limit) {
        EndConn(c, NATLINK_ETIMEDOUT, true);
        return;
    }
    if (Unconfirmed(c)) {  // nothing goes again before the far side is confirmed
        c->rto_at = now + RtoFor(c);
        LowerDeadline(c->rto_at);
        return;
    }
    if (c->snd_una != c->snd_max) {
        // Nothing came back for a whole timeout: everything not reported held goes again.
        for (uint32_t seq = c->snd_una; seq != c->snd_max; ++seq) {
            Segment* s = c->sndq[seq & kSendMask];
            if (s->sacked || s->lost) continue;
            s->lost = true;
            ++c->lost;
        }
        c->ssthresh = std::max(kMinCwnd, c->cwnd / 2);
        c->cwnd = kMinCwnd;
        c->in_recovery = false;
        TrySendNew(c, now);
        return;
    }
    // The far side's window is closed: probe it.
    Packet p;
    p.type = kPing;
    if (!Emit(c, p)) return;
    c->rto_at = now + RtoFor(c);
    LowerDeadline(c->rto_at);
}

void Instance::OnDatagram(const sockaddr_in& from, const uint8_t* bytes, size_t size, int64_t now) {
    Packet p;
    if (!Parse(bytes, size, &p) || p.type == kOpen) return;
    Conn* c = Find(KeyOf(from));
    if (p.type == kChallenge) {
        OnChallenge(c, p, now);
        return;
    }
    bool echo = false;
    if (!c) {
        if (p.type == kReset) return;
        if (p.dst_nonce != 0) {
            // A far side that proved its restart goes on where it was challenged; anything
            // else aimed at a connection of ours that no longer exists is told it is over.
            if (successors_.empty() ||
                !TakeSuccessor(KeyOf(from), p.dst_nonce, p.src_nonce, nullptr) ||
                !(c = Create(from, now, false))) {
                SendReset(from, p.src_nonce);
                return;
            }
            c->local_nonce = p.dst_nonce;
            c->peer_nonce = p.src_nonce;
            c->peer_knows_us = true;
        } else {
            if (p.type == kAck) return;
            c = Create(from, now, true);
            if (!c) return;  // no room for a stranger now: the sender will try again
            c->peer_nonce = p.src_nonce;
        }
    } else if (c->state != ConnState::kLive) {
        return;  // ended; the endpoint is free again once the application closes it
    } else if (p.type == kReset) {
        // Either side's nonce proves the reset belongs to this connection (the sender may not
        // have learnt ours yet).
        if (p.dst_nonce == c->local_nonce || (p.dst_nonce == 0 && p.src_nonce == c->peer_nonce)) {
            EndConn(c, NATLINK_ECLOSED, false);
            // A restarted far side resets what the old connection still sends it, and that
            // can overtake its echo of our challenge.
            if (p.dst_nonce == c->local_nonce) KeepChallenged(c);
        }
        return;
    } else if (p.dst_nonce != 0 && p.dst_nonce != c->local_nonce) {
        SendReset(from, p.src_nonce);
        return;
    } else if (c->peer_nonce == 0) {
        c->peer_nonce = p.src_nonce;
        // Echo the far side's nonce at once even with nothing to say: that confirms this side
        // to a far side that answers unconfirmed connections sparingly.
        echo = true;
    } else if (p.src_nonce != c->peer_nonce) {
        // A new nonce: the far side restarted, or someone forged its address. Believe it only
        // when the new nonce's holder echoes a challenge sent to the address.
        if (p.dst_nonce == c->local_nonce && p.src_nonce == c->challenge_nonce) {
            EndConn(c, NATLINK_ECLOSED, false);
            KeepChallenged(c);
        } else {
            c->challenge_nonce = p.src_nonce;
            SendChallenge(c);
        }
        return;
    }
    c->last_recv_us = now;
    c->probes = 0;
    if (Unconfirmed(c)) c->request_bytes = std::max(c->request_bytes, uint32_t(size));
    if (p.dst_nonce == c->local_nonce) {
        c->peer_knows_us = true;
        Confirm(c);
        OnAck(c, p, now);
        if (c->state != ConnState::kLive) return;
    }
    if (p.type == kData)
        OnData(c, p, now);
    else if (p.type == kPing || echo)
        AckLater(c);
    if (c->state == ConnState::kLive && Unconfirmed(c)) TrySendNew(c, now);
}

void Instance::RunTimers(int64_t now) {
    int64_t next = now + kIdlePollUs;
    if (held_) {
        if (now >= held_at_ + kHoldUs)
            FlushHeld();
        else
            next = std::min(next, held_at_ + kHoldUs);
    }
    bool keepalive = keeptime_ms_ > 0 && keepcount_ > 0;
    int64_t keep_us = int64_t(keeptime_ms_) * 1000;
    for (size_t i = 0; i < active_.size(); ++i) {
        Conn* c = active_[i];
        if (c->state != ConnState::kLive) continue;
        if (Unconfirmed(c)) {
            // A stranger lives briefly and is sent nothing on this side's own timers.
            if (now - c->created_us >= kStrangerLifeUs) {
                EndConn(c, NATLINK_ETIMEDOUT, false);
                continue;
            }
            next = std::min(next, c->created_us + kStrangerLifeUs);
        }
        if (c->ack_at && now >= c->ack_at && !SendAck(c)) continue;
        if (c->rto_at && now >= c->rto_at) {
            OnRto(c, now);
            if (c->state != ConnState::kLive) continue;
        }
        if (keepalive && !Unconfirmed(c)) {
            if (now - c->last_recv_us >= keep_us && now - c->last_probe_us >= keep_us) {
                if (c->probes >= keepcount_) {
                    EndConn(c, NATLINK_ETIMEDOUT, true);
                    continue;
                }
                ++c->probes;
                c->last_probe_us = now;
                Packet p;
                p.type = kPing;
                if (!Emit(c, p)) continue;
            }
            next = std::min(next, std::max(c->last_recv_us, c->last_probe_us) + keep_us);
        }
        if (c->ack_at) next = std::min(next, c->ack_at);
        if (c->rto_at) next = std::min(next, c->rto_at);
    }
    next_deadline_ = next;
}

int Instance::TryDeliver(uint8_t* buffer, int length, sockaddr* from, socklen_t* from_length,
                         natlink_user_slot** slot) {
    while (!ready_.empty()) {
        Conn* c = ready_.front();
        ready_.pop_front();
        c->in_ready = false;
        int result = kNothing;
        if (c->rcv_read != c->rcv_nxt) {
            size_t n = 0;
            while (n < size_t(length) && c->rcv_read != c->rcv_nxt) {
                Segment*& s = c->rcvq[c->rcv_read & kRecvMask];
                size_t take = std::min(size_t(length) - n, size_t(s->length - c->read_offset));
                std::memcpy(buffer + n, s->data + c->read_offset, take);
                n += take;
                c->read_offset = static_cast<uint16_t>(c->read_offset + take);
                if (c->read_offset == s->length) {
                    FreeSegment(s);
                    s = nullptr;
                    ++c->rcv_read;
                    c->read_offset = 0;
                }
            }
            if (c->rcv_read != c->rcv_nxt || c->state == ConnState::kEnded) MarkReady(c);
            if (c->state == ConnState::kLive) MaybeWindowUpdate(c);
            result = static_cast<int>(n);
        } else if (c->state == ConnState::kEnded) {
            c->state = ConnState::kEndDelivered;
            result = c->end_code;
        }
        if (result == kNothing) continue;
        if (from && from_length) {
            socklen_t room = *from_length;
            std::memcpy(from, &c->peer, std::min<size_t>(room, sizeof(sockaddr_in)));
            *from_length = sizeof(sockaddr_in);
        }
        if (slot) *slot = &c->slot;
        return result;
    }
    return kNothing;
}

void Instance::MaybeWindowUpdate(Conn* c) {
    // Tell the sender at once when a nearly closed window opened again; otherwise the next
    // acknowledgement carries it.
    uint32_t edge = c->rcv_read + kRecvWindow;
    uint32_t left = SeqLt(c->rcv_nxt, c->adv_edge) ? c->adv_edge - c->rcv_nxt : 0;
    if (left < kRecvWindow / 4 && edge - c->adv_edge >= kRecvWindow / 4) SendAck(c);
}

void Instance::Kick() {
    uint64_t one = 1;
    ssize_t r = ::write(wake_fd_, &one, sizeof one);
    (void)r;
}

// Takes what is queued on the socket, up to a batch, in one call.
int Instance::Drain() {
    mmsghdr messages[kRecvBatch];
    iovec vectors[kRecvBatch];
    for (int i = 0; i < kRecvBatch; ++i) {
        vectors[i] = {rx_[i], kRecvBufferSize};
        messages[i] = {};
        messages[i].msg_hdr.msg_name = &rx_from_[i];
        messages[i].msg_hdr.msg_namelen = sizeof rx_from_[i];
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    int n;
    do {
        n = ::recvmmsg(fd_, messages, kRecvBatch, MSG_DONTWAIT, nullptr);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return 0;  // nothing; a pending socket error is consumed by this call
    int count = 0;
    for (int i = 0; i < n; ++i) {
        const msghdr& h = messages[i].msg_hdr;
        if ((h.msg_flags & MSG_TRUNC) || messages[i].msg_len > kMaxDatagram ||
            h.msg_namelen < sizeof(sockaddr_in) || rx_from_[i].sin_family != AF_INET)
            continue;
        if (count != i) {
            std::memcpy(rx_[count], rx_[i], messages[i].msg_len);
            rx_from_[count] = rx_from_[i];
        }
        rx_size_[count] = messages[i].msg_len;
        ++count;
    }
    return count;
}

// Waits up to wait_us (without limit when negative) for datagrams or a kick.
int Instance::ReadBatch(int64_t wait_us) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    int r = ::poll(fds, 2, wait_us < 0 ? -1 : static_cast<int>((wait_us + 999) / 1000));
    if (r <= 0) return 0;
    if (fds[1].revents & POLLIN) {
        uint64_t value;
        ssize_t n = ::read(wake_fd_, &value, sizeof value);
        (void)n;
    }
    return (fds[0].revents & (POLLIN | POLLERR)) ? Drain() : 0;
}

void Instance::ReaderRound(std::unique_lock<std::mutex>& lk, bool engine) {
    reader_busy_ = true;
    engine_reading_ = engine;
    int64_t now = NowUs();
    if (now >= next_deadline_) RunTimers(now);
    Settle();
    // Any reader keeps the timers it arms while handling datagrams (waking the engine for each
    // would cost a thread switch per delayed acknowledgement); timers armed by other threads
    // while an application thread waits here go to the engine, waiting on its condition.
    int64_t wait = std::clamp<int64_t>(next_deadline_ - now, 0, PollCap());
    reader_wake_at_ = engine ? now + wait : 0;
    reader_polling_ = true;
    lk.unlock();
    int count = ReadBatch(wait);
    lk.lock();
    reader_polling_ = false;
    reader_wake_at_ = 0;  // awake: timers armed from here on are seen by the next wait
    if (!shutdown_) {
        now = NowUs();
        in_batch_ = true;
        for (int i = 0; i < count; ++i) OnDatagram(rx_from_[i], rx_[i], rx_size_[i], now);
        in_batch_ = false;
        SendDueAcks();
        if (now >= next_deadline_) RunTimers(now);
        Settle();
    }
    reader_busy_ = false;
    engine_reading_ = false;
    kicked_ = false;
    cv_recv_.notify_all();
}

void Instance::EngineLoop() {
    pthread_setname_np(pthread_self(), "natlink");
    std::unique_lock<std::mutex> lk(lock_);
    while (!shutdown_) {
        // An application thread waiting in natlink_recvfrom2 reads the socket itself (one
        // thread hop less); the engine reads only while nobody else does.
        if (recv_waiters_ == 0 && !reader_busy_) {
            ReaderRound(lk, true);
            continue;
        }
        int64_t now = NowUs();
        if (now >= next_deadline_) RunTimers(now);
        Settle();
        int64_t wait = std::clamp<int64_t>(next_deadline_ - now, 0, PollCap());
        engine_wake_at_ = now + wait;
        engine_waiting_ = true;
        cv_engine_.wait_for(lk, std::chrono::microseconds(wait));
        engine_waiting_ = false;
    }
}

int Instance::SendTo(const uint8_t* data, int length, const sockaddr_in& to) {
    if (length < 0 || (length > 0 && !data)) return NATLINK_EINVAL;
    if (BadDestination(to)) return NATLINK_ECLOSED;
    std::unique_lock<std::mutex> lk(lock_);
    if (shutdown_) return NATLINK_ESHUTDOWN;
    if (!started_) return NATLINK_ESTATE;
    int64_t now = NowUs();
    Conn* c = Find(KeyOf(to));
    if (!c) {
        c = Create(to, now, false);
        if (!c) return NATLINK_EFULL;
        if (!successors_.empty()) TakeSuccessor(c->key, 0, 0, c);
    }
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
        Conn* c = Find(key);
        if (!c) {
            c = Create(to, now, false);
            if (!c) {
                m.result = NATLINK_EFULL;
                held_back_.push_back(key);
                continue;
            }
            if (!successors_.empty()) TakeSuccessor(c->key, 0, 0, c);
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

void Instance::ReleaseEverything() {
    for (auto& c : conns_) {
        for (Segment*& s : c->sndq) {
            if (s) FreeSegment(s);
            s = nullptr;
        }
        for (Segment*& s : c->rcvq) {
            if (s) FreeSegment(s);
            s = nullptr;
        }
    }
}

// Handles: small integers that never repeat, so a call after natlink_cleanup finds nothing
// and answers -10 instead of touching freed memory; a call in flight keeps its instance alive.
struct Registry {
    std::shared_mutex lock;  // every call looks its handle up: lookups share it
    std::unordered_map<int, std::shared_ptr<Instance>> map;
    int next = 1;
};

Registry& Handles() {
    static Registry* registry = new Registry;  // lives for the whole process
    return *registry;
}

std::shared_ptr<Instance> Lookup(int handle) {
    Registry& r = Handles();
    std::shared_lock<std::shared_mutex> lk(r.lock);
    auto it = r.map.find(handle);
    return it == r.map.end() ? nullptr : it->second;
}

}  // namespace

extern "C" {

int natlink_init(int max_connections, int several_peers) {
    if (max_connections <= 0) return NATLINK_EINVAL;
    std::shared_ptr<Instance> instance;
    try {
        instance = std::make_shared<Instance>(std::min(max_connections, kMaxConnections),
                                              several_peers != 0);
    } catch (...) {
        return NATLINK_ESOCKET;
    }
    Registry& r = Handles();
    std::lock_guard<std::shared_mutex> lk(r.lock);
    int handle = r.next;
    r.next = r.next == INT_MAX ? 1 : r.next + 1;
    r.map[handle] = std::move(instance);
    return handle;
}

int natlink_bind(int handle, const sockaddr* address, socklen_t length, int exclusive) {
    auto instance = Lookup(handle);
    if (!instance) return NATLINK_ESHUTDOWN;
    sockaddr_in a;
    if (!ReadAddress(address, length, &a)) return NATLINK_EINVAL;
    return instance->Bind(a, exclusive != 0);
}

int natlink_setsockopt(int handle, int level, int option, const void* value, int length) {
    auto instance = Lookup(handle);
    if (!instance) return NATLINK_ESHUTDOWN;
    if (level != 0 || !value || length != static_cast<int>(sizeof(int32_t))) return NATLINK_EINVAL;
    int32_t v;
    std::memcpy(&v, value, sizeof v);
    return instance->SetOption(option, v);
}

int natlink_start(int handle) {
    auto instance = Lookup(handle);
    return instance ? instance->Start() : NATLINK_ESHUTDOWN;
}

int natlink_opennat(int handle, const sockaddr* to, socklen_t length) {
    auto instance = Lookup(handle);
    if (!instance) return NATLINK_ESHUTDOWN;
    sockaddr_in a;
    if (!ReadAddress(to, length, &a)) return NATLINK_ECLOSED;
    return instance->OpenNat(a);
}

int natlink_sendto(int handle, const void* data, int length, const sockaddr* to,
                   socklen_t to_length) {
    auto instance = Lookup(handle);
    if (!instance) return NATLINK_ESHUTDOWN;
    sockaddr_in a;
    if (!ReadAddress(to, to_length, &a)) return NATLINK_ECLOSED;
    return instance->SendTo(static_cast<const uint8_t*>(data), length, a);
}

int natlink_sendmany(int handle, natlink_message* messages, int count) {
    if (count < 0 || (count > 0 && !messages)) return NATLINK_EINVAL;
    auto instance = Lookup(handle);
    if (!instance) return NATLINK_ESHUTDOWN;
    return instance->SendMany(messages, count);
}

int natlink_set_room_callback(int handle, natlink_room_callback callback, void* context) {
    auto instance = Lookup(handle);
    if (!instance) return NATLINK_ESHUTDOWN;
    return instance->SetRoomCallback(callback, context);
}

int natlink_recvfrom2(int handle, void* buffer, int length, sockaddr* from, socklen_t* from_length,
                      natlink_user_slot** user_slot) {
    auto instance = Lookup(handle);
    if (!instance) return NATLINK_ESHUTDOWN;
    return instance->RecvFrom(static_cast<uint8_t*>(buffer), length, from, from_length, user_slot);
}

int natlink_closeconn(int handle, const sockaddr* address, socklen_t length) {
    auto instance = Lookup(handle);
    if (!instance) return NATLINK_ESHUTDOWN;
    sockaddr_in a;
    if (!ReadAddress(address, length, &a)) return NATLINK_EINVAL;
    return instance->CloseConn(a);
}

int natlink_cleanup(int handle) {
    std::shared_ptr<Instance> instance;
    {
        Registry& r = Handles();
        std::lock_guard<std::shared_mutex> lk(r.lock);
        auto it = r.map.find(handle);
        if (it == r.map.end()) return NATLINK_ESHUTDOWN;
        instance = std::move(it->second);
        r.map.erase(it);
    }
    return instance->Cleanup();
}

int natlink_getsockname(int handle, sockaddr* address, socklen_t* length) {
    auto instance = Lookup(handle);
    if (!instance) return NATLINK_ESHUTDOWN;
    if (!address || !length) return NATLINK_EINVAL;
    return instance->GetSockName(address, length);
}

int natlink_set_faults(int handle, int drop_percent, int duplicate_percent, int reorder_percent,
                       uint32_t seed) {
    auto instance = Lookup(handle);
    if (!instance) return NATLINK_ESHUTDOWN;
    return instance->SetFaults(drop_percent, duplicate_percent, reorder_percent, seed);
}

int natlink_set_send_error(int handle, int error_code, int percent) {
    auto instance = Lookup(handle);
    if (!instance) return NATLINK_ESHUTDOWN;
    return instance->SetSendError(error_code, percent);
}

int natlink_inject(int handle, const void* bytes, int length, const sockaddr* from,
                   socklen_t from_length) {
    auto instance = Lookup(handle);
    if (!instance) return NATLINK_ESHUTDOWN;
    sockaddr_in a;
    if (!bytes || length < 0 || !ReadAddress(from, from_length, &a)) return NATLINK_EINVAL;
    return instance->Inject(a, static_cast<const uint8_t*>(bytes), size_t(length));
}

}  // extern "C"
