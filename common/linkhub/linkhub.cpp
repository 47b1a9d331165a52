/*
 * Runs a framed TCP link to one server on a thread of its own, behind a set of plain functions. A
 * caller creates the link, adjusts it, starts it and sends; the first send fixes the server and
 * begins connecting. Senders only queue buffers under a mutex and wake the thread through an
 * eventfd. The thread moves queued frames to the socket, cuts received bytes into messages and
 * calls the receive callback, or the event callback when a connection or a round of tries fails.
 * Closing is final for a link, and destroying it ends the thread.
 */
#include "common/linkhub/linkhub.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "common/streamsock.h"
#include "platform/debuglog.h"

struct sth_buff {
    std::vector<uint8_t> frame;  // header slot, then the body
};

void SendBufferDelete::operator()(sth_buff* buffer) const {
    delete buffer;
}

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kDefaultIntervalMs = 1000;
constexpr uint32_t kDefaultKeepaliveMs = 10000;
// With the default interval the twelfth try starts at least 11 seconds after the first.
constexpr uint32_t kDefaultTries = 12;
// Bytes waiting for the connection beyond which a send is refused.
constexpr size_t kMaxQueuedBytes = 16u << 20;
// Bytes handed towards the socket at a time.
constexpr size_t kOutputHigh = 256u << 10;

int MillisUntil(Clock::time_point when) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now()).count();
    if (left <= 0) return 0;
    // The cap keeps the result within an int for poll. Waking early does no harm, since callers
    // work out the remaining time again on their next pass.
    return left > 60000 ? 60000 : static_cast<int>(left);
}

}  // namespace

// The link moves from idle to connecting on a send, to connected on success, and back to idle on
// failure or close. Callers touch only the fields under mu_, the atomic abort flag and the
// eventfd; the socket, output bytes and frame reader belong to the link thread while it runs.
// Callbacks run on that thread without the lock, so they may call back into the link.
class LinkHub {
public:
    LinkHub(sth_recv_fn on_receive, sth_event_fn on_event, void* user)
        : on_receive_(on_receive), on_event_(on_event) {
        conn_.user = user;
        // Non-blocking mode is what ends the read loop in DrainWake once the counter is empty.
        wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    }
    ~LinkHub() {
        CloseSocket();
        if (wake_fd_ >= 0) ::close(wake_fd_);
    }

    bool valid() const { return wake_fd_ >= 0; }

    int Init(uint32_t interval_ms) {
        std::lock_guard<std::mutex> lock(mu_);
        // The interval is fixed once the thread has started; later calls return 0.
        if (started_) return 0;
        interval_ms_ = interval_ms ? interval_ms : kDefaultIntervalMs;
        return 1;
    }
    void SetKeepalive(uint32_t ms) {
        std::lock_guard<std::mutex> lock(mu_);
        // Zero turns keepalives off. The thread reads the value afresh on each connected pass.
        keepalive_ms_ = ms;
    }
    void SetTries(uint32_t tries) {
        std::lock_guard<std::mutex> lock(mu_);
        tries_ = tries ? tries : 1;
    }

    int Start() {
        std::lock_guard<std::mutex> lock(mu_);
        if (started_) return 0;
        try {
            // Holding the lock across creation makes Run wait at its first lock until thread_ is
            // assigned, so Stop can compare thread ids reliably. If creation throws, started_
            // stays false and Start may be called again.
            thread_ = std::thread([this] { Run(); });
        } catch (...) {
            return 0;
        }
        started_ = true;
        return 1;
    }

    // A return of 1 means queued, not delivered. The buffer is consumed either way: a refused one
    // is freed on return.
    int32_t Send(uint32_t ip, uint16_t port, sth_buffer buffer, uint16_t type, uint8_t flags) {
        if (!buffer) return 0;
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (quit_ || closed_) return 0;
            // The first send binds the link to its server for good; sends naming another address
            // or port are refused.
            if (!have_server_) {
                server_ip_ = ip;
                server_port_ = port;
                have_server_ = true;
            } else if (ip != server_ip_ || port != server_port_) {
                return 0;
            }
            if (state_ == State::kIdle) {
                if (logged_in_) return 0;  // after the login nothing reconnects
                state_ = State::kConnecting;
                tries_done_ = 0;
                // Setting the time to now makes the first try of a new round start without waiting
                // for the interval.
                next_try_ = Clock::now();
            }
            size_t size = buffer->frame.size();
            if (queue_.size() >= kLinkMaxQueued || queued_bytes_ + size > kMaxQueuedBytes)
                return 0;
            // Buffers from sth_get_send_buff2 always include the header slot, so the subtraction
            // cannot wrap. The header is written into that slot, which spares a copy of the body.
            uint32_t length = static_cast<uint32_t>(size - kLinkHeaderSize);
            LinkHeader{type, flags, length}.Encode(buffer->frame.data());
            queue_.push_back(std::move(buffer));
            queued_bytes_ += size;
        }
        // Waking after the lock is released keeps the thread from running straight into a held
        // mutex.
        Wake();
        return 1;
    }

    void Close(uint32_t ip, uint16_t port) {
        {
            std::lock_guard<std::mutex> lock(mu_);
            // Before any send there is no server to compare with, so any address closes the link.
            if (have_server_ && (ip != server_ip_ || port != server_port_)) return;
            closed_ = true;
        }
        // The thread may be inside ConnectTcp, where it does not look at the eventfd; this flag is
        // its way out.
        abort_connect_ = true;
        Wake();
    }

    // False when called on the link's own thread: the thread then releases the link itself
    // once the callback in progress returns.
    bool Stop() {
        {
            std::lock_guard<std::mutex> lock(mu_);
            quit_ = true;
            abort_connect_ = true;
            // A thread cannot join itself, so a destroy from within a callback detaches it and
            // leaves the deletion to Run.
            if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) {
                thread_.detach();
                self_delete_ = true;
                return false;
            }
        }
        Wake();
        // The join waits for a callback in progress, so the caller must not hold a lock which that
        // callback needs.
        if (thread_.joinable()) thread_.join();
        return true;
    }

private:
    enum class State { kIdle, kConnecting, kConnected };

    void Wake() {
        // Several wakes add up in the counter and count as one. Callers change the shared state
        // first, so the woken thread finds it.
        uint64_t one = 1;
        ssize_t n = ::write(wake_fd_, &one, sizeof one);
        (void)n;
    }
    void DrainWake() {
        uint64_t v;
        while (::read(wake_fd_, &v, sizeof v) > 0) {
        }
    }

    void CloseSocket() {
        if (fd_ >= 0) {
            ::shutdown(fd_, SHUT_RDWR);
            ::close(fd_);
        }
        fd_ = -1;
        // Dropping half-sent and half-received bytes makes the next connection begin on a frame
        // boundary in both directions.
        out_.clear();
        out_pos_ = 0;
        reader_.Reset();
    }

    // Ends a round or a connection. `report`: the event callback fires.
    void GoIdle(bool report) {
        CloseSocket();
        {
            std::lock_guard<std::mutex> lock(mu_);
            state_ = State::kIdle;
            // Messages still queued are discarded, not kept for a later connection; the event
            // callback is the sender's only notice.
            queue_.clear();
            queued_bytes_ = 0;
            // A close or stop requested by the owner is not reported back as an event.
            report = report && !closed_ && !quit_;
        }
        // mu_ is not recursive, so the callback must run after its release to be able to send,
        // close or destroy.
        if (report && on_event_) on_event_(&conn_);
    }

    void Run() {
        pthread_setname_np(pthread_self(), "linkhub");
        for (;;) {
            State state;
            bool closed;
            {
                // Each pass takes a snapshot under the lock and then works without it, so senders
                // are not held up by network calls. Closed is tested before the state and
                // therefore ends a connection or a round of tries.
                std::lock_guard<std::mutex> lock(mu_);
                if (quit_) break;
                state = state_;
                closed = closed_;
            }
            if (closed) {
                if (state != State::kIdle) GoIdle(false);
                WaitWake(-1);
            } else if (state == State::kConnecting) {
                StepConnect();
            } else if (state == State::kConnected) {
                StepConnected();
            } else {
                WaitWake(-1);
            }
        }
        CloseSocket();
        bool self_delete;
        {
            std::lock_guard<std::mutex> lock(mu_);
            self_delete = self_delete_;
        }
        // Nothing may touch a member after this; the thread is already detached, so no one joins
        // it.
        if (self_delete) delete this;
    }

    void WaitWake(int timeout_ms) {
        // A wake that arrives before poll is not lost, because the eventfd stays readable until
        // drained.
        pollfd p{wake_fd_, POLLIN, 0};
        ::poll(&p, 1, timeout_ms);
        DrainWake();
    }

    void StepConnect() {
        uint32_t ip;
        uint16_t port;
        uint32_t interval, tries;
        Clock::time_point next_try;
        {
            std::lock_guard<std::mutex> lock(mu_);
            ip = server_ip_;
            port = server_port_;
            interval = interval_ms_;
            tries = tries_;
            next_try = next_try_;
        }
        if (Clock::now() < next_try) {
            // The wait is at least 1 ms, as a remainder below that rounds to 0 and would spin.
            // Returning afterwards lets Run notice a close or stop before the next try.
            WaitWake(std::max(1, MillisUntil(next_try)));
            return;
        }
        auto started = Clock::now();
        {
            std::lock_guard<std::mutex> lock(mu_);
            ++tries_done_;
            // The interval runs from the start of a try: with 1000 ms, a refusal after 200 ms
            // leaves 800 ms to wait.
            next_try_ = started + std::chrono::milliseconds(interval);
        }
        int fd = ConnectTcp(ip, port, static_cast<int>(interval), &abort_connect_);
        if (fd >= 0) {
            SetNoDelay(fd);
            int flags = fcntl(fd, F_GETFL);
            if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
            fd_ = fd;
            // The idle time for keepalives counts from the moment of connecting.
            last_traffic_ = Clock::now();
            std::lock_guard<std::mutex> lock(mu_);
            // A close or stop may have come while the connect was in progress; checking under the
            // same lock that sets kConnected keeps the new socket from outliving it.
            if (closed_ || quit_) {
                CloseSocket();
                return;
            }
            // Each connection gets a new number, starting at 1, which callbacks see in conn_.
            conn_.id = ++serial_;
            state_ = State::kConnected;
            return;
        }
        bool round_over;
        {
            std::lock_guard<std::mutex> lock(mu_);
            round_over = tries_done_ >= tries;
        }
        // Until the round is over the state stays kConnecting, so Run comes back here for the next
        // try.
        if (round_over) {
            DebugLog("linkhub: no connection after %u tries\n", tries);
            GoIdle(true);
        }
    }

    // One pass fills the output from the queue, adds a keepalive if due, writes what the socket
    // takes, then sleeps until there is input, room to write, a wake or the keepalive time.
    void StepConnected() {
        uint32_t keepalive;
        {
            std::lock_guard<std::mutex> lock(mu_);
            keepalive = keepalive_ms_;
            // Only a little goes into the socket's queue at a time, so a server that stops
            // reading makes the sender's bound take effect.
            while (!queue_.empty() && out_.size() - out_pos_ < kOutputHigh) {
                const std::vector<uint8_t>& frame = queue_.front()->frame;
                // The limit is tested before each frame, not after: with 200 KiB waiting, a 1 MiB
                // frame still moves over whole.
                out_.insert(out_.end(), frame.begin(), frame.end());
                queued_bytes_ -= frame.size();
                queue_.pop_front();
            }
        }
        auto now = Clock::now();
        // Traffic in either direction postpones the keepalive. Unsent output rules it out too, so
        // keepalives do not pile up behind a stalled server.
        if (keepalive && out_pos_ == out_.size() &&
            now - last_traffic_ >= std::chrono::milliseconds(keepalive)) {
            uint8_t header[kLinkHeaderSize];
            LinkHeader{kLinkKeepaliveType, 0, 0}.Encode(header);
            out_.insert(out_.end(), header, header + kLinkHeaderSize);
        }
        if (!Flush()) {
            GoIdle(true);
            return;
        }
        Compact();
        int timeout = -1;
        if (keepalive)
            timeout = std::max(1, MillisUntil(last_traffic_ + std::chrono::milliseconds(keepalive)));
        // POLLOUT is requested only while bytes are left; a writable socket would otherwise make
        // poll return at once on every pass.
        pollfd p[2] = {{fd_, short(POLLIN | (out_pos_ < out_.size() ? POLLOUT : 0)), 0},
                       {wake_fd_, POLLIN, 0}};
        int n = ::poll(p, 2, timeout);
        if (n < 0 && errno != EINTR) {
            GoIdle(true);
            return;
        }
        if (p[1].revents) DrainWake();
        // Hang-ups and errors also go to Receive, where recv hands over data still waiting before
        // it reports the end.
        if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            if (!Receive()) GoIdle(true);
        }
    }

    // Writes what it can without waiting; false when the connection broke.
    bool Flush() {
        while (out_pos_ < out_.size()) {
            // MSG_NOSIGNAL turns a broken connection into an error return instead of a SIGPIPE,
            // which by default ends the process.
            ssize_t n = ::send(fd_, out_.data() + out_pos_, out_.size() - out_pos_,
                               MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EINTR) continue;
                // The socket is full; out_pos_ marks where the next pass resumes.
                if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
                return false;
            }
            out_pos_ += static_cast<size_t>(n);
            last_traffic_ = Clock::now();
        }
        out_.clear();
        out_pos_ = 0;
        return true;
    }

    void Compact() {
        // Sent bytes are cut off only once 256 KiB have gathered, so that small partial writes do
        // not each shift the whole buffer.
        if (out_pos_ < kOutputHigh) return;
        out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(out_pos_));
        out_pos_ = 0;
    }

    // Reads what is there and delivers every whole message; false when the connection ended.
    bool Receive() {
        size_t room = 0;
        uint8_t* area = reader_.ReadArea(&room);
        ssize_t n = ::recv(fd_, area, room, MSG_DONTWAIT);
        // These errors mean that no data is there yet, not that the connection ended.
        if (n < 0) return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
        // ReadArea offers at least one byte of room, so 0 can only mean that the server closed its
        // side.
        if (n == 0) return false;
        last_traffic_ = Clock::now();
        bool ok = reader_.Commit(static_cast<size_t>(n), [this](const LinkHeader& h, uint8_t* body) {
            return Deliver(h, body);
        });
        if (!ok && reader_.oversized()) DebugLog("linkhub: oversized message, closing\n");
        return ok;
    }

    bool Deliver(const LinkHeader& header, uint8_t* body) {
        {
            std::lock_guard<std::mutex> lock(mu_);
            // One read may hold several messages. If the callback for the first closes the link,
            // this check stops the second from being delivered.
            if (quit_ || closed_) return false;
            // The first encrypted message counts as the login; from then on Send no longer starts
            // a new round once the link is idle.
            if (header.flags & kLinkFlagEncrypted) logged_in_ = true;
        }
        if (header.type == kLinkKeepaliveType) return true;
        if (on_receive_) on_receive_(&conn_, header.type, header.flags, body, header.length);
        return true;
    }

    sth_recv_fn on_receive_;
    sth_event_fn on_event_;
    sth_conn conn_;  // the link thread's
    int wake_fd_ = -1;

    // Guards the fields from started_ to queued_bytes_.
    std::mutex mu_;
    bool started_ = false;
    bool quit_ = false;
    bool self_delete_ = false;
    bool closed_ = false;
    bool logged_in_ = false;
    bool have_server_ = false;
    uint32_t server_ip_ = 0;
    uint16_t server_port_ = 0;
    uint32_t interval_ms_ = kDefaultIntervalMs;
    uint32_t keepalive_ms_ = kDefaultKeepaliveMs;
    uint32_t tries_ = kDefaultTries;
    uint32_t tries_done_ = 0;
    uint32_t serial_ = 0;
    Clock::time_point next_try_;
    State state_ = State::kIdle;
    std::deque<sth_buffer> queue_;
    size_t queued_bytes_ = 0;
    std::atomic<bool> abort_connect_{false};  // lets a connect in progress give up at once

    // The link thread's alone.
    std::thread thread_;
    int fd_ = -1;
    std::vector<uint8_t> out_;
    // Bytes of out_ before this position are already sent.
    size_t out_pos_ = 0;
    Clock::time_point last_traffic_;
    LinkFrameReader reader_;
};

sth_handle sth_create(sth_recv_fn on_receive, sth_event_fn on_event, void* user) {
    LinkHub* link = new (std::nothrow) LinkHub(on_receive, on_event, user);
    // Without an eventfd the thread could not be woken, so such a link is not handed out.
    if (link && !link->valid()) {
        delete link;
        link = nullptr;
    }
    return link;
}

int sth_init(sth_handle link, uint32_t local_ip, uint16_t local_port, uint32_t interval_ms) {
    return link ? link->Init(interval_ms) : 0;
}

void sth_keepalive(sth_handle link, uint32_t idle_ms) {
    if (link) link->SetKeepalive(idle_ms);
}

void sth_retrycnt(sth_handle link, uint32_t tries) {
    if (link) link->SetTries(tries);
}

int sth_start(sth_handle link) {
    return link ? link->Start() : 0;
}

sth_buffer sth_get_send_buff2(sth_handle link, uint32_t length, uint8_t** body) {
    if (body) *body = nullptr;
    if (!link || length > kLinkMaxBody) return nullptr;
    sth_buffer buffer(new (std::nothrow) sth_buff);
    if (!buffer) return nullptr;
    try {
        // The body starts zero-filled. The pointer handed out leads into this vector and must not
        // be used once the buffer has been sent.
        buffer->frame.assign(kLinkHeaderSize + length, 0);
    } catch (...) {
        return nullptr;
    }
    if (body) *body = buffer->frame.data() + kLinkHeaderSize;
    return buffer;
}

uint32_t sth_get_buflen(sth_buff* buffer, uint8_t** body) {
    if (!buffer || buffer->frame.size() < kLinkHeaderSize) {
        if (body) *body = nullptr;
        return 0;
    }
    if (body) *body = buffer->frame.data() + kLinkHeaderSize;
    return static_cast<uint32_t>(buffer->frame.size() - kLinkHeaderSize);
}

int32_t sth_send_buff(sth_handle link, uint32_t server_ip, uint16_t server_port,
                      sth_buffer buffer, uint16_t type) {
    return sth_send_buff2(link, server_ip, server_port, std::move(buffer), type, 0);
}

int32_t sth_send_buff2(sth_handle link, uint32_t server_ip, uint16_t server_port,
                       sth_buffer buffer, uint16_t type, uint8_t flags) {
    if (!link) return 0;
    return link->Send(server_ip, server_port, std::move(buffer), type, flags);
}

void sth_close(sth_handle link, uint32_t server_ip, uint16_t server_port) {
    if (link) link->Close(server_ip, server_port);
}

void sth_destroy(sth_handle link) {
    // Stop returns false when called from a callback; the thread then deletes the link itself, and
    // a second delete here would be a double free.
    if (link && link->Stop()) delete link;
}

bool LookUpInterface(uint32_t address, const LinkInterface* interfaces, size_t count,
                     uint32_t* mask, uint32_t* dial_up) {
    // The first entry with the address wins. Without a match the outputs keep what the caller put
    // there.
    for (size_t i = 0; i < count; ++i) {
        if (interfaces[i].address != address) continue;
        if (mask) *mask = interfaces[i].mask;
        if (dial_up) *dial_up = interfaces[i].point_to_point ? 1 : 0;
        return true;
    }
    return false;
}

uint32_t GetLocalAddress(uint32_t server_ip, uint32_t* dial_up, uint32_t* mask) {
    if (dial_up) *dial_up = 0;
    if (mask) *mask = 0;
    // The route's source address: a datagram socket "connected" there sends nothing.
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(5277);
    to.sin_addr.s_addr = server_ip;
    sockaddr_in local{};
    socklen_t len = sizeof local;
    // Connecting makes the kernel pick a route and bind the matching source address, which
    // getsockname then reads back.
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
              ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0;
    ::close(fd);
    if (!ok) return 0;
    uint32_t address = local.sin_addr.s_addr;
    ifaddrs* list = nullptr;
    // If the interface list is unavailable, the address is still returned, with mask and dial_up
    // left at 0.
    if (getifaddrs(&list) == 0) {
        std::vector<LinkInterface> interfaces;
        for (ifaddrs* a = list; a; a = a->ifa_next) {
            // Interfaces can lack an address or carry one of another family, which must not be
            // read as sockaddr_in.
            if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
            LinkInterface i;
            i.address = reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr;
            if (a->ifa_netmask)
                i.mask = reinterpret_cast<sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr;
            i.point_to_point = (a->ifa_flags & IFF_POINTOPOINT) != 0;
            interfaces.push_back(i);
        }
        freeifaddrs(list);
        LookUpInterface(address, interfaces.data(), interfaces.size(), mask, dial_up);
    }
    return address;
}
