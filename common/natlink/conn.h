// natlink's internals: the tuning of the transport and the record of one connection, shared by
// the files of common/natlink/.
//
// Threads: nothing here runs on its own. A Conn and its segments belong to their Instance and
// are read and written only under its lock_ (see instance.h), by whichever thread holds it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>

#include "common/natlink.h"

namespace natlink_impl {

using namespace natlink_wire;

inline int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Sequence numbers wrap; compare them as serial numbers.
inline bool SeqLt(uint32_t a, uint32_t b) {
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

inline uint64_t KeyOf(const sockaddr_in& a) {
    return (uint64_t(a.sin_addr.s_addr) << 16) | uint64_t(a.sin_port);
}

}  // namespace natlink_impl
