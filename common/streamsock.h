// TCP stream sockets for the framed links: one owner closes the descriptor, anyone may shut it
// down to wake the threads blocked on it.
#pragma once

#include <atomic>
#include <cstdint>

// Owns a connected socket. Threads that use the descriptor hold a shared reference, so it is
// closed exactly once, after the last user let go, and never reused under a thread's feet.
class StreamSocket {
public:
    StreamSocket(int fd, uint64_t serial) : fd_(fd), serial_(serial) {}
    ~StreamSocket();
    StreamSocket(const StreamSocket&) = delete;
    StreamSocket& operator=(const StreamSocket&) = delete;

    int fd() const { return fd_; }
    // Which connection this is; queued packets carry it so they never reach a later one.
    uint64_t serial() const { return serial_; }
    // Ends both directions; threads blocked in poll, recv or send on it return.
    void Shutdown();

private:
    int fd_;
    uint64_t serial_;
};

// Turns off Nagle's delay: frames are small and already gathered before each send.
void SetNoDelay(int fd);

// Keep-alive probes for a link across the network, so a peer that vanished without a word is
// noticed within about a minute.
void SetKeepAlive(int fd);

// Connects to an IPv4 address (network order) and port within `timeout_ms`, giving up early
// when `abort` becomes true. A blocking descriptor, or -1 (a refused port fails at once).
int ConnectTcp(uint32_t address, uint16_t port, int timeout_ms, const std::atomic<bool>* abort);
