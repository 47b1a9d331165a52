// natlink's way out: datagrams wait in the outgoing batch and go to the system in as few calls
// as it allows (sendmmsg, one destination's run as one segmentation-offloaded send); the test
// hooks that drop, duplicate, reorder or refuse datagrams sit on that way.
//
// Threads: runs under Instance::lock_, on whichever thread holds it; the system calls are made
// with lock_ held, and the batch is settled before lock_ is let go, so datagrams leave in the
// order they were made. Settle calls the room callback with lock_ held.
#include "common/natlink/instance.h"

#include <errno.h>
#include <netinet/udp.h>

#include <cstring>

namespace natlink_impl {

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

}  // namespace natlink_impl
