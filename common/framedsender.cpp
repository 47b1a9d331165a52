#include "common/framedsender.h"

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>

#include "platform/debuglog.h"

namespace {

// Buffers the send thread takes off its queue at once, and gathers into one call.
constexpr size_t kSendBatch = 64;

}  // namespace

FramedSender::FramedSender(Owner& owner, PacketPool& pool, const std::atomic<bool>& quit,
                           Options options)
    : owner_(owner), pool_(pool), quit_(quit), options_(options) {}

FramedSender::~FramedSender() {
    Join();
    Drain();
}

PacketBuffer* FramedSender::TakeBuffer(uint32_t body_size, uint8_t** body) {
    PacketBuffer* buffer = pool_.TakeForBody(body_size, body);
    if (!buffer) DebugLog("%s: no send buffer for %u bytes\n", options_.log_name, body_size);
    return buffer;
}

void FramedSender::Release(PacketBuffer* buffer) {
    pool_.Put(buffer);
}

bool FramedSender::Send(PacketBuffer* buffer, uint16_t type, uint64_t serial) {
    if (!buffer) return false;
    PacketPool::Frame(buffer, type, serial);
    if (serial == 0 || quit_) {
        pool_.Put(buffer);
        return false;
    }
    buffer->droppable = droppable_type_ == type;
    switch (queue_.PushBounded(buffer, options_.queue_limit, pool_)) {
        case PacketQueue::Admit::kQueued:
            return true;
        case PacketQueue::Admit::kDropped:
            return false;
        case PacketQueue::Admit::kFull:
            break;
    }
    // The reader has stopped: its connection ends, and with it the backlog. A packet meant for
    // an earlier connection leaves the current one alone.
    pool_.Put(buffer);
    Link link = owner_.CurrentLink();
    if (link && link->serial() == serial) {
        DebugLog("%s: the peer does not read; closing the connection\n", options_.log_name);
        link->Shutdown();
    }
    return false;
}

bool FramedSender::Start() {
    if (thread_) return false;
    thread_ = SpawnThread([this] { Loop(); });
    return thread_ != nullptr;
}

void FramedSender::Join() {
    if (!thread_) return;
    queue_.Signal();
    JoinThread(thread_);
}

void FramedSender::Loop() {
    pthread_setname_np(pthread_self(), options_.thread_name);
    PacketBuffer* batch[kSendBatch];
    while (!quit_) {
        size_t n = queue_.PopMany(batch, kSendBatch, kSendBatchBytes);
        // Looked up after the pop: every packet taken was meant for this connection or an
        // earlier one, never for a later one.
        Link link = owner_.CurrentLink();
        if (!link) {
            // Whatever was queued for a connection that is gone is dropped, a batch at a time:
            // a packet queued after the look-up may be meant for a connection that just came.
            pool_.PutMany(batch, n);
            if (n > 0) continue;
            pool_.TrimToSteady();
            if (options_.idle_wait_ms != 0)
                queue_.WaitFor(options_.idle_wait_ms);
            else
                queue_.Wait();
            continue;
        }
        if (n == 0) {
            // Drained: memory that a backlog took goes back.
            pool_.TrimToSteady();
            queue_.Wait();
            continue;
        }
        if (queue_.bytes() < kSteadyQueueBytes) pool_.NoteSteadyUse();
        // Packets queued for an earlier connection never reach this one.
        size_t live = 0;
        for (size_t i = 0; i < n; ++i) {
            if (batch[i]->tag == link->serial())
                batch[live++] = batch[i];
            else
                pool_.Put(batch[i]);
        }
        if (live > 0 && !SendFrames(link->fd(), batch, live, kSendWaitSeconds, quit_) && !quit_)
            owner_.OnSendFailed(link);
        pool_.PutMany(batch, live);
    }
}

bool SendFrames(int fd, PacketBuffer* const* buffers, size_t count, int wait_seconds,
                const std::atomic<bool>& quit) {
    constexpr size_t kMaxGather = 64;
    iovec parts[kMaxGather];
    size_t first = 0;
    while (first < count) {
        while (first < count && buffers[first]->offset >= buffers[first]->length) ++first;
        if (first == count) break;
        if (quit.load(std::memory_order_relaxed)) return false;
        size_t n = 0;
        for (size_t i = first; i < count && n < kMaxGather; ++i) {
            PacketBuffer* b = buffers[i];
            parts[n].iov_base = b->frame() + b->offset;
            parts[n].iov_len = b->length - b->offset;
            ++n;
        }
        msghdr msg{};
        msg.msg_iov = parts;
        msg.msg_iovlen = n;
        ssize_t sent = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
            pollfd p{fd, POLLOUT, 0};
            int w = ::poll(&p, 1, wait_seconds * 1000);
            if (w < 0 && errno != EINTR) return false;
            if (w > 0 && (p.revents & (POLLERR | POLLNVAL))) return false;
            continue;  // a time-out just tries again
        }
        size_t left = static_cast<size_t>(sent);
        for (size_t i = first; left > 0 && i < count; ++i) {
            PacketBuffer* b = buffers[i];
            size_t step = std::min<size_t>(left, b->length - b->offset);
            b->offset += static_cast<uint32_t>(step);
            left -= step;
        }
    }
    return true;
}
