// framelink: the framed TCP client. One tcpclient object is one client connection; every packet
// carries a PacketHeader; received packets go to a server_event_handler on the library's thread.
//
// Threads: each object runs a receive thread (the library thread: it cuts the stream and makes
// every callback, one at a time, in arrival order) and a send thread (the FramedSender's: it
// writes queued packets, gathering several into one system call). send_packet only queues, so it
// never blocks on the network and may be called from a callback; packets of one calling thread
// leave in the order they were sent.
//
// Choices the callers rely on:
// - on_closed means the peer closed the connection or it failed (a read or write error, or a
//   header announcing a body above kMaxPacketBody). It is called once per lost connection.
// - close_socket is a local close: no on_closed follows it. Called from any thread but the
//   library thread, it also waits for a callback in progress to return, so after it returns no
//   callback for the old connection can come. (Do not call it while holding something that a
//   callback waits for.)
// - changeip while connected first drops the old connection as close_socket does, then connects.
//   The connect gives up after kConnectTimeoutMs; a refused port fails at once. A connect that
//   fails is only reported by changeip's false, never by on_closed.
// - Packets queued for a connection are never sent on a later one; packets queued when the
//   connection drops are discarded.
// - The send queue is bounded (framedsender.h): when the peer stops reading, packets of the
//   droppable type go first, and past the bound the connection is shut down, which the receive
//   thread reports as on_closed.
// - After close returns (when not called from a callback) no callback runs any more.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "common/framecutter.h"
#include "common/framedsender.h"
#include "common/packetbuf.h"
#include "common/streamsock.h"
#include "common/sysutil.h"

class server_event_handler {
public:
    // One received packet; `body` is valid only during the call.
    virtual int on_packet(uint16_t type, const uint8_t* body, uint32_t len) = 0;
    // The connection was closed by the peer or failed.
    virtual int on_closed() = 0;

protected:
    ~server_event_handler() = default;
};

class tcpclient : private FrameSink, private FramedSender::Owner {
public:
    static constexpr int kConnectTimeoutMs = 10000;
    // changeip flag bit: a link across the network; TCP keep-alive finds a silently dead peer.
    static constexpr uint32_t kFlagRemote = 1;

    tcpclient();
    ~tcpclient();
    tcpclient(const tcpclient&) = delete;
    tcpclient& operator=(const tcpclient&) = delete;

    // Before init; every callback goes to this handler.
    void set_handler(server_event_handler* handler);
    // Starts the library's threads; true when the client can run.
    bool init();
    // Connects to the IPv4 address (network order) and port; returns once connected (true) or
    // failed (false). Drops a standing connection first. `flag`: kFlagRemote or 0.
    bool changeip(uint32_t ip_network_order, uint16_t port, uint32_t flag);
    bool connected() const;
    // Packets of this type may be dropped unsent when the peer reads too slowly. Before init.
    void set_droppable_type(uint16_t type) { sender_.SetDroppableType(type); }
    size_t send_pool_bytes() const { return send_pool_.total_bytes(); }
    // A packet with a zero-filled body of `size` bytes; `*body` receives its address.
    // nullptr when the size exceeds kMaxPacketBody or memory runs out.
    PacketBuffer* get_send_buff(uint32_t size, uint8_t** body = nullptr);
    // Frames the body (type, the size given to get_send_buff) and queues it; the library owns
    // the buffer from here. False when not connected or when the peer does not read (the packet
    // is dropped).
    bool send_packet(PacketBuffer* buffer, uint16_t type);
    // Gives back a buffer from get_send_buff that will not be sent.
    void release_send_buff(PacketBuffer* buffer);
    // Drops the current connection; the object stays usable.
    void close_socket();
    // Final shutdown: drops the connection and ends the threads.
    bool close();

private:
    using Link = std::shared_ptr<StreamSocket>;

    void ReceiveLoop();
    // FramedSender::Owner: a failed write breaks the connection; the receive thread then sees
    // it end and reports it.
    Link CurrentLink() override;
    void OnSendFailed(const Link& link) override { link->Shutdown(); }
    // Takes `link` out if it is still current; true when this call did it.
    bool DropLink(const Link& link);
    bool OnLibraryThread() const;

    // FrameSink: frames are delivered on the receive thread as they are cut.
    PacketBuffer* TakeFrameBuffer(uint32_t frame_length) override;
    bool OnFrame(PacketBuffer* frame) override;
    void ReturnFrameBuffer(PacketBuffer* frame) override;
    Staged OnStagedFrame(const uint8_t* frame, uint32_t length) override;
    // Hands one frame to the handler; false when the callback dropped or replaced the link.
    bool Deliver(const uint8_t* frame, uint32_t length);

    server_event_handler* handler_ = nullptr;
    std::atomic<bool> quit_{false};
    std::atomic<bool> started_{false};

    mutable std::mutex link_lock_;
    std::condition_variable link_changed_;
    Link link_;                 // the current connection
    Link serving_;              // the connection the receive thread serves (under link_lock_)
    uint64_t next_serial_ = 0;  // under link_lock_
    std::atomic<uint64_t> link_serial_{0};  // the current connection's serial, 0 when none
    std::atomic<std::thread::id> library_thread_{};
    uint64_t cut_serial_ = 0;  // the connection the cutter's bytes came from (receive thread)

    ThreadHandle receive_thread_;

    PacketPool send_pool_;
    PacketPool receive_pool_;
    FramedSender sender_;
    FrameCutter cutter_;  // the receive thread's alone
};
