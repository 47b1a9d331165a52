// A scriptable server end for link tests: listens on loopback, takes connections one after
// another, records every frame, and sends what the test tells it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct PeerFrame {
    uint16_t type = 0;
    uint8_t flags = 0;
    std::vector<uint8_t> body;
};

class LinkPeer {
public:
    // Binds 127.0.0.1 on a free port; listening starts with Listen (so tries before it fail).
    LinkPeer();
    ~LinkPeer();

    uint32_t address() const;  // network order
    uint16_t port() const { return port_; }

    void Listen();
    // Waits for the n-th connection (1-based) to be accepted.
    bool WaitConnections(int n, int timeout_ms = 5000);
    int connections();
    // Waits until at least n frames (keepalives included) arrived.
    bool WaitFrames(size_t n, int timeout_ms = 5000);
    std::vector<PeerFrame> Frames();

    // On the current connection.
    void Send(uint16_t type, uint8_t flags, const std::vector<uint8_t>& body);
    void SendRaw(const std::vector<uint8_t>& bytes);
    void DropConnection();

private:
    void AcceptLoop();
    void ReadLoop(int fd);

    int listen_fd_ = -1;
    uint16_t port_ = 0;
    std::mutex mu_;
    std::condition_variable changed_;
    int conn_fd_ = -1;
    int connections_ = 0;
    bool quit_ = false;
    std::vector<PeerFrame> frames_;
    std::vector<std::thread> threads_;
};
