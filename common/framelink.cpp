#include "common/framelink.h"

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/debuglog.h"
#include "proto/packetheader.h"

using proto::PacketHeader;

tcpclient::tcpclient()
    : sender_(*this, send_pool_, quit_,
              {.thread_name = "link-send", .log_name = "framelink", .idle_wait_ms = 0}),
      cutter_(this) {}

tcpclient::~tcpclient() {
    close();
    // close() on the library thread could not wait for it; nothing of it remains in use now.
    if (receive_thread_ && receive_thread_->joinable()) {
        if (receive_thread_->get_id() == std::this_thread::get_id())
            receive_thread_->detach();
        else
            receive_thread_->join();
    }
}

void tcpclient::set_handler(server_event_handler* handler) {
    handler_ = handler;
}

bool tcpclient::init() {
    if (started_) return true;
    // Closed from a callback, and its threads not yet ended.
    if (receive_thread_ || sender_.running()) return false;
    quit_ = false;
    receive_thread_ = SpawnThread([this] { ReceiveLoop(); });
    const bool sending = sender_.Start();
    started_ = true;
    if (receive_thread_ && sending) return true;
    close();
    return false;
}

bool tcpclient::OnLibraryThread() const {
    return library_thread_.load() == std::this_thread::get_id();
}

tcpclient::Link tcpclient::CurrentLink() {
    std::lock_guard<std::mutex> guard(link_lock_);
    return link_;
}

bool tcpclient::DropLink(const Link& link) {
    {
        std::lock_guard<std::mutex> guard(link_lock_);
        if (!link || link_ != link) return false;
        link_.reset();
        link_serial_ = 0;
    }
    link->Shutdown();
    sender_.Wake();  // the send thread drops what was queued for it
    return true;
}

bool tcpclient::changeip(uint32_t ip_network_order, uint16_t port, uint32_t flag) {
    if (!started_ || quit_) return false;
    close_socket();
    int fd = ConnectTcp(ip_network_order, port, kConnectTimeoutMs, &quit_);
    if (fd < 0) return false;
    SetNoDelay(fd);
    if (flag & kFlagRemote) SetKeepAlive(fd);
    Link old;
    {
        std::lock_guard<std::mutex> guard(link_lock_);
        if (quit_) {
            ::close(fd);
            return false;
        }
        old = std::move(link_);
        link_ = std::make_shared<StreamSocket>(fd, ++next_serial_);
        link_serial_ = next_serial_;
    }
    link_changed_.notify_all();
    if (old) old->Shutdown();  // another changeip got there first; keep the newest
    return true;
}

bool tcpclient::connected() const {
    return link_serial_.load() != 0;
}

PacketBuffer* tcpclient::get_send_buff(uint32_t size, uint8_t** body) {
    return sender_.TakeBuffer(size, body);
}

// A peer that stopped reading loses the connection here; the receive thread reports it.
bool tcpclient::send_packet(PacketBuffer* buffer, uint16_t type) {
    return sender_.Send(buffer, type, link_serial_.load());
}

void tcpclient::release_send_buff(PacketBuffer* buffer) {
    sender_.Release(buffer);
}

void tcpclient::close_socket() {
    Link old;
    {
        std::lock_guard<std::mutex> guard(link_lock_);
        old = std::move(link_);
        link_serial_ = 0;
    }
    if (old) {
        old->Shutdown();
        sender_.Wake();
    }
    if (OnLibraryThread()) return;
    // Until the receive thread lets go of every connection that is no longer current, a
    // callback for it may still be running or coming.
    std::unique_lock<std::mutex> lock(link_lock_);
    link_changed_.wait(lock, [this] { return !serving_ || serving_ == link_; });
}

bool tcpclient::close() {
    if (!started_.exchange(false)) return true;
    {
        std::lock_guard<std::mutex> guard(link_lock_);
        quit_ = true;
    }
    link_changed_.notify_all();
    close_socket();
    sender_.Wake();
    if (!OnLibraryThread()) JoinThread(receive_thread_);
    sender_.Join();
    sender_.Drain();
    return true;
}

void tcpclient::ReceiveLoop() {
    pthread_setname_np(pthread_self(), "link-receive");
    library_thread_.store(std::this_thread::get_id());
    for (;;) {
        Link link;
        {
            std::unique_lock<std::mutex> lock(link_lock_);
            if (serving_ != link_ || quit_) {
                serving_ = quit_ ? nullptr : link_;
                link_changed_.notify_all();
            }
            if (quit_) break;
            if (!link_) {
                link_changed_.wait(lock, [this] { return quit_ || link_; });
                continue;
            }
            link = serving_;
        }
        if (link->serial() != cut_serial_) {  // a new connection starts with an empty stream
            cutter_.Reset();
            cut_serial_ = link->serial();
        }
        size_t room = 0;
        uint8_t* area = cutter_.ReadArea(&room);
        ssize_t n = ::recv(link->fd(), area, room, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n > 0) {
            if (cutter_.Commit(static_cast<size_t>(n))) continue;
            if (!cutter_.oversized()) continue;  // dropped locally while delivering
            DebugLog("framelink: oversized frame header, closing the connection\n");
        }
        // Closed by the peer, failed, or garbage: unless dropped here first, tell the handler.
        if (DropLink(link) && handler_) handler_->on_closed();
    }
    cutter_.Reset();
    library_thread_.store(std::thread::id());  // a later thread may get the same id
}

PacketBuffer* tcpclient::TakeFrameBuffer(uint32_t frame_length) {
    PacketBuffer* buffer = receive_pool_.Take(frame_length);
    if (!buffer) DebugLog("framelink: no buffer for a %u-byte frame, skipped\n", frame_length);
    return buffer;
}

bool tcpclient::Deliver(const uint8_t* frame, uint32_t length) {
    PacketHeader header;
    PacketHeader::Decode(frame, length, &header);
    if (handler_) handler_->on_packet(header.type, frame + PacketHeader::kSize, header.length);
    // A callback that dropped or replaced the connection ends the delivery of its bytes.
    return !quit_ && link_serial_.load() == cut_serial_;
}

bool tcpclient::OnFrame(PacketBuffer* frame) {
    bool go_on = Deliver(frame->frame(), frame->length);
    receive_pool_.Put(frame);
    return go_on;
}

// Frames that arrived whole are delivered from the staging area without a copy.
FrameSink::Staged tcpclient::OnStagedFrame(const uint8_t* frame, uint32_t length) {
    return Deliver(frame, length) ? Staged::kUsed : Staged::kStop;
}

void tcpclient::ReturnFrameBuffer(PacketBuffer* frame) {
    receive_pool_.Put(frame);
}
