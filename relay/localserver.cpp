#include "relay/localserver.h"

#include <arpa/inet.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/debuglog.h"

namespace {

constexpr int kListenBacklog = 5;
// The receive thread's longest wait on the socket, as the send thread's.
constexpr int kSocketWaitSeconds = kSendWaitSeconds;
constexpr uint32_t kIdleMicros = 100 * 1000;  // pause while no client is connected
constexpr unsigned kIdleMillis = 100;
constexpr size_t kDispatchBatch = 64;
// Taken off the dispatch queue at once: kept small next to the queue's bound, which these no
// longer count against.
constexpr size_t kDispatchBatchBytes = size_t{64} << 10;

}  // namespace

LocalServer::LocalServer(client_event_handler* handler)
    : handler_(handler),
      sender_(*this, pool_, quit_,
              {.thread_name = "ls-send", .log_name = "local server", .idle_wait_ms = kIdleMillis}),
      cutter_(this) {
    received_.reserve(kDispatchBatch);
}

LocalServer::~LocalServer() {
    stop();
    sender_.Drain();
    dispatch_queue_.DrainTo(pool_);
    cutter_.Reset();
}

bool LocalServer::listen(uint32_t addr_network_order, uint16_t port) {
    if (listen_fd_ >= 0) {
        ::close(listen_fd_);
        listen_fd_ = -1;
    }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int one = 1;
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = addr_network_order;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof(at)) != 0 ||
        ::listen(fd, kListenBacklog) != 0) {
        ::close(fd);
        return false;
    }
    listen_fd_ = fd;
    return true;
}

uint16_t LocalServer::port() const {
    if (listen_fd_ < 0) return 0;
    sockaddr_in at{};
    socklen_t len = sizeof(at);
    if (getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&at), &len) != 0) return 0;
    return ntohs(at.sin_port);
}

bool LocalServer::start() {
    if (accept_thread_ || receive_thread_ || sender_.running() || dispatch_thread_) return false;
    quit_ = false;
    CloseClient();
    accept_thread_ = SpawnThread([this] { AcceptLoop(); });
    receive_thread_ = SpawnThread([this] { ReceiveLoop(); });
    const bool sending = sender_.Start();
    dispatch_thread_ = SpawnThread([this] { DispatchLoop(); });
    return accept_thread_ && receive_thread_ && sending && dispatch_thread_;
}

void LocalServer::stop() {
    {
        std::lock_guard<std::mutex> guard(client_lock_);
        quit_ = true;
    }
    client_changed_.notify_all();
    // A shutdown wakes the accept thread; the descriptor is closed only once nobody uses it.
    if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
    JoinThread(accept_thread_);
    if (listen_fd_ >= 0) {
        ::close(listen_fd_);
        listen_fd_ = -1;
    }
    CloseClient();
    JoinThread(receive_thread_);
    sender_.Join();
    dispatch_queue_.Signal();
    JoinThread(dispatch_thread_);
}

PacketBuffer* LocalServer::get_send_buff(uint32_t body_size, uint8_t** body) {
    return sender_.TakeBuffer(body_size, body);
}

// A client that stopped reading loses its connection here; the receive thread reports it.
bool LocalServer::send_packet(PacketBuffer* buffer, uint16_t type) {
    return sender_.Send(buffer, type, client_serial_.load());
}

void LocalServer::release_send_buff(PacketBuffer* buffer) {
    sender_.Release(buffer);
}

LocalServer::Client LocalServer::CurrentClient() {
    std::lock_guard<std::mutex> guard(client_lock_);
    return client_;
}

bool LocalServer::DropClient(const Client& client) {
    {
        std::lock_guard<std::mutex> guard(client_lock_);
        if (!client || client_ != client) return false;
        client_.reset();
        client_serial_ = 0;
    }
    client->Shutdown();
    return true;
}

void LocalServer::LoseClient(const Client& client) {
    if (DropClient(client) && handler_) handler_->on_client_closed();
}

void LocalServer::CloseClient() {
    DropClient(CurrentClient());
}

void LocalServer::AcceptLoop() {
    pthread_setname_np(pthread_self(), "ls-accept");
    while (!quit_) {
        sockaddr_in peer{};
        socklen_t len = sizeof(peer);
        int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
        if (fd < 0) {
            if (quit_) break;
            // A listening socket that cannot accept must not spin the processor.
            if (errno != EINTR && errno != ECONNABORTED) SleepMicros(kIdleMicros);
            continue;
        }
        if (quit_ || client_serial_.load() != 0) {  // one client at a time
            ::close(fd);
            continue;
        }
        // Vetted before it is published, so no thread serves a connection that is refused.
        if (!handler_ || !handler_->on_client_accept(peer)) {
            ::close(fd);
            continue;
        }
        SetNoDelay(fd);
        {
            std::lock_guard<std::mutex> guard(client_lock_);
            client_ = std::make_shared<StreamSocket>(fd, ++next_serial_);
            client_serial_ = next_serial_;
        }
        client_changed_.notify_all();
    }
}

void LocalServer::ReceiveLoop() {
    pthread_setname_np(pthread_self(), "ls-receive");
    Client serving;
    while (!quit_) {
        Client client = CurrentClient();
        if (!client) {
            serving.reset();
            cutter_.Reset();
            // Woken the moment a client is published: its first packets wait on nothing.
            std::unique_lock<std::mutex> lock(client_lock_);
            client_changed_.wait(lock, [this] { return quit_ || client_; });
            continue;
        }
        if (client != serving) {  // a new connection starts with an empty stream
            cutter_.Reset();
            serving = client;
        }
        // Reads what is there at once; only an empty socket is waited on, at most 2 seconds.
        size_t room = 0;
        uint8_t* area = cutter_.ReadArea(&room);
        ssize_t n = ::recv(client->fd(), area, room, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            int ready = WaitSocket(client->fd(), true, kSocketWaitSeconds);
            if (ready < 0 && errno != EINTR) LoseClient(client);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            LoseClient(client);
            continue;
        }
        const bool whole = cutter_.Commit(static_cast<size_t>(n));
        HandOverReceived();
        if (dispatch_queue_.bytes() > kMaxDispatchQueueBytes) WaitForDispatch(client);
        if (!whole) {
            if (cutter_.oversized())
                DebugLog("local server: oversized frame header, closing the client\n");
            LoseClient(client);
        }
    }
    cutter_.Reset();
}

void LocalServer::WaitForDispatch(const Client& client) {
    receive_waiting_ = true;
    while (!quit_ && dispatch_queue_.bytes() > kMaxDispatchQueueBytes / 2 &&
           CurrentClient() == client)
        dispatch_room_.WaitFor(kIdleMillis);
    receive_waiting_ = false;
}

void LocalServer::DispatchLoop() {
    pthread_setname_np(pthread_self(), "ls-dispatch");
    PacketBuffer* batch[kDispatchBatch];
    while (!quit_) {
        size_t n = dispatch_queue_.PopMany(batch, kDispatchBatch, kDispatchBatchBytes);
        if (n == 0) {
            dispatch_queue_.Wait();
            continue;
        }
        for (size_t i = 0; i < n; ++i) {
            // Each buffer goes back at once: the handler's next answer can take it, still warm.
            if (handler_ && !quit_) handler_->on_client_packet(batch[i]->frame(), batch[i]->length);
            pool_.Put(batch[i]);
        }
        if (receive_waiting_ && dispatch_queue_.bytes() <= kMaxDispatchQueueBytes / 2)
            dispatch_room_.Set();
    }
}

PacketBuffer* LocalServer::TakeFrameBuffer(uint32_t frame_length) {
    PacketBuffer* buffer = pool_.Take(frame_length);
    if (!buffer) DebugLog("local server: no buffer for a %u-byte frame, skipped\n", frame_length);
    return buffer;
}

bool LocalServer::OnFrame(PacketBuffer* frame) {
    received_.push_back(frame);
    return true;
}

void LocalServer::HandOverReceived() {
    dispatch_queue_.PushMany(received_.data(), received_.size());
    received_.clear();
}

void LocalServer::ReturnFrameBuffer(PacketBuffer* frame) {
    pool_.Put(frame);
}
