/*
 * Opens IPv4 TCP connections under a time limit, tunes them and ends them. ConnectTcp returns a
 * plain descriptor that the caller must close or hand to a StreamSocket. Shutdown wakes blocked
 * threads but leaves the descriptor open; the destructor closes it. The option setters ignore
 * failures, so a link still works without the options.
 */
#include "common/streamsock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

StreamSocket::~StreamSocket() {
    if (fd_ >= 0) ::close(fd_);
}

void StreamSocket::Shutdown() {
    ::shutdown(fd_, SHUT_RDWR);
}

void SetNoDelay(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

void SetKeepAlive(int fd) {
    int on = 1, idle = 30, interval = 10, count = 3;
    // A silent peer is given up after 30 s idle plus 3 probes 10 s apart, about 60 s.
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on));
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof(idle));
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof(interval));
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof(count));
}

int ConnectTcp(uint32_t address, uint16_t port, int timeout_ms, const std::atomic<bool>* abort) {
    // Non-blocking, so connect returns at once and the deadline bounds the wait.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = address;
    int r = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    if (r != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    if (r != 0) {
        // Waits in short slices so a shutdown of the owner does not sit out the whole limit.
        constexpr int kSliceMs = 100;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        bool ready = false;
        while (!ready) {
            if (abort && abort->load()) break;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
            if (left <= 0) break;
            pollfd p{fd, POLLOUT, 0};
            int w = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, kSliceMs)));
            // An interrupted poll goes round again, after abort and the deadline are rechecked.
            if (w < 0 && errno != EINTR) break;
            ready = w > 0;
        }
        int error = 0;
        socklen_t len = sizeof(error);
        // Writable means only that the attempt ended; SO_ERROR tells success from refusal.
        if (!ready || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) {
            ::close(fd);
            return -1;
        }
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}
