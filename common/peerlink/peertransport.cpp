#include "common/peerlink/peertransport.h"

#include <arpa/inet.h>
#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/debuglog.h"

struct PeerTransport::SendBuffer {
    SendBuffer* next;
    uint32_t capacity;  // body room
    uint32_t length;    // body length, then body length + header once queued
    uint32_t offset;    // bytes sent
    uint32_t address;   // network order
    uint16_t port;      // host order
    // The header and the body follow the record.
    uint8_t* wire() { return reinterpret_cast<uint8_t*>(this + 1); }
    uint8_t* body() { return wire() + proto::kPeerHeaderSize; }
};

namespace {

sockaddr_in MakeAddress(uint32_t address, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address;
    a.sin_port = htons(port);
    return a;
}

std::string AddressText(const sockaddr_in& a) {
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(a.sin_port));
}

const sockaddr* AsSockaddr(const sockaddr_in& a) {
    return reinterpret_cast<const sockaddr*>(&a);
}

}  // namespace

// Hands each cut message to the handler; nothing thrown there may end the dispatch thread.
class PeerTransport::Sink final : public PeerMessageSink {
public:
    Sink(peer_event_handler* handler, const sockaddr_in& source)
        : handler_(handler), source_(source) {}
    void OnPeerMessage(const uint8_t* message, uint32_t length) override {
        try {
            handler_->on_peer_packet(source_, message, length);
        } catch (...) {
            DebugLog("PeerTransport: message handler threw\n");
        }
    }

private:
    peer_event_handler* handler_;
    sockaddr_in source_;
};

PeerTransport::PeerTransport(peer_event_handler* handler, NatlinkApi* api)
    : handler_(handler), api_(api ? api : &RealNatlink()) {}

PeerTransport::~PeerTransport() {
    stop();
    if (handle_open_.exchange(false)) api_->cleanup(handle_);
    while (PeerDatagram* d = receive_queue_.pop_front()) GiveBack(d);
    free_list_.splice_back(send_queue_);
    while (SendBuffer* b = free_list_.pop_front()) {
        b->~SendBuffer();
        std::free(b);
    }
    while (live_streams_) ReleaseStream(live_streams_);
}

bool PeerTransport::init(uint32_t address, uint16_t port, int capacity) {
    if (handle_open_) return false;
    capacity_ = std::max(capacity, 1);
    int handle = api_->init(capacity_, capacity_ > 1 ? 1 : 0);
    if (handle <= 0) return false;
    sockaddr_in a = MakeAddress(address, port);
    if (api_->bind(handle, AsSockaddr(a), sizeof a, 1) != 0) {
        api_->cleanup(handle);
        return false;
    }
    handle_ = handle;
    handle_open_ = true;
    table_size_ = capacity_;
    // A full connection queue answers at once: the send thread sets that destination aside
    // instead of waiting on it, and natlink tells it when to try again.
    Option(NATLINK_OPT_SEND_WAIT, 0);
    api_->set_room_callback(handle_, &PeerTransport::OnRoom, this);
    datagrams_.Fill(sizeof(PeerDatagram), capacity_, ItemPool::kGrow);
    streams_.Fill(sizeof(StreamRecord), capacity_, ItemPool::kGrow | ItemPool::kNoLock);
    return true;
}

int PeerTransport::Option(int option, int value) {
    int32_t v = value;
    return api_->setsockopt(handle_, 0, option, &v, sizeof v);
}

void PeerTransport::set_keepalive(int time, int count) {
    Option(NATLINK_OPT_KEEPTIME, time);
    Option(NATLINK_OPT_KEEPCOUNT, count);
}

void PeerTransport::set_retries(int count) {
    Option(NATLINK_OPT_RETRIES, count);
    Option(NATLINK_OPT_OPEN_RETRIES, count / 2);
    Option(NATLINK_OPT_SEGMENT, kSegmentData);
}

bool PeerTransport::start() {
    if (!handle_open_ || started_) return false;
    quit_ = false;
    if (api_->start(handle_) != 0) {
        quit_ = true;
        return false;
    }
    started_ = true;
    receive_thread_ = SpawnThread([this] { ReceiveLoop(); });
    dispatch_thread_ = SpawnThread([this] { DispatchLoop(); });
    send_thread_ = SpawnThread([this] { SendLoop(); });
    return receive_thread_ && dispatch_thread_ && send_thread_;
}

void PeerTransport::stop() {
    if (!started_) return;
    started_ = false;
    quit_ = true;
    send_event_.Set();
    JoinThread(send_thread_);
    // The dispatch thread goes before natlink_cleanup: it reads connection slots, which live
    // inside natlink and go with it.
    receive_event_.Set();
    JoinThread(dispatch_thread_);
    if (handle_open_.exchange(false)) api_->cleanup(handle_);
    pool_event_.Set();
    JoinThread(receive_thread_);
}

PeerTransport::SendBuffer* PeerTransport::get_send_buff(uint32_t body_size, uint8_t** body) {
    if (body_size > kMaxBody) return nullptr;
    SendBuffer* b = nullptr;
    {
        std::lock_guard<std::mutex> lk(free_lock_);
        for (SendBuffer *prev = nullptr, *f = free_list_.front(); f; prev = f, f = f->next) {
            if (f->capacity >= body_size) {
                b = free_list_.erase_after(prev);
                break;
            }
        }
    }
    if (!b) {
        uint32_t capacity = (body_size / 1024 + 1) * 1024;
        void* memory = std::malloc(sizeof(SendBuffer) + proto::kPeerHeaderSize + capacity);
        if (!memory) return nullptr;
        b = new (memory) SendBuffer;
        b->next = nullptr;
        b->capacity = capacity;
    }
    b->length = body_size;
    b->offset = 0;
    if (body) *body = b->body();
    return b;
}

void PeerTransport::free_send_buff(SendBuffer* b) {
    if (!b) return;
    std::lock_guard<std::mutex> lk(free_lock_);
    free_list_.push_back(b);
}

void PeerTransport::Recycle(SendBuffer* b) {
    free_send_buff(b);
}

bool PeerTransport::send_packet(uint32_t address, uint16_t port, SendBuffer* b, uint16_t type) {
    if (!b) return false;
    proto::WritePeerHeader(b->wire(), b->length + uint32_t(proto::kPeerHeaderSize), type);
    b->length += uint32_t(proto::kPeerHeaderSize);
    b->offset = 0;
    b->address = address;
    b->port = port;
    bool wake = false;
    {
        std::lock_guard<std::mutex> lk(send_lock_);
        if (queued_bytes_ + b->length <= kMaxQueuedBytes) {
            // The send thread takes the whole queue at each wakeup: only the first message
            // of a burst needs to wake it, and none while sends are held.
            wake = send_queue_.empty() && holds_ == 0;
            send_queue_.push_back(b);
            ++send_count_;
            queued_bytes_ += b->length;
            b = nullptr;
        }
    }
    if (b) {
        DebugLog("PeerTransport: send queue full, message dropped\n");
        Recycle(b);
        return false;
    }
    if (wake) send_event_.Set();
    return true;
}

void PeerTransport::hold_sends() {
    std::lock_guard<std::mutex> lk(send_lock_);
    ++holds_;
}

void PeerTransport::release_sends() {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lk(send_lock_);
        if (holds_ > 0) --holds_;
        wake = holds_ == 0 && !send_queue_.empty();
    }
    if (wake) send_event_.Set();
}

bool PeerTransport::open_nat(uint32_t address, uint16_t port) {
    sockaddr_in a = MakeAddress(address, port);
    return api_->opennat(handle_, AsSockaddr(a), sizeof a) == 0;
}

bool PeerTransport::close_conn(uint32_t address, uint16_t port) {
    sockaddr_in a = MakeAddress(address, port);
    return api_->closeconn(handle_, AsSockaddr(a), sizeof a) == 0;
}

uint16_t PeerTransport::local_port() {
    sockaddr_in a{};
    socklen_t length = sizeof a;
    if (api_->getsockname(handle_, reinterpret_cast<sockaddr*>(&a), &length) != 0) return 0;
    return ntohs(a.sin_port);
}

bool PeerTransport::set_fault_injection(int drop, int duplicate, int reorder, uint32_t seed) {
    return api_->set_faults(handle_, drop, duplicate, reorder, seed) == 0;
}

size_t PeerTransport::free_send_buffers() {
    std::lock_guard<std::mutex> lk(free_lock_);
    size_t n = 0;
    for (SendBuffer* b = free_list_.front(); b; b = b->next) ++n;
    return n;
}

size_t PeerTransport::queued_sends() {
    std::lock_guard<std::mutex> lk(send_lock_);
    return send_count_;
}

// ---- receive thread ----

PeerTransport::PeerDatagram* PeerTransport::TakeDatagram() {
    if (datagrams_out_.load() >= std::max(kMaxDatagramsOut, size_t(capacity_))) {
        pool_waiting_ = true;
        pool_event_.WaitFor(20);
        pool_waiting_ = false;
        return nullptr;
    }
    void* memory = datagrams_.Get();
    if (!memory) {
        SleepMicros(kSendPauseUs);
        return nullptr;
    }
    ++datagrams_out_;
    return static_cast<PeerDatagram*>(memory);
}

void PeerTransport::GiveBack(PeerDatagram* d) {
    datagrams_.Put(d);
    --datagrams_out_;
    if (pool_waiting_) pool_event_.Set();
}

void PeerTransport::ReceiveLoop() {
    pthread_setname_np(pthread_self(), "pt-receive");
    uint32_t pause_us = 0;
    while (!quit_) {
        PeerDatagram* d = TakeDatagram();
        if (!d) continue;
        sockaddr_in from{};
        socklen_t from_length = sizeof from;
        natlink_user_slot* slot = nullptr;
        int r = api_->recvfrom2(handle_, d->data, int(kMaxDatagram),
                                reinterpret_cast<sockaddr*>(&from), &from_length, &slot);
        if (r > 0 && r <= int(kMaxDatagram)) {
            d->length = uint32_t(r);
        } else if (r == NATLINK_ECLOSED || r == NATLINK_ETIMEDOUT) {
            d->length = 0;
        } else {
            GiveBack(d);
            if (r == NATLINK_ESHUTDOWN) break;
            // Any other failure would repeat at once: pause, longer each time, so it never spins.
            pause_us = std::min<uint32_t>(pause_us ? pause_us * 2 : 1000, 100'000);
            SleepMicros(pause_us);
            continue;
        }
        pause_us = 0;
        d->address = from.sin_addr.s_addr;
        d->port = ntohs(from.sin_port);
        d->slot = slot;
        {
            std::lock_guard<std::mutex> lk(receive_lock_);
            receive_queue_.push_back(d);
        }
        receive_event_.Set();
    }
}

// ---- dispatch thread ----

void PeerTransport::DispatchLoop() {
    pthread_setname_np(pthread_self(), "pt-dispatch");
    while (!quit_) {
        PeerDatagram* d = nullptr;
        {
            std::lock_guard<std::mutex> lk(receive_lock_);
            d = receive_queue_.pop_front();
        }
        if (!d) {
            receive_event_.Wait();
            continue;
        }
        Handle(d);
        GiveBack(d);
    }
}

PeerTransport::StreamRecord* PeerTransport::NewStream() {
    void* memory = streams_.Get();
    if (!memory) return nullptr;
    StreamRecord* r = new (memory) StreamRecord;
    r->prev = nullptr;
    r->next = live_streams_;
    if (live_streams_) live_streams_->prev = r;
    live_streams_ = r;
    return r;
}

void PeerTransport::ReleaseStream(StreamRecord* r) {
    (r->prev ? r->prev->next : live_streams_) = r->next;
    if (r->next) r->next->prev = r->prev;
    r->~StreamRecord();  // frees the partial message and every spare buffer
    streams_.Put(r);
}

void PeerTransport::Handle(PeerDatagram* d) {
    sockaddr_in source = MakeAddress(d->address, d->port);
    natlink_user_slot* slot = d->slot;
    StreamRecord* record = slot ? static_cast<StreamRecord*>(*slot) : nullptr;
    if (d->length == 0) {
        try {
            handler_->on_peer_closed(source);
        } catch (...) {
            DebugLog("PeerTransport: close handler threw\n");
        }
        if (record) {
            ReleaseStream(record);
            *slot = nullptr;
        }
        api_->closeconn(handle_, AsSockaddr(source), sizeof source);
        return;
    }
    if (!slot) return;
    if (!record) {
        record = NewStream();
        if (!record) {
            api_->closeconn(handle_, AsSockaddr(source), sizeof source);
            return;
        }
        *slot = record;
    }
    Sink sink(handler_, source);
    PeerStream::Result r = record->stream.Feed(d->data, d->length, sink);
    if (r == PeerStream::Result::kBadLength || r == PeerStream::Result::kNoMemory) {
        // The stream cannot be cut any more: end the connection; what still arrives before its
        // end is reported is ignored (the stream stays broken).
        if (DebugEnabled())
            DebugLog("PeerTransport: bad stream from %s, closing\n", AddressText(source).c_str());
        api_->closeconn(handle_, AsSockaddr(source), sizeof source);
    }
}

// ---- send thread ----

void PeerTransport::SendLoop() {
    pthread_setname_np(pthread_self(), "pt-send");
    uint32_t next_retry = NowMillis();
    while (!quit_) {
        IntrusiveQueue<SendBuffer> list;
        {
            // While sends are held the queue is left alone: the release wakes this thread.
            std::lock_guard<std::mutex> lk(send_lock_);
            if (holds_ == 0) {
                list = send_queue_.take_all();
                send_count_ = 0;
            }
        }
        const bool took = !list.empty();
        if (took) SendAll(list);
        if (stalls_.empty()) {
            if (!took) send_event_.Wait();
            continue;
        }
        // Set-aside destinations are tried again when natlink reports room, and every pause
        // besides, between queued messages too.
        uint32_t now = NowMillis();
        if (int32_t(now - next_retry) >= 0) {
            room_ = false;
            RetryStalls(true);
            next_retry = NowMillis() + kSendPauseUs / 1000;
        } else if (room_.exchange(false)) {
            RetryStalls(false);
        } else if (!took) {
            send_event_.WaitFor(next_retry - now);
        }
    }
    for (Stall& s : stalls_) {
        while (SendBuffer* b = s.messages.pop_front()) Finish(b);
    }
    stalls_.clear();
}

// Everything queued at one wakeup goes to natlink in few calls, so the copies of a frame to
// many peers leave together; what a connection does not take whole takes the one-by-one path.
void PeerTransport::SendAll(IntrusiveQueue<SendBuffer>& list) {
    finished_.clear();
    while (!list.empty()) {
        // A slice at a time, so natlink's lock is never held for long while acknowledgements
        // wait; a destination set aside by an earlier slice keeps the rest of its messages.
        batch_items_.clear();
        batch_buffers_.clear();
        while (!list.empty() && batch_items_.size() < kSendSlice) {
            SendBuffer* b = list.pop_front();
            if (quit_) {
                finished_.push_back(b);
                continue;
            }
            if (Park(b)) continue;
            natlink_message m{};
            m.data = b->wire() + b->offset;
            m.length = int(b->length - b->offset);
            m.to = MakeAddress(b->address, b->port);
            batch_items_.push_back(m);
            batch_buffers_.push_back(b);
        }
        if (batch_items_.empty()) continue;
        const int table_at_call = table_size_;
        int r = api_->sendmany(handle_, batch_items_.data(), int(batch_items_.size()));
        if (r < 0)
            for (natlink_message& m : batch_items_) m.result = r;
        for (size_t i = 0; i < batch_buffers_.size(); ++i) {
            SendBuffer* b = batch_buffers_[i];
            int result = batch_items_[i].result;
            if (result >= 0) {
                b->offset += std::min(uint32_t(result), b->length - b->offset);
                if (b->offset >= b->length)
                    finished_.push_back(b);
                else
                    Deliver(b, false);  // behind the rest of its destination's, in order
                continue;
            }
            if (result == NATLINK_EFULL) {
                // Every new destination of the call past the full table is refused at once:
                // the table grows for the first, and the others try the grown table first.
                if (table_size_ > table_at_call) {
                    Deliver(b, false);
                    continue;
                }
                if (GrowTable()) {
                    Deliver(b, true);
                    continue;
                }
            }
            if (result == NATLINK_EFULL && DebugEnabled())
                DebugLog("PeerTransport: no connection for %s, message dropped\n",
                         AddressText(batch_items_[i].to).c_str());
            finished_.push_back(b);
        }
    }
    FinishAll(finished_);
    finished_.clear();
}

void PeerTransport::Finish(SendBuffer* b) {
    {
        std::lock_guard<std::mutex> lk(send_lock_);
        queued_bytes_ -= b->length;
    }
    Recycle(b);
}

void PeerTransport::FinishAll(const std::vector<SendBuffer*>& buffers) {
    if (buffers.empty()) return;
    size_t bytes = 0;
    for (SendBuffer* b : buffers) bytes += b->length;
    {
        std::lock_guard<std::mutex> lk(send_lock_);
        queued_bytes_ -= bytes;
    }
    std::lock_guard<std::mutex> lk(free_lock_);
    for (SendBuffer* b : buffers) free_list_.push_back(b);
}

bool PeerTransport::GrowTable() {
    if (table_size_ >= kMaxTable) return false;
    table_size_ = std::min(table_size_ * 2, kMaxTable);
    return Option(NATLINK_OPT_MAX_CONNECTIONS, table_size_) == 0;
}

// Hands the rest of the message to natlink; never waits. `grown`: the table already grew for it.
PeerTransport::Outcome PeerTransport::Push(SendBuffer* b, bool* moved, bool grown) {
    sockaddr_in to = MakeAddress(b->address, b->port);
    while (b->offset < b->length) {
        int r = api_->sendto(handle_, b->wire() + b->offset, int(b->length - b->offset),
                             AsSockaddr(to), sizeof to);
        if (r > 0) {
            b->offset += std::min(uint32_t(r), b->length - b->offset);
            *moved = true;
            continue;
        }
        if (r == 0) return Outcome::kBlocked;
        // A full table grows with the room; past its ceiling the message is dropped at once.
        if (r == NATLINK_EFULL && !grown && GrowTable()) {
            grown = true;
            continue;
        }
        // The connection is gone, there is no place for it, or the library is shut down:
        // nothing comes of trying again.
        if (r == NATLINK_EFULL && DebugEnabled())
            DebugLog("PeerTransport: no connection for %s, message dropped\n",
                     AddressText(to).c_str());
        return Outcome::kGone;
    }
    return Outcome::kDone;
}

bool PeerTransport::Park(SendBuffer* b) {
    for (Stall& s : stalls_) {
        if (s.address != b->address || s.port != b->port) continue;
        // Behind what already waits for this destination, so its stream keeps its order; whole
        // messages beyond the destination's share are dropped.
        if (s.bytes + b->length > kMaxParkedBytes) {
            Finish(b);
            return true;
        }
        s.messages.push_back(b);
        s.bytes += b->length;
        return true;
    }
    return false;
}

void PeerTransport::Deliver(SendBuffer* b, bool grown) {
    if (Park(b)) return;
    bool moved = false;
    if (Push(b, &moved, grown) != Outcome::kBlocked) {
        Finish(b);
        return;
    }
    Stall& s = stalls_.emplace_back(Stall{b->address, b->port, 1, b->length, {}});
    s.messages.push_back(b);
}

void PeerTransport::OnRoom(void* context) {
    auto* transport = static_cast<PeerTransport*>(context);
    transport->room_ = true;
    transport->send_event_.Set();
}

void PeerTransport::RetryStalls(bool timed) {
    for (size_t i = 0; i < stalls_.size();) {
        Stall& s = stalls_[i];
        while (SendBuffer* b = s.messages.front()) {
            bool moved = false;
            if (Push(b, &moved) == Outcome::kBlocked) {
                // News of room is for one connection: the others' tries count only when timed.
                if (moved)
                    s.failures = 1;
                else if (timed)
                    ++s.failures;
                break;
            }
            s.messages.pop_front();
            s.bytes -= b->length;
            s.failures = 0;
            Finish(b);
        }
        if (!s.messages.empty() && s.failures >= kMaxSendFailures) {
            // The far side takes nothing: give its messages up. A message cut short would leave
            // the far side's stream unreadable, so the connection goes too.
            sockaddr_in to = MakeAddress(s.address, s.port);
            if (DebugEnabled())
                DebugLog("PeerTransport: giving up messages to %s\n", AddressText(to).c_str());
            api_->closeconn(handle_, AsSockaddr(to), sizeof to);
            while (SendBuffer* b = s.messages.pop_front()) Finish(b);
        }
        if (s.messages.empty()) {
            stalls_[i] = std::move(stalls_.back());
            stalls_.pop_back();
            continue;
        }
        ++i;
    }
}
