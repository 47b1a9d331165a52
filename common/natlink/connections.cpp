// natlink's connections: the table of them (by address, the free list, the active list, the
// unconfirmed ones with their quota), a connection's life from its first datagram or send to its
// release, the nonces and challenges that tell a restarted far side from a forger, and where each
// received datagram goes.
//
// Threads: runs under Instance::lock_, on whichever thread holds it: an application thread in a
// send, close or inject call, the thread holding the reader role as it handles what it read (an
// application thread in natlink_recvfrom2 or the internal thread), or the internal thread on its
// timers. Nothing here waits or lets lock_ go.
#include "common/natlink/instance.h"

#include <arpa/inet.h>

#include <algorithm>

#include "platform/debuglog.h"

namespace natlink_impl {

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
    MarkInFlightLost(c);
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

// The connection a send goes on (`key` is KeyOf(to)): the one to that address, or a new one,
// which takes over the nonces of a far side that proved its restart; null when every
// connection is in use.
Conn* Instance::OpenTo(const sockaddr_in& to, uint64_t key, int64_t now) {
    Conn* c = Find(key);
    if (!c) {
        c = Create(to, now, false);
        if (!c) return nullptr;
        if (!successors_.empty()) TakeSuccessor(c->key, 0, 0, c);
    }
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

void Instance::FreeRecvQueue(Conn* c) {
    for (Segment*& s : c->rcvq) {
        if (s) FreeSegment(s);
        s = nullptr;
    }
}

void Instance::Release(Conn* c) {
    FreeSendQueue(c);
    FreeRecvQueue(c);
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

void Instance::ReleaseEverything() {
    for (auto& c : conns_) {
        FreeSendQueue(c.get());
        FreeRecvQueue(c.get());
    }
}

}  // namespace natlink_impl
