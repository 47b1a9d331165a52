// The directory server's TCP side: one thread accepts, one thread per connection reads and
// cuts the link's frames; sends are written by the caller under the connection's own lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testbed/dirserver/recorder.h"

namespace dirserver {

class TcpEvents {
public:
    virtual ~TcpEvents() = default;
    virtual void OnConnect(ConnId conn, uint32_t address, uint16_t port) = 0;
    // `body` is writable and valid during the call.
    virtual void OnMessage(ConnId conn, uint16_t type, uint8_t flags, uint8_t* body,
                           uint32_t length) = 0;
    // Once per connection that OnConnect announced, unless the server is stopping.
    virtual void OnClosed(ConnId conn) = 0;
    virtual void OnRefused(ConnId conn, const std::string& why) {}
};

class LinkTcpServer {
public:
    explicit LinkTcpServer(TcpEvents& events);
    ~LinkTcpServer();
    LinkTcpServer(const LinkTcpServer&) = delete;
    LinkTcpServer& operator=(const LinkTcpServer&) = delete;

    // Binds and listens on the address (network order); port 0 takes a free one.
    bool Listen(uint32_t address, uint16_t port, std::string& error);
    uint16_t port() const { return port_; }
    bool Start();
    // Closes every connection (no OnClosed) and ends every thread.
    void Stop();

    // Writes a whole frame; a connection that takes no bytes for 10 s is closed.
    void Send(ConnId conn, const std::vector<uint8_t>& frame);
    void Close(ConnId conn);

private:
    struct Conn {
        ConnId id = 0;
        int fd = -1;
        std::mutex write_lock;
        std::thread thread;
        std::atomic<bool> done{false};
    };
    void AcceptLoop();
    void ReadLoop(std::shared_ptr<Conn> conn);
    std::shared_ptr<Conn> Find(ConnId id);
    void Reap(bool all);

    TcpEvents& events_;
    int listen_fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> quit_{false};
    std::thread accept_thread_;
    std::mutex mu_;
    std::map<ConnId, std::shared_ptr<Conn>> conns_;
    std::vector<std::shared_ptr<Conn>> ended_;
    ConnId next_id_ = 1;
};

}  // namespace dirserver
