// natlink's reliable stream, per connection: the send queue and the windows that let it go,
// acknowledgements (delayed, batched, selective), round-trip times and retransmission, the
// timers of every connection, and the receive side's reassembly and delivery in order.
//
// Threads: runs under Instance::lock_, on whichever thread holds it: an application thread in
// a send or receive call, the thread holding the reader role as it handles what it read, or the
// internal thread on its timers. Nothing here waits or lets lock_ go; the datagrams it makes
// wait in the outgoing batch until the holder of lock_ settles it (sendbatch.cpp).
#include "common/natlink/instance.h"

#include <cstring>

namespace natlink_impl {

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

void Instance::ArmRto(Conn* c, int64_t now) {
    c->rto_at = now + RtoFor(c);
    LowerDeadline(c->rto_at);
}

// Every segment sent and not reported held by the far side waits to be sent again.
void Instance::MarkInFlightLost(Conn* c) {
    for (uint32_t seq = c->snd_una; seq != c->snd_max; ++seq) {
        Segment* s = c->sndq[seq & kSendMask];
        if (s->sacked || s->lost) continue;
        s->lost = true;
        ++c->lost;
    }
}

namespace {

uint32_t InFlight(const Conn* c) {
    return (c->snd_max - c->snd_una) - c->sacked - c->lost;
}

}  // namespace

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
            ArmRto(c, now);  // only to end it when it is never confirmed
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
        ArmRto(c, now);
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
            ArmRto(c, now);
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
        ArmRto(c, now);
        return;
    }
    if (c->snd_una != c->snd_max) {
        // Nothing came back for a whole timeout: everything not reported held goes again.
        MarkInFlightLost(c);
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
    ArmRto(c, now);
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

}  // namespace natlink_impl
