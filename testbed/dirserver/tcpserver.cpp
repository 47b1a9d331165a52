/*
 * Accepts TCP connections, turns their bytes into frames handed to TcpEvents, and lets callers
 * write to or end a connection by its id. A connection sits in conns_ while it is read and moves
 * to ended_ when its read loop stops, from where Reap joins its thread. mu_ guards both containers
 * and write_lock guards a connection's descriptor; where both are held, mu_ is taken first. Listen
 * must come before Start, and Stop is final because quit_ is never cleared.
 */
#include "testbed/dirserver/tcpserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/linkhub/linkframe.h"

namespace dirserver {

LinkTcpServer::LinkTcpServer(TcpEvents& events) : events_(events) {}

LinkTcpServer::~LinkTcpServer() {
    Stop();
}

bool LinkTcpServer::Listen(uint32_t address, uint16_t port, std::string& error) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) {
        error = std::string("socket: ") + strerror(errno);
        return false;
    }
    int one = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address;
    a.sin_port = htons(port);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listen_fd_, 64) != 0) {
        error = std::string("cannot listen: ") + strerror(errno);
        ::close(listen_fd_);
        listen_fd_ = -1;
        return false;
    }
    socklen_t len = sizeof a;
    // With port 0 the system picks the port at bind, so the real one has to be read back.
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    return true;
}

bool LinkTcpServer::Start() {
    if (listen_fd_ < 0) return false;
    accept_thread_ = std::thread([this] { AcceptLoop(); });
    return true;
}

// Only the first call does the work. Not to be called from a TcpEvents handler, since handlers run
// on the threads joined here.
void LinkTcpServer::Stop() {
    if (quit_.exchange(true)) return;
    // The shutdown wakes the blocked accept4. Joining that thread before walking conns_ ensures
    // that no connection is added afterwards.
    if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
    if (accept_thread_.joinable()) accept_thread_.join();
    {
        std::lock_guard<std::mutex> lock(mu_);
        for (auto& [id, c] : conns_) {
            std::lock_guard<std::mutex> write(c->write_lock);
            if (c->fd >= 0) ::shutdown(c->fd, SHUT_RDWR);
        }
    }
    Reap(true);
    if (listen_fd_ >= 0) ::close(listen_fd_);
    listen_fd_ = -1;
}

void LinkTcpServer::Reap(bool all) {
    std::vector<std::shared_ptr<Conn>> joinable;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (all) {
            for (auto& [id, c] : conns_) joinable.push_back(c);
            conns_.clear();
        }
        for (auto& c : ended_) joinable.push_back(c);
        ended_.clear();
    }
    // Joined without mu_, because a read loop takes mu_ on its way out and would otherwise
    // deadlock with this wait.
    for (auto& c : joinable)
        if (c->thread.joinable()) c->thread.join();
}

void LinkTcpServer::AcceptLoop() {
    pthread_setname_np(pthread_self(), "dir-accept");
    for (;;) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC);
        if (fd < 0) {
            if (quit_) return;
            // When descriptors run out the pending connection stays queued and accept4 fails again
            // at once, so the pause keeps the loop from spinning.
            if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) {
                if (errno == EMFILE || errno == ENFILE) usleep(10000);
                continue;
            }
            return;
        }
        Reap(false);
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        timeval limit{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        auto conn = std::make_shared<Conn>();
        conn->fd = fd;
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (quit_) {
                ::close(fd);
                return;
            }
            conn->id = next_id_++;
            conns_[conn->id] = conn;
        }
        // Runs before the read thread exists, so OnConnect precedes the connection's first
        // OnMessage; the id is already in conns_, so the handler may call Send.
        events_.OnConnect(conn->id, from.sin_addr.s_addr, ntohs(from.sin_port));
        conn->thread = std::thread([this, conn] { ReadLoop(conn); });
    }
}

void LinkTcpServer::ReadLoop(std::shared_ptr<Conn> conn) {
    pthread_setname_np(pthread_self(), "dir-conn");
    LinkFrameReader reader;
    for (;;) {
        size_t room = 0;
        uint8_t* area = reader.ReadArea(&room);
        ssize_t n = ::recv(conn->fd, area, room, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bool ok = reader.Commit(size_t(n), [&](const LinkHeader& h, uint8_t* body) {
            events_.OnMessage(conn->id, h.type, h.flags, body, h.length);
            return !quit_;
        });
        if (!ok) {
            if (reader.oversized()) events_.OnRefused(conn->id, "a body above 1 MiB");
            break;
        }
    }
    {
        std::lock_guard<std::mutex> lock(conn->write_lock);
        ::shutdown(conn->fd, SHUT_RDWR);
    }
    bool report = false;
    {
        // If Stop has already emptied conns_, it holds this connection for joining and nothing is
        // queued here.
        std::lock_guard<std::mutex> lock(mu_);
        auto it = conns_.find(conn->id);
        if (it != conns_.end()) {
            conns_.erase(it);
            ended_.push_back(conn);
            report = !quit_;
        }
    }
    // Called without mu_, as a handler that calls Send or Close locks it again.
    if (report) events_.OnClosed(conn->id);
    // A Send that found the connection earlier may still hold it; closing under the lock and
    // storing -1 keeps it from writing to a reused descriptor number.
    std::lock_guard<std::mutex> lock(conn->write_lock);
    ::close(conn->fd);
    conn->fd = -1;
}

std::shared_ptr<LinkTcpServer::Conn> LinkTcpServer::Find(ConnId id) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = conns_.find(id);
    return it == conns_.end() ? nullptr : it->second;
}

void LinkTcpServer::Send(ConnId id, const std::vector<uint8_t>& frame) {
    std::shared_ptr<Conn> conn = Find(id);
    if (!conn) return;
    std::lock_guard<std::mutex> lock(conn->write_lock);
    size_t at = 0;
    // send may take only part of the frame, so the loop continues from the first unsent byte;
    // holding the lock throughout keeps two frames from mixing.
    while (conn->fd >= 0 && at < frame.size()) {
        ssize_t n = ::send(conn->fd, frame.data() + at, frame.size() - at, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::shutdown(conn->fd, SHUT_RDWR);  // stuck or broken: the reader ends it
            return;
        }
        at += size_t(n);
    }
}

void LinkTcpServer::Close(ConnId id) {
    std::shared_ptr<Conn> conn = Find(id);
    if (!conn) return;
    std::lock_guard<std::mutex> lock(conn->write_lock);
    if (conn->fd >= 0) ::shutdown(conn->fd, SHUT_RDWR);
}

}  // namespace dirserver
