// One natlink instance: its socket, its connections and the internal thread that keeps their
// timers. The class is defined across the files of common/natlink/, one concern each; the
// groups of declarations below name the file that defines them.
//
// Threads: any application thread calls in through the C-style calls (api.cpp), the internal
// "natlink" thread runs EngineLoop, and one thread at a time holds the reader role and reads the
// socket. lock_ guards every member: each call takes it for its whole length and lets it go only
// to wait on a condition (cv_space_, cv_recv_, cv_engine_) or, as the reader, around poll() and
// recvmmsg() (engine.cpp). Apart from it: what the reader reads into (rx_*) belongs to the reader
// role, and the one Cleanup that shuts the instance down joins engine_ without lock_. Datagrams
// made under lock_ are handed to the system before lock_ is let go (Settle), so they leave in
// the order they were made. The room callback is called with lock_ held.
#pragma once

#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/natlink.h"
#include "common/natlink/conn.h"

namespace natlink_impl {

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

    // instance.cpp: what each C-style call does; each takes lock_.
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

    // connections.cpp: the table of connections, their life from the first datagram or send
    // to their release, the nonces that tell one connection from the next, and where each
    // received datagram goes.
    Conn* Find(uint64_t key) {
        auto it = by_key_.find(key);
        return it == by_key_.end() ? nullptr : it->second;
    }
    Conn* Create(const sockaddr_in& peer, int64_t now, bool inbound);
    Conn* OpenTo(const sockaddr_in& to, uint64_t key, int64_t now);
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
    void FreeRecvQueue(Conn* c);
    void MarkReady(Conn* c);
    void SendReset(const sockaddr_in& to, uint32_t dst_nonce);
    void OnDatagram(const sockaddr_in& from, const uint8_t* bytes, size_t size, int64_t now);
    void ReleaseEverything();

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

    // stream.cpp: the reliable stream of each connection: the send queue and its windows,
    // acknowledgements, round-trip times and retransmission, the timers, and the receive side's
    // reassembly and delivery.
    size_t Enqueue(Conn* c, const uint8_t* data, size_t length);
    bool HasRoom(Conn* c) const;
    void TrySendNew(Conn* c, int64_t now);
    void MarkInFlightLost(Conn* c);
    bool EmitSegment(Conn* c, Segment* s, int64_t now);
    bool Emit(Conn* c, Packet& p);
    bool SendAck(Conn* c) {
        Packet p;
        p.type = kAck;
        return Emit(c, p);
    }
    void FillAck(Conn* c, Packet* p);
    void AckLater(Conn* c);
    void SendDueAcks();
    int64_t RtoFor(const Conn* c) const;
    void ArmRto(Conn* c, int64_t now);
    void UpdateRtt(Conn* c, int64_t sample);
    void OnAck(Conn* c, const Packet& p, int64_t now);
    void OnData(Conn* c, const Packet& p, int64_t now);
    void OnRto(Conn* c, int64_t now);
    void RunTimers(int64_t now);
    int TryDeliver(uint8_t* buffer, int length, sockaddr* from, socklen_t* from_length,
                   natlink_user_slot** slot);
    void MaybeWindowUpdate(Conn* c);

    // sendbatch.cpp: the outgoing batch and its way to the system, and the test hooks that
    // drop, duplicate, reorder or refuse datagrams on that way.
    bool Transmit(const sockaddr_in& to, const uint8_t* bytes, size_t size, bool hookable,
                  Conn* owner);
    bool RawSend(const sockaddr_in& to, const uint8_t* bytes, size_t size, Conn* owner = nullptr);
    bool SendNow(const sockaddr_in& to, const uint8_t* bytes, size_t size);
    void FlushOut();
    // Sends what waits in the outgoing batch and ends the connections the system refused.
    // Called before lock_ is let go, so datagrams leave in the order they were made.
    void Settle();
    bool Chance(int percent) {
        return percent > 0 && std::uniform_int_distribution<int>(0, 99)(fault_rng_) < percent;
    }
    void FlushHeld();

    // engine.cpp: socket reading, where one thread at a time holds the reader role
    // (reader_busy_), and the internal thread.
    void ReaderRound(std::unique_lock<std::mutex>& lk, bool engine);
    int ReadBatch(int64_t wait_us);
    int Drain();
    void Kick();
    void EngineLoop();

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

}  // namespace natlink_impl
