// The outgoing side of one framed TCP link, shared by the framed client (framelink) and the relay
// service's local server: it frames packets with the PacketHeader, queues them with a bound, and
// writes them from a send thread of its own, gathering several into one system call.
//
// Threads:
// - Send, TakeBuffer and Release may be called from any thread, several at once; packets of one
//   calling thread leave in the order sent. Send only queues: it never waits on the network.
// - One send thread (Start) writes the queue to the owner's current connection; it alone touches
//   the socket for writing and waits at most kSendWaitSeconds at a time for room in it.
// - The owner answers CurrentLink from the send thread and from any sender (its lock); the send
//   thread reports a failed write through OnSendFailed.
// - The owner's quit flag ends the send thread: the owner sets it, then calls Join.
// - Locks: the queue's, then the pool's, never the other way round; no lock is held while the
//   owner is called.
//
// The bound: the queue holds at most `queue_limit` bytes of buffer memory. When the reader stops,
// packets of the droppable type give way first (refused past half the bound, dropped from the
// queue oldest first past the bound); a packet that still does not fit is refused and the
// connection it was meant for is shut down, so that the owner's receive side sees it end and
// reports a lost connection as for any other.
//
// Connections: every packet carries the serial of the connection current when it was sent
// (StreamSocket::serial, 0 for none). Packets queued for one connection never reach a later one;
// while there is none, whatever is queued goes back to the pool.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/packetbuf.h"
#include "common/streamsock.h"
#include "common/sysutil.h"

// Buffer memory one link's send queue may hold.
inline constexpr size_t kMaxSendQueueBytes = size_t{32} << 20;
// A queue below this is keeping up; the pool's use then counts towards its steady-state mark.
inline constexpr size_t kSteadyQueueBytes = size_t{1} << 20;
// The most the send thread takes off its queue at once (at least one buffer).
inline constexpr size_t kSendBatchBytes = size_t{1} << 20;
// The send thread's longest wait on its socket before it looks again.
inline constexpr int kSendWaitSeconds = 2;

class FramedSender {
public:
    using Link = std::shared_ptr<StreamSocket>;

    class Owner {
    public:
        using Link = FramedSender::Link;
        // The connection now served, or none. Called by the send thread and by senders.
        virtual Link CurrentLink() = 0;
        // A write to `link` failed (the peer is gone or the socket broke); on the send thread,
        // not while stopping.
        virtual void OnSendFailed(const Link& link) = 0;

    protected:
        ~Owner() = default;
    };

    struct Options {
        const char* thread_name = "send";  // at most 15 characters
        const char* log_name = "link";     // how diagnostics name the link
        // While no connection is served the send thread waits for a Wake at most this long
        // before it looks again; 0 waits without limit.
        unsigned idle_wait_ms = 0;
        size_t queue_limit = kMaxSendQueueBytes;
    };

    // `pool` and `quit` belong to the owner and outlive the sender.
    FramedSender(Owner& owner, PacketPool& pool, const std::atomic<bool>& quit, Options options);
    ~FramedSender();
    FramedSender(const FramedSender&) = delete;
    FramedSender& operator=(const FramedSender&) = delete;

    // Packets of this type may be dropped unsent when the reader is slow. Before Start.
    void SetDroppableType(uint16_t type) { droppable_type_ = type; }

    // A buffer with a zero-filled body of `body_size` bytes; `*body` receives its address.
    // nullptr when the size exceeds kMaxPacketBody or memory runs out.
    PacketBuffer* TakeBuffer(uint32_t body_size, uint8_t** body);
    // Gives back a buffer from TakeBuffer that will not be sent.
    void Release(PacketBuffer* buffer);
    // Frames the body (type, the size given to TakeBuffer) and queues it for connection
    // `serial`; the sender owns the buffer from here. False when `serial` is 0, the owner is
    // stopping, the packet was droppable and the queue too full for it, or the queue is at its
    // bound (the connection is then shut down).
    bool Send(PacketBuffer* buffer, uint16_t type, uint64_t serial);

    // Starts the send thread; false when it runs already or cannot be started.
    bool Start();
    bool running() const { return thread_ != nullptr; }
    // Wakes the send thread: the connection went away or the owner is stopping.
    void Wake() { queue_.Signal(); }
    // After the owner set its quit flag: wakes the send thread and waits for it to end.
    void Join();
    // Moves whatever is still queued back to the pool (after Join).
    void Drain() { queue_.DrainTo(pool_); }

    size_t queued_bytes() const { return queue_.bytes(); }

private:
    void Loop();

    Owner& owner_;
    PacketPool& pool_;
    const std::atomic<bool>& quit_;
    const Options options_;
    int32_t droppable_type_ = -1;
    PacketQueue queue_;
    ThreadHandle thread_;
};

// Sends the unsent rest (from `offset` to `length`) of each framed buffer, in order, gathered
// into as few calls as possible; offsets advance as bytes leave, so a write that takes part of a
// frame goes on from there. Waits at most `wait_seconds` at a time for room in the socket and
// retries until `quit` is set. Never raises SIGPIPE. False on a failed wait or send (the link is
// broken) or on quit.
bool SendFrames(int fd, PacketBuffer* const* buffers, size_t count, int wait_seconds,
                const std::atomic<bool>& quit);
