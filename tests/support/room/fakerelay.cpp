#include "support/room/fakerelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "common/bytes.h"
#include "proto/codec.h"
#include "proto/linkmessages.h"
#include "proto/packetheader.h"

namespace {

int Remaining(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

FakeRelay::FakeRelay() {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
    return true;
}

bool FakeRelay::Send(uint16_t type, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> frame(proto::PacketHeader::kSize + body.size());
    proto::PacketHeader{type, static_cast<uint32_t>(body.size())}.Encode(frame.data());
    if (!body.empty())
        std::memcpy(frame.data() + proto::PacketHeader::kSize, body.data(), body.size());
    size_t done = 0;
    while (done < frame.size()) {
        ssize_t n = send(fd_, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool FakeRelay::ReadExactly(uint8_t* out, size_t n, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    size_t done = 0;
    while (done < n) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, Remaining(deadline)) <= 0) return false;
        ssize_t got = recv(fd_, out + done, n - done, 0);
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

bool FakeRelay::Receive(Frame& frame, int timeout_ms) {
    uint8_t head[proto::PacketHeader::kSize];
    proto::PacketHeader header;
    if (fd_ < 0 || !ReadExactly(head, sizeof head, timeout_ms) ||
        !proto::PacketHeader::Decode(head, sizeof head, &header) ||
        header.length > proto::kMaxPacketBody)
        return false;
    frame.type = header.type;
    frame.body.assign(header.length, 0);
    return header.length == 0 || ReadExactly(frame.body.data(), header.length, timeout_ms);
}

bool FakeRelay::ReceiveUntil(uint16_t type, std::vector<Frame>& frames, int timeout_ms) {
    for (;;) {
        Frame f;
        if (!Receive(f, timeout_ms)) return false;
        frames.push_back(f);
        if (f.type == type) return true;
    }
}

bool FakeRelay::PeerClosed(int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    uint8_t buffer[256];
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, Remaining(deadline)) <= 0) return false;
        if (recv(fd_, buffer, sizeof buffer, 0) <= 0) return true;
    }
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
    std::strncpy(info.name, name, sizeof info.name - 1);
    return proto::ToBytes(info);
}

std::vector<uint8_t> UserLeaveBody(uint32_t user_id, uint32_t rights) {
    return proto::ToBytes(proto::UserLeave{user_id, rights});
}

std::vector<uint8_t> U32Body(uint32_t value) {
    std::vector<uint8_t> body(4);
    ByteWriter(body.data(), body.size()).U32(value);
    return body;
}

uint32_t U32At(const std::vector<uint8_t>& body, size_t offset) {
    if (offset + 4 > body.size()) return 0;
    ByteReader in(body.data() + offset, 4);
    return in.U32();
}
