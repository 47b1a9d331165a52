// PeerHeader-framed messages over natlink: the UDP link to the room server's UDP endpoint and
// to the other members' relay services.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "common/intrusivequeue.h"
#include "common/itempool.h"
#include "common/sysutil.h"
#include "platform/sync.h"
#include "common/peerlink/natlinkapi.h"
#include "proto/peerheader.h"
#include "common/peerlink/peerstream.h"

class peer_event_handler {
public:
    virtual ~peer_event_handler() = default;
    // A whole message (header and body, `len` bytes), valid only during the call.
    virtual bool on_peer_packet(const sockaddr_in& source, const uint8_t* msg_with_header,
                                uint32_t len) = 0;
    // The connection with `source` ended; its partial messages are gone.
    virtual bool on_peer_closed(const sockaddr_in& source) = 0;
};

class PeerTransport {
public:
    struct SendBuffer;

    static constexpr size_t kMaxDatagram = natlink_wire::kMaxDatagram;
    static constexpr uint32_t kMaxBody = PeerStream::kMaxMessage - proto::kPeerHeaderSize;
    static constexpr int kSegmentData = natlink_wire::kDefaultSegment;
    // A destination whose connection takes nothing is set aside while the others' messages go
    // on, and tried again as soon as natlink reports room on a connection, and every
    // kSendPauseUs besides; after this many timed tries in a row without progress its messages
    // are given up and its connection closed.
    static constexpr int kMaxSendFailures = 300;
    static constexpr uint32_t kSendPauseUs = 10'000;
    // The connection table starts at init's capacity and doubles up to this when full.
    static constexpr int kMaxTable = 4096;
    // Datagrams handed to the dispatch thread and not yet back; beyond it the receive thread
    // waits, so natlink's window closes instead of memory growing.
    static constexpr size_t kMaxDatagramsOut = 4096;
    static constexpr size_t kMaxQueuedBytes = 32u << 20;
    // What one set-aside destination may hold of the queue's bytes, so the others always keep
    // half; later whole messages to it are dropped.
    static constexpr size_t kMaxParkedBytes = kMaxQueuedBytes / 2;
    // Messages handed to natlink in one call at most.
    static constexpr size_t kSendSlice = 128;

    // `api` defaults to the natlink library; the handler must outlive the transport.
    explicit PeerTransport(peer_event_handler* handler, NatlinkApi* api = nullptr);
    ~PeerTransport();
    PeerTransport(const PeerTransport&) = delete;
    PeerTransport& operator=(const PeerTransport&) = delete;

    // `address` in network order, `port` in host order; false when natlink cannot bind.
    bool init(uint32_t address, uint16_t port, int capacity);
    void set_keepalive(int time, int count);
    void set_retries(int count);
    bool start();
    void stop();

    // A buffer with room for `body_size` body bytes (not cleared); nullptr when the size is
    // over kMaxBody or memory is short. Hand it to send_packet or free_send_buff.
    SendBuffer* get_send_buff(uint32_t body_size, uint8_t** body);
    void free_send_buff(SendBuffer* buffer);
    // Queues the message for the send thread; the transport owns the buffer from here on.
    // False only when it was dropped because kMaxQueuedBytes are already waiting.
    bool send_packet(uint32_t address, uint16_t port, SendBuffer* buffer, uint16_t type);
    // While held (by any thread), the send thread leaves the queue alone; the last release
    // wakes it, so messages queued together go to natlink together. Holds are brief.
    void hold_sends();
    void release_sends();
    bool open_nat(uint32_t address, uint16_t port);
    bool close_conn(uint32_t address, uint16_t port);

    // For tests and diagnostics.
    uint16_t local_port();
    bool set_fault_injection(int drop, int duplicate, int reorder, uint32_t seed);
    size_t free_send_buffers();
    size_t queued_sends();

private:
    struct PeerDatagram {
        PeerDatagram* next;
        uint32_t address;  // network order
        uint16_t port;     // host order
        natlink_user_slot* slot;
        uint32_t length;  // 0: the connection ended
        uint8_t data[kMaxDatagram];
    };
    struct StreamRecord {
        StreamRecord* prev;
        StreamRecord* next;
        PeerStream stream;
    };
    class Sink;

    void ReceiveLoop();
    void DispatchLoop();
    void SendLoop();
    void Handle(PeerDatagram* d);
    enum class Outcome { kDone, kGone, kBlocked };
    // A destination whose connection takes nothing now, with its messages in order.
    struct Stall {
        uint32_t address;
        uint16_t port;
        int failures;
        size_t bytes;
        IntrusiveQueue<SendBuffer> messages;
    };
    Outcome Push(SendBuffer* b, bool* moved, bool grown = false);
    void SendAll(IntrusiveQueue<SendBuffer>& list);
    // Appends to the destination's set-aside messages when it has them (or drops the message
    // beyond its share); false when the destination is not set aside.
    bool Park(SendBuffer* b);
    void Deliver(SendBuffer* b, bool grown);
    // `timed`: the periodic try, which counts failures; a try on news of room does not.
    void RetryStalls(bool timed);
    // natlink's room callback: the send thread tries the set-aside destinations again.
    static void OnRoom(void* context);
    void Finish(SendBuffer* b);
    void FinishAll(const std::vector<SendBuffer*>& buffers);
    bool GrowTable();
    PeerDatagram* TakeDatagram();
    void GiveBack(PeerDatagram* d);
    StreamRecord* NewStream();
    void ReleaseStream(StreamRecord* record);
    void Recycle(SendBuffer* b);
    int Option(int option, int value);

    peer_event_handler* handler_;
    NatlinkApi* api_;
    int handle_ = 0;
    std::atomic<bool> handle_open_{false};
    int capacity_ = 0;
    std::atomic<bool> quit_{true};
    bool started_ = false;
    ThreadHandle receive_thread_;
    ThreadHandle dispatch_thread_;
    ThreadHandle send_thread_;

    // Receive queue (receive thread to dispatch thread).
    std::mutex receive_lock_;
    IntrusiveQueue<PeerDatagram> receive_queue_;
    AutoResetEvent receive_event_;
    ItemPool datagrams_;
    std::atomic<size_t> datagrams_out_{0};
    std::atomic<bool> pool_waiting_{false};
    AutoResetEvent pool_event_;

    // Send queue and the free list of send buffers.
    std::mutex send_lock_;
    IntrusiveQueue<SendBuffer> send_queue_;
    size_t send_count_ = 0;
    size_t queued_bytes_ = 0;
    int holds_ = 0;
    AutoResetEvent send_event_;
    std::atomic<bool> room_{false};  // natlink reported room since the send thread last looked
    std::mutex free_lock_;
    IntrusiveQueue<SendBuffer> free_list_;

    // Send thread only.
    std::vector<Stall> stalls_;
    std::vector<natlink_message> batch_items_;
    std::vector<SendBuffer*> batch_buffers_;
    std::vector<SendBuffer*> finished_;
    int table_size_ = 0;

    // Dispatch thread only.
    ItemPool streams_;
    StreamRecord* live_streams_ = nullptr;
};
