/*
 * Serves framed TCP links from one epoll thread. Loop waits for readiness, accepts clients, reads
 * their streams and passes the frames cut from them to TcpEvents through Deliver. Send and Close
 * touch no socket: they change the connection's state under mutex_, list its id in dirty_ and wake
 * the loop, which then flushes or drops it. Drop takes the connection out of the map before
 * anything else, so its close is reported once. Listen must succeed before Start, and Stop joins
 * the thread before it closes the client sockets.
 */
#include "testbed/roomserver/tcpserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>

#include "common/framecutter.h"
#include "proto/packetheader.h"
#include "platform/debuglog.h"

using proto::PacketHeader;
using proto::kMaxPacketBody;

namespace roomserver {

namespace {

// Epoll's user data holds one of these two tokens or a connection id. Ids count up from 1, so 0 is
// free for the listening socket.
const uint64_t kListenToken = 0;
const uint64_t kWakeToken = UINT64_MAX;
const int kReadRounds = 16;  // reads per readiness event, so one client cannot starve others
const int kMaxEvents = 64;
const int kBacklog = 128;
const int kSweepMs = 100;  // how often connections that never logged in are looked at

// The steady clock keeps timeouts right when the wall clock is changed.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// A connection: its socket, the cutter of its incoming stream (the loop thread's alone) and its
// queue of outgoing frames (under the server's mutex).
struct FramedTcpServer::Conn : public FrameSink {
    Conn(FramedTcpServer& server) : server(server), cutter(this) {}
    // Reset runs while this object is still whole, so a buffer the cutter gives back reaches the
    // override below and returns to the server's pool.
    ~Conn() { cutter.Reset(); }

    PacketBuffer* TakeFrameBuffer(uint32_t frame_length) override {
        return server.frames_.Take(frame_length);
    }
    // The buffer goes back to the pool as soon as Deliver returns, so an OnPacket handler must
    // copy whatever it wants to keep of the body.
    bool OnFrame(PacketBuffer* frame) override {
        bool more = server.Deliver(*this, frame->frame(), frame->length);
        server.frames_.Put(frame);
        return more;
    }
    void ReturnFrameBuffer(PacketBuffer* frame) override { server.frames_.Put(frame); }
    // These bytes did not come from the pool, so nothing is returned to it here.
    Staged OnStagedFrame(const uint8_t* frame, uint32_t length) override {
        return server.Deliver(*this, frame, length) ? Staged::kUsed : Staged::kStop;
    }

    FramedTcpServer& server;
    ConnId id = 0;
    int fd = -1;
    FrameCutter cutter;
    std::deque<Bytes> out;
    // Bytes of the front frame already sent. out_bytes counts the unsent bytes of the whole queue,
    // so it shrinks with every partial send.
    size_t out_offset = 0;
    size_t out_bytes = 0;
    // True while the id is listed in dirty_, which keeps a burst of sends from listing it many
    // times.
    bool dirty = false;
    // Mirrors whether EPOLLOUT is in the registered event mask, so Flush calls epoll_ctl only on a
    // change.
    bool out_armed = false;
    // Atomic because the loop thread tests it without the mutex while other threads may set it
    // under the mutex.
    std::atomic<bool> closing{false};
    std::atomic<bool> admitted{false};
    int64_t accepted_ms = 0;
};

FramedTcpServer::FramedTcpServer(TcpEvents& events) : events_(events) {}

FramedTcpServer::~FramedTcpServer() {
    Stop();
    if (listen_fd_ >= 0) close(listen_fd_);
    if (epoll_fd_ >= 0) close(epoll_fd_);
    if (wake_fd_ >= 0) close(wake_fd_);
}

// addr is in network byte order and goes into the socket address as it is; port is in host order
// and is converted.
bool FramedTcpServer::Listen(uint32_t addr, uint16_t port, std::string& error) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) {
        error = std::string("socket: ") + strerror(errno);
        return false;
    }
    int one = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = addr;
    sa.sin_port = htons(port);
    if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        listen(listen_fd_, kBacklog) != 0) {
        error = "tcp " + EndpointText(addr, port) + ": " + strerror(errno);
        close(listen_fd_);
        listen_fd_ = -1;
        return false;
    }
    socklen_t n = sizeof sa;
    // With port 0 the kernel picks the port, so the bound address is read back to learn it.
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&sa), &n);
    port_ = ntohs(sa.sin_port);

    epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
    wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // The descriptors opened so far stay in their members and are closed by the destructor.
    if (epoll_fd_ < 0 || wake_fd_ < 0) {
        error = std::string("epoll: ") + strerror(errno);
        return false;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kListenToken;
    epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, listen_fd_, &ev);
    ev.data.u64 = kWakeToken;
    epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &ev);
    return true;
}

bool FramedTcpServer::Start() {
    if (listen_fd_ < 0 || thread_) return false;
    quit_ = false;
    thread_ = SpawnThread([this] { Loop(); });
    return thread_ != nullptr;
}

void FramedTcpServer::Stop() {
    if (!thread_) return;
    quit_ = true;
    Wake();
    JoinThread(thread_);
    // The map is emptied under the lock, so a later Send or Close finds no connection; the sockets
    // are then closed outside it. The loop has ended by now, so nothing else uses these
    // descriptors.
    std::map<ConnId, std::shared_ptr<Conn>> conns;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        conns.swap(conns_);
        dirty_.clear();
    }
    for (auto& [id, c] : conns) {
        shutdown(c->fd, SHUT_RDWR);
        close(c->fd);
        c->fd = -1;
    }
}

// A body above kMaxPacketBody is silently not sent. The frame is built before the lock is taken,
// which keeps the copying out of the time other threads wait.
void FramedTcpServer::Send(ConnId conn, uint16_t type, const Bytes& body) {
    if (body.size() > kMaxPacketBody) return;
    Bytes frame(PacketHeader::kSize + body.size());
    PacketHeader{type, static_cast<uint32_t>(body.size())}.Encode(frame.data());
    if (!body.empty()) std::memcpy(frame.data() + PacketHeader::kSize, body.data(), body.size());
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = conns_.find(conn);
        if (it == conns_.end()) return;
        Conn& c = *it->second;
        if (c.closing) return;
        // The limit is on unsent bytes, 32 MiB or 33,554,432. With 33,554,000 queued, a frame of
        // 1,000 bytes would exceed it, so the frame is discarded and the connection marked for
        // closing.
        if (c.out_bytes + frame.size() > kMaxQueuedBytes) {
            DebugLog("roomserver: connection %llu reads too slowly; closing it\n",
                     static_cast<unsigned long long>(conn));
            c.closing = true;
        } else {
            c.out_bytes += frame.size();
            c.out.push_back(std::move(frame));
        }
        MarkDirty(c);
    }
    Wake();
}

void FramedTcpServer::Close(ConnId conn) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = conns_.find(conn);
        if (it == conns_.end()) return;
        it->second->closing = true;
        MarkDirty(*it->second);
    }
    Wake();
}

// Needs no wake-up: a loop that wakes for the next sweep sees the flag and leaves the connection
// alone.
void FramedTcpServer::Admit(ConnId conn) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = conns_.find(conn);
    if (it != conns_.end()) it->second->admitted = true;
}

void FramedTcpServer::MarkDirty(Conn& c) {
    if (c.dirty) return;
    c.dirty = true;
    dirty_.push_back(c.id);
}

// The eventfd adds up its writes, so several wakes before the loop gets round to reading become
// one.
void FramedTcpServer::Wake() {
    uint64_t one = 1;
    ssize_t n = write(wake_fd_, &one, sizeof one);
    (void)n;  // a full counter already wakes the loop
}

// The shared pointer keeps the Conn alive after the lock is released, even if it is dropped from
// the map meanwhile.
std::shared_ptr<FramedTcpServer::Conn> FramedTcpServer::Find(ConnId id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = conns_.find(id);
    return it == conns_.end() ? nullptr : it->second;
}

void FramedTcpServer::Loop() {
    epoll_event events[kMaxEvents];
    while (!quit_) {
        int n = epoll_wait(epoll_fd_, events, kMaxEvents, WaitTimeoutMs());
        if (n < 0 && errno != EINTR) {
            DebugLog("roomserver: epoll_wait: %s\n", strerror(errno));
            break;
        }
        for (int i = 0; i < n && !quit_; ++i) {
            uint64_t token = events[i].data.u64;
            if (token == kListenToken) {
                Accept();
            } else if (token == kWakeToken) {
                uint64_t count;
                // The first read resets the counter to zero; the next one fails with EAGAIN and
                // ends the loop.
                while (read(wake_fd_, &count, sizeof count) > 0) {
                }
            } else if (auto c = Find(token)) {
                // Hang-ups and errors also go to Read, where recv reports the end or the error and
                // the connection is dropped.
                if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) Read(c);
                // Read may just have dropped this connection, so it is looked up again before its
                // socket is written to.
                if ((events[i].events & EPOLLOUT) && Find(token)) Flush(c);
            }
        }
        std::vector<ConnId> dirty;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The list is taken and the flags cleared under one lock. A Send that comes later
            // marks its connection again and wakes the loop, so its frame is not left waiting.
            dirty.swap(dirty_);
            for (ConnId id : dirty)
                if (auto it = conns_.find(id); it != conns_.end()) it->second->dirty = false;
        }
        for (ConnId id : dirty) {
            auto c = Find(id);
            if (!c) continue;
            // Closing wins over flushing: frames still queued at this point are discarded with the
            // connection.
            if (c->closing)
                Drop(c);
            else
                Flush(c);
        }
        RunTimers();
    }
}

// Returns the time to the nearest duty, or -1 to sleep until an event. With accepts resuming in
// 150 ms and a sweep due in 40 ms it returns 40. Sweeps count only while some connection is not
// admitted, so a server with only logged-in clients does not wake for them.
int FramedTcpServer::WaitTimeoutMs() {
    int64_t now = NowMs();
    int64_t wait = -1;
    if (accept_paused_) wait = std::max<int64_t>(0, accept_resume_ms_ - now);
    if (login_timeout_ms_ > 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        bool waiting_login = false;
        for (auto& [id, c] : conns_) waiting_login = waiting_login || !c->admitted;
        if (waiting_login) {
            int64_t sweep = std::max<int64_t>(0, next_sweep_ms_ - now);
            wait = wait < 0 ? sweep : std::min(wait, sweep);
        }
    }
    return static_cast<int>(wait);
}

void FramedTcpServer::RunTimers() {
    int64_t now = NowMs();
    if (accept_paused_ && now >= accept_resume_ms_) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = kListenToken;
        epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, listen_fd_, &ev);
        accept_paused_ = false;
    }
    if (login_timeout_ms_ <= 0 || now < next_sweep_ms_) return;
    next_sweep_ms_ = now + kSweepMs;
    // The late ones are collected first and dropped after the lock is released, since Drop takes
    // the same mutex and the event handler may call Send or Close. A client accepted at 1,000 ms
    // with a 30,000 ms limit is refused by the first sweep at or after 31,000 ms.
    std::vector<std::shared_ptr<Conn>> late;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& [id, c] : conns_)
            if (!c->admitted && now - c->accepted_ms >= login_timeout_ms_) late.push_back(c);
    }
    for (auto& c : late) {
        events_.OnRefused(c->id, "no login within the time limit");
        Drop(c);
    }
}

void FramedTcpServer::PauseAccepting() {
    // Level-triggered, the listening socket would wake the loop at once again: take it out of
    // the wait until the pause ends or a connection closes.
    epoll_event ev{};
    ev.events = 0;
    ev.data.u64 = kListenToken;
    epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, listen_fd_, &ev);
    accept_paused_ = true;
    accept_resume_ms_ = NowMs() + kAcceptPauseMs;
}

void FramedTcpServer::Accept() {
    // Takes every waiting client until accept4 reports EAGAIN. An interrupted call, or a client
    // that gave up while queued, does not end the round.
    for (;;) {
        sockaddr_in sa{};
        socklen_t n = sizeof sa;
        int fd =
            accept4(listen_fd_, reinterpret_cast<sockaddr*>(&sa), &n, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                DebugLog("roomserver: cannot accept (%s); pausing\n", strerror(errno));
                PauseAccepting();
            }
            return;  // EAGAIN, or paused
        }
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto c = std::make_shared<Conn>(*this);
        c->fd = fd;
        c->accepted_ms = NowMs();
        {
            // The connection enters the map before OnConnect is called, so the handler can already
            // send to it or close it by id.
            std::lock_guard<std::mutex> lock(mutex_);
            c->id = next_id_++;
            conns_[c->id] = c;
        }
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = c->id;
        epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev);
        events_.OnConnect(c->id, sa.sin_addr.s_addr, ntohs(sa.sin_port));
    }
}

// Stops after kReadRounds reads even if more data waits; epoll is level-triggered here, so the
// next wait reports the socket again.
void FramedTcpServer::Read(const std::shared_ptr<Conn>& c) {
    for (int round = 0; round < kReadRounds; ++round) {
        size_t room = 0;
        uint8_t* area = c->cutter.ReadArea(&room);
        // recv writes straight into the area the cutter offers, and Commit then tells the cutter
        // how much arrived.
        ssize_t n = recv(c->fd, area, room, MSG_DONTWAIT);
        if (n == 0) {
            Drop(c);
            return;
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) Drop(c);
            return;
        }
        if (!c->cutter.Commit(static_cast<size_t>(n))) {
            // Either the logic closed the link (the loop drops it next) or the framing broke.
            if (c->closing) return;
            events_.OnRefused(
                c->id, c->cutter.oversized() ? "a frame body above the cap" : "a broken frame");
            Drop(c);
            return;
        }
    }
}

bool FramedTcpServer::Deliver(Conn& c, const uint8_t* frame, uint32_t length) {
    if (c.closing) return false;  // closed by the logic: nothing more is handed over
    PacketHeader header;
    PacketHeader::Decode(frame, length, &header);
    events_.OnPacket(c.id, header.type, frame + PacketHeader::kSize, length - PacketHeader::kSize);
    // The handler may have closed this connection from inside OnPacket. False then stops the
    // cutter, so further frames from the same read are not handed over.
    return !c.closing;
}

// Sends until the queue is empty or the socket is full. If send takes 6,000 bytes of a 10,000-byte
// frame, the frame stays at the front with out_offset 6,000, and the rest goes out later.
void FramedTcpServer::Flush(const std::shared_ptr<Conn>& c) {
    bool failed = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        while (!c->out.empty()) {
            Bytes& b = c->out.front();
            ssize_t n = send(c->fd, b.data() + c->out_offset, b.size() - c->out_offset,
                             MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK) failed = true;
                break;
            }
            c->out_offset += static_cast<size_t>(n);
            c->out_bytes -= static_cast<size_t>(n);
            if (c->out_offset == b.size()) {
                c->out.pop_front();
                c->out_offset = 0;
            }
        }
        // Write readiness is asked for only while data is left over; an idle socket is nearly
        // always writable and would keep waking the loop.
        bool want = !failed && !c->out.empty();
        if (want != c->out_armed) {
            epoll_event ev{};
            ev.events = want ? EPOLLIN | EPOLLOUT : EPOLLIN;
            ev.data.u64 = c->id;
            epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, c->fd, &ev);
            c->out_armed = want;
        }
    }
    // Called after the lock is released, because Drop locks the same mutex.
    if (failed) Drop(c);
}

void FramedTcpServer::Drop(const std::shared_ptr<Conn>& c) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A connection that is already gone ends here, which makes a second Drop harmless to a
        // descriptor number the system may have given out again.
        if (conns_.erase(c->id) == 0) return;
    }
    epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, c->fd, nullptr);
    shutdown(c->fd, SHUT_RDWR);
    close(c->fd);
    c->fd = -1;
    // A descriptor came free: a paused accept may try again now.
    if (accept_paused_) accept_resume_ms_ = 0;
    events_.OnClosed(c->id);
}

}  // namespace roomserver
