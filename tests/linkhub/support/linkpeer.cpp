/*
 * Plays the server for one client connection at a time. The thread begun by Listen accepts a
 * connection and then reads it itself until it ends, so the next one is served only afterwards.
 * Recorded frames and the connection slot are shared with the test's thread under one mutex, and a
 * condition variable wakes the waiting calls when they change. Only the accepting thread closes a
 * connection; other threads merely shut it down, which ends its blocked read.
 */
#include "linkpeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "common/linkhub/linkframe.h"

LinkPeer::LinkPeer() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // The port was left at 0 for bind, so the kernel picked one, and it has to be read back.
    socklen_t len = sizeof a;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
}

LinkPeer::~LinkPeer() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        quit_ = true;
        if (conn_fd_ >= 0) ::shutdown(conn_fd_, SHUT_RDWR);
    }
    ::shutdown(listen_fd_, SHUT_RDWR);
    // The lock is released by now because the ending ReadLoop takes it. The listening socket is
    // closed only after the join, as the thread may still be using it.
    for (auto& t : threads_) t.join();
    ::close(listen_fd_);
}

uint32_t LinkPeer::address() const {
    return htonl(INADDR_LOOPBACK);
}

void LinkPeer::Listen() {
    ::listen(listen_fd_, 8);
    threads_.emplace_back([this] { AcceptLoop(); });
}

void LinkPeer::AcceptLoop() {
    for (;;) {
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        std::unique_lock<std::mutex> lock(mu_);
        // A connection accepted during destruction is not in conn_fd_ yet, so the destructor could
        // not shut it down; reading it could block the join forever.
        if (quit_) {
            ::close(fd);
            return;
        }
        // One connection at a time: wait until the test dropped the last one or it ended.
        changed_.wait(lock, [this] { return quit_ || conn_fd_ < 0; });
        if (quit_) {
            ::close(fd);
            return;
        }
        conn_fd_ = fd;
        ++connections_;
        changed_.notify_all();
        // ReadLoop locks mu_ for each frame, so entering it with the lock held would deadlock.
        lock.unlock();
        ReadLoop(fd);
    }
}

void LinkPeer::ReadLoop(int fd) {
    LinkFrameReader reader;
    for (;;) {
        size_t room = 0;
        uint8_t* area = reader.ReadArea(&room);
        ssize_t n = ::recv(fd, area, room, 0);
        if (n <= 0) break;
        bool ok = reader.Commit(size_t(n), [this](const LinkHeader& h, uint8_t* body) {
            std::lock_guard<std::mutex> lock(mu_);
            frames_.push_back({h.type, h.flags, std::vector<uint8_t>(body, body + h.length)});
            changed_.notify_all();
            return true;
        });
        if (!ok) break;
    }
    std::lock_guard<std::mutex> lock(mu_);
    // The slot is cleared and the descriptor closed under one lock, so SendRaw and DropConnection
    // cannot act on a number the system has already reused.
    if (conn_fd_ == fd) conn_fd_ = -1;
    ::close(fd);
    changed_.notify_all();
}

bool LinkPeer::WaitConnections(int n, int timeout_ms) {
    std::unique_lock<std::mutex> lock(mu_);
    // The connection must also still be open: one that came and went before this call raises the
    // count but does not satisfy the wait.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                             [&] { return connections_ >= n && conn_fd_ >= 0; });
}

int LinkPeer::connections() {
    std::lock_guard<std::mutex> lock(mu_);
    return connections_;
}

bool LinkPeer::WaitFrames(size_t n, int timeout_ms) {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                             [&] { return frames_.size() >= n; });
}

std::vector<PeerFrame> LinkPeer::Frames() {
    std::lock_guard<std::mutex> lock(mu_);
    return frames_;
}

void LinkPeer::Send(uint16_t type, uint8_t flags, const std::vector<uint8_t>& body) {
    SendRaw(LinkFrame(type, flags, body.data(), body.size()));
}

void LinkPeer::SendRaw(const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(mu_);
    if (conn_fd_ < 0) return;
    size_t at = 0;
    while (at < bytes.size()) {
        // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed connection into an error instead of a signal that would end the test process.
        ssize_t n = ::send(conn_fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return;
        at += size_t(n);
    }
}

void LinkPeer::DropConnection() {
    std::unique_lock<std::mutex> lock(mu_);
    if (conn_fd_ >= 0) ::shutdown(conn_fd_, SHUT_RDWR);
    // The reader closes it and clears the slot.
    changed_.wait_for(lock, std::chrono::seconds(5), [this] { return conn_fd_ < 0; });
}
