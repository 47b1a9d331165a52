// The room server's TCP side: many clients on one epoll loop, each link framed with the
// PacketHeader. Packets are handed to TcpEvents on the loop thread, one at a time per server;
// Send and Close may be called from any thread and only queue.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/packetbuf.h"
#include "common/sysutil.h"
#include "testbed/roomserver/protocol.h"
#include "testbed/roomserver/recorder.h"

namespace roomserver {

// Bodies above kMaxPacketBody (packetheader.h) close the link.
// Bytes queued for one client above which it counts as stuck and is closed.
inline constexpr size_t kMaxQueuedBytes = 32u << 20;
// How long a connection may stay without a successful login (Admit) before it is closed.
inline constexpr int kDefaultLoginTimeoutMs = 30000;
// Out of descriptors, accepting rests this long (or until a connection closes) instead of
// spinning on a listening socket that stays ready.
inline constexpr int kAcceptPauseMs = 200;

class TcpEvents {
public:
    virtual ~TcpEvents() = default;
    virtual void OnConnect(ConnId conn, uint32_t addr, uint16_t port) = 0;
    virtual void OnPacket(ConnId conn, uint16_t type, const uint8_t* body, size_t len) = 0;
    // Once per connection that OnConnect announced, unless the server is stopping.
    virtual void OnClosed(ConnId conn) = 0;
    // The link broke the framing rules and is about to be closed.
    virtual void OnRefused(ConnId conn, const std::string& why) {}
};

class FramedTcpServer {
public:
    explicit FramedTcpServer(TcpEvents& events);
    ~FramedTcpServer();
    FramedTcpServer(const FramedTcpServer&) = delete;
    FramedTcpServer& operator=(const FramedTcpServer&) = delete;

    // Binds and listens; port 0 takes a free port (see port()).
    bool Listen(uint32_t addr, uint16_t port, std::string& error);
    uint16_t port() const { return port_; }
    // Before Start; 0 lets connections wait for a login without limit.
    void SetLoginTimeout(int ms) { login_timeout_ms_ = ms; }
    bool Start();
    // Ends the loop and closes every connection without calling OnClosed.
    void Stop();

    void Send(ConnId conn, uint16_t type, const Bytes& body);
    void Close(ConnId conn);
    // The connection logged in: the login time limit no longer applies to it.
    void Admit(ConnId conn);

private:
    struct Conn;
    void Loop();
    void Accept();
    void Read(const std::shared_ptr<Conn>& c);
    void Flush(const std::shared_ptr<Conn>& c);
    void Drop(const std::shared_ptr<Conn>& c);
    void Wake();
    void MarkDirty(Conn& c);  // under mutex_
    // The loop's timed duties: resuming accepts, closing connections that never logged in.
    int WaitTimeoutMs();
    void RunTimers();
    void PauseAccepting();
    std::shared_ptr<Conn> Find(ConnId id);
    // Hands a whole frame to the logic; false when the link is being closed.
    bool Deliver(Conn& c, const uint8_t* frame, uint32_t length);

    TcpEvents& events_;
    int listen_fd_ = -1;
    int epoll_fd_ = -1;
    int wake_fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> quit_{false};
    ThreadHandle thread_;

    PacketPool frames_;  // frames that arrive in several reads; outlives every Conn
    std::mutex mutex_;   // guards conns_, dirty_ and every Conn's output queue
    std::map<ConnId, std::shared_ptr<Conn>> conns_;
    std::vector<ConnId> dirty_;
    ConnId next_id_ = 1;

    // The loop thread's alone.
    int login_timeout_ms_ = kDefaultLoginTimeoutMs;
    bool accept_paused_ = false;
    int64_t accept_resume_ms_ = 0;
    int64_t next_sweep_ms_ = 0;
};

}  // namespace roomserver
