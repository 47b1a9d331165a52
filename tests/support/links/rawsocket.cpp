#include "support/links/rawsocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "proto/packetheader.h"

namespace {

int Remaining(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// The kernel's own range for bind(0) and outgoing connections, [low, high].
void EphemeralRange(uint32_t* low, uint32_t* high) {
    *low = 32768;
    *high = 60999;
    std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
    uint32_t l = 0, h = 0;
    if (in >> l >> h && l <= h) {
        *low = l;
        *high = h;
    }
}

// Claims `port` for this process against every other test process: a socket in the abstract
// local namespace named after it, which nobody else can bind while it is open. It stays open
// until the process ends, and so does the claim.
bool ClaimPort(uint16_t port) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::string name = "kato-test-port-" + std::to_string(port);
    std::memcpy(a.sun_path + 1, name.data(), name.size());  // sun_path[0] = 0: abstract
    const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0) {
        close(fd);
        return false;
    }
    return true;
}

bool Bindable(uint16_t port, int type) {
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

uint16_t AnyFreePort(int type) {
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

}  // namespace

// The port goes to a program that binds it later. A port the kernel handed out and took back
// may be handed out again in between, to another bind(0) or an outgoing connection of this or
// any other process, and the program then cannot bind it or, worse, its clients reach someone
// else. So the port comes from outside the kernel's range, where only these claims hand ports
// out, and is claimed for the rest of the test process.
uint16_t FreePort(int type) {
    constexpr uint32_t kFirst = 20000, kLast = 65535;  // fixed ports of tests and services lie below
    uint32_t low = 0, high = 0;
    EphemeralRange(&low, &high);
    const uint32_t span = kLast - kFirst + 1;
    thread_local std::mt19937 random(std::random_device{}());
    const uint32_t start = random() % span;
    for (uint32_t i = 0; i < span; ++i) {
        const auto port = static_cast<uint16_t>(kFirst + (start + i) % span);
        if (port >= low && port <= high) continue;
        if (Bindable(port, type) && ClaimPort(port)) return port;
    }
    return AnyFreePort(type);  // the kernel's range covers everything above kFirst
}

int ConnectLoopback(uint16_t port, const char* source) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (source) {
        sockaddr_in s{};
        s.sin_family = AF_INET;
        inet_pton(AF_INET, source, &s.sin_addr);
        bind(fd, reinterpret_cast<sockaddr*>(&s), sizeof s);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

int ConnectWhenListening(uint16_t port, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    do {
        int fd = ConnectLoopback(port);
        if (fd >= 0) return fd;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return -1;
}

bool ReadExact(int fd, void* out, size_t n, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    auto* p = static_cast<uint8_t*>(out);
    while (n > 0) {
        pollfd w{fd, POLLIN, 0};
        int ready = poll(&w, 1, Remaining(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready != 1) return false;
        ssize_t r = recv(fd, p, n, 0);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool WriteAll(int fd, std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::vector<uint8_t> FrameBytes(uint16_t type, std::span<const uint8_t> body) {
    return FrameBytes(type, static_cast<uint32_t>(body.size()), body);
}

std::vector<uint8_t> FrameBytes(uint16_t type, uint32_t declared, std::span<const uint8_t> body) {
    std::vector<uint8_t> frame(proto::PacketHeader::kSize + body.size());
    proto::PacketHeader{type, declared}.Encode(frame.data());
    std::copy(body.begin(), body.end(), frame.begin() + proto::PacketHeader::kSize);
    return frame;
}

bool ReadFrame(int fd, RawFrame* out, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    uint8_t head[proto::PacketHeader::kSize];
    proto::PacketHeader header;
    if (!ReadExact(fd, head, sizeof head, timeout_ms) ||
        !proto::PacketHeader::Decode(head, sizeof head, &header) ||
        header.length > proto::kMaxPacketBody)
        return false;
    out->type = header.type;
    out->body.assign(header.length, 0);
    return header.length == 0 ||
           ReadExact(fd, out->body.data(), header.length, Remaining(deadline));
}

bool PeerClosed(int fd, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    uint8_t buf[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        int ready = poll(&p, 1, Remaining(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready != 1) return false;
        if (recv(fd, buf, sizeof buf, 0) <= 0) return true;
    }
}

bool EndsWithoutData(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) != 1) return false;
    uint8_t b;
    return recv(fd, &b, 1, 0) <= 0;
}

void RawConnection::Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}
