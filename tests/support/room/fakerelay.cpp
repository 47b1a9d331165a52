/*
 * Listens on a loopback port from construction and serves one accepted link at a time. Accept has
 * to succeed before frames can flow; Send and Receive then carry whole frames through the raw
 * socket helpers. The body builders encode proto's records, giving tests payloads to pass to Send.
 */
#include "support/room/fakerelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "proto/codec.h"
#include "proto/linkmessages.h"

FakeRelay::FakeRelay() {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // sin_port stays 0, so the kernel picks a port and getsockname reads it back. If a step fails,
    // port_ remains 0.
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&at), len) == 0 &&
        listen(listen_fd_, 8) == 0 &&
        getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&at), &len) == 0)
        port_ = ntohs(at.sin_port);
}

FakeRelay::~FakeRelay() {
    if (fd_ >= 0) close(fd_);
    if (listen_fd_ >= 0) close(listen_fd_);
}

bool FakeRelay::Accept(int timeout_ms) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return false;
    // The old link is closed only once a new one is accepted, so a time-out leaves it usable.
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
    return true;
}

bool FakeRelay::Send(uint16_t type, const std::vector<uint8_t>& body) {
    return WriteAll(fd_, FrameBytes(type, body));
}

bool FakeRelay::Receive(Frame& frame, int timeout_ms) {
    return fd_ >= 0 && ReadFrame(fd_, &frame, timeout_ms);
}

bool FakeRelay::ReceiveUntil(uint16_t type, std::vector<Frame>& frames, int timeout_ms) {
    for (;;) {
        Frame f;
        // The time limit applies to each frame, not the whole call. Frames read before a failure
        // stay in the list.
        if (!Receive(f, timeout_ms)) return false;
        frames.push_back(f);
        if (f.type == type) return true;
    }
}

bool FakeRelay::PeerClosed(int timeout_ms) {
    return ::PeerClosed(fd_, timeout_ms);
}

std::vector<uint8_t> LoginResultBody(uint32_t result, uint32_t rights, const char* name,
                                     uint32_t volume) {
    proto::LoginResult m;
    m.result = result;
    m.rights = rights;
    m.name = name;
    m.volume = volume;
    return proto::ToBytes(m);
}

std::vector<uint8_t> MemberInfoBody(uint32_t user_id, uint32_t rights, const char* name) {
    proto::MemberInfo info{};
    info.user_id = user_id;
    info.rights = rights;
    // The record starts zeroed and the copy stops one byte short, so a long name is cut and still
    // terminated.
    std::strncpy(info.name, name, sizeof info.name - 1);
    return proto::ToBytes(info);
}

std::vector<uint8_t> UserLeaveBody(uint32_t user_id, uint32_t rights) {
    return proto::ToBytes(proto::UserLeave{user_id, rights});
}

std::vector<uint8_t> U32Body(uint32_t value) {
    return proto::ToBytes(proto::Word{value});
}
