// The relay service's TCP server for its one local client, the room client.
//
// Four threads: accept (one client at a time, vetted by the handler before it is served),
// receive (cuts the stream into frames), dispatch (hands frames to the handler one at a time, in
// arrival order) and send (the FramedSender's: writes queued packets; while no client is served
// it looks again every 100 ms). Buffers come from free lists that keep what a steady meeting
// uses, so a running meeting allocates nothing. The send queue is bounded (framedsender.h): a
// client that stops reading loses its droppable packets first and, past the bound, its
// connection (on_client_closed follows, as for any lost client).
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "common/framecutter.h"
#include "common/framedsender.h"
#include "common/packetbuf.h"
#include "common/streamsock.h"
#include "common/sysutil.h"
#include "platform/sync.h"

class client_event_handler {
public:
    // One whole frame (header and body, `total_len` bytes), on the dispatch thread.
    virtual int on_client_packet(const uint8_t* frame, uint32_t total_len) = 0;
    // Whether to serve a new connection from `peer`, on the accept thread.
    virtual bool on_client_accept(const sockaddr_in& peer) = 0;
    // The served connection was closed by the client or failed (once per connection), on the
    // receive or the send thread. Not called when stop() closes it.
    virtual int on_client_closed() = 0;

protected:
    ~client_event_handler() = default;
};

class LocalServer : private FrameSink, private FramedSender::Owner {
public:
    // Received frames waiting for the handler: past this much buffer memory the receive thread
    // stops reading until the handler has worked the queue down to half, and TCP holds the
    // client back, so a handler that falls behind costs no more than this.
    static constexpr size_t kMaxDispatchQueueBytes = size_t{512} << 10;

    explicit LocalServer(client_event_handler* handler);
    ~LocalServer();
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    // Binds a TCP socket (SO_REUSEADDR) to the address (network order) and port, backlog 5.
    bool listen(uint32_t addr_network_order, uint16_t port);
    // The port actually bound (useful after binding port 0), 0 when not listening.
    uint16_t port() const;
    // Starts the four threads; true when all four run.
    bool start();
    // Packets of this type may be dropped unsent when the client reads too slowly. Before start.
    void set_droppable_type(uint16_t type) { sender_.SetDroppableType(type); }
    // Stops and joins every thread; closes the sockets without calling on_client_closed.
    void stop();

    // A buffer with a zero-filled body of `body_size` bytes; `*body` receives its address.
    // nullptr when the size exceeds kMaxPacketBody or memory runs out.
    PacketBuffer* get_send_buff(uint32_t body_size, uint8_t** body = nullptr);
    // Frames the body (type, the size given to get_send_buff) and queues it for the client; the
    // server owns the buffer from here. False when no client is connected or the server is
    // stopping (the buffer goes back to the free list), or when the packet was dropped because
    // the client does not read. Any thread may call it.
    bool send_packet(PacketBuffer* buffer, uint16_t type);
    // Gives back a buffer from get_send_buff that will not be sent.
    void release_send_buff(PacketBuffer* buffer);

    bool client_connected() const { return client_serial_.load() != 0; }
    // Pool figures for tests: buffers allocated and buffers free (both directions share them).
    size_t send_buffers_allocated() const { return pool_.allocated_count(); }
    size_t send_buffers_free() const { return pool_.free_count(); }
    size_t send_pool_bytes() const { return pool_.total_bytes(); }

private:
    using Client = std::shared_ptr<StreamSocket>;

    void AcceptLoop();
    void ReceiveLoop();
    void DispatchLoop();

    Client CurrentClient();
    // FramedSender::Owner: the served client, and a failed write loses it.
    Link CurrentLink() override { return CurrentClient(); }
    void OnSendFailed(const Link& link) override { LoseClient(link); }
    // Takes `client` out if it is still the served one; true when this call did it.
    bool DropClient(const Client& client);
    // The client is gone by its doing or a failure: drop it and tell the handler once.
    void LoseClient(const Client& client);
    // Takes whatever client is served out without telling the handler.
    void CloseClient();

    // The frames one read completed go to the dispatch queue together: one wake-up for them.
    void HandOverReceived();
    // Waits while the dispatch queue is above half its bound, the client is served and the
    // server runs.
    void WaitForDispatch(const Client& client);

    // FrameSink: received frames are gathered for the dispatch queue.
    PacketBuffer* TakeFrameBuffer(uint32_t frame_length) override;
    bool OnFrame(PacketBuffer* frame) override;
    void ReturnFrameBuffer(PacketBuffer* frame) override;

    client_event_handler* handler_;
    std::atomic<bool> quit_{false};
    int listen_fd_ = -1;  // set before the threads start, closed after they end

    mutable std::mutex client_lock_;
    std::condition_variable client_changed_;  // a client was published, or quit_ set
    Client client_;
    uint64_t next_serial_ = 0;                // under client_lock_
    std::atomic<uint64_t> client_serial_{0};  // the served client's serial, 0 when none

    ThreadHandle accept_thread_;
    ThreadHandle receive_thread_;
    ThreadHandle dispatch_thread_;

    PacketQueue dispatch_queue_;
    std::atomic<bool> receive_waiting_{false};  // the receive thread waits for room
    AutoResetEvent dispatch_room_;              // set by dispatch when it made room
    // One free list for both directions: the buffer of a frame just handled serves the next
    // answer, so a relayed stream holds no more buffers than it has packets in flight.
    PacketPool pool_;
    FramedSender sender_;

    FrameCutter cutter_;                   // the receive thread's alone
    std::vector<PacketBuffer*> received_;  // cut by the current read (the receive thread's)
};
