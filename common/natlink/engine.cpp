// natlink's reading of the socket and its internal thread. One thread at a time holds the
// reader role (reader_busy_): an application thread waiting in natlink_recvfrom2 when there is
// one (a thread hop less), otherwise the internal thread; the reader also keeps the timers it
// arms. The internal thread ("natlink") runs EngineLoop from natlink_start to natlink_cleanup.
//
// Threads: the reader holds Instance::lock_ except around poll() and recvmmsg(), while it reads
// into rx_*, which belong to the reader role; while it polls, reader_polling_ says so and a
// thread that needs it awake writes the event descriptor (Kick). fd_ and wake_fd_ stay open
// until Cleanup has seen the reader out. EngineLoop holds lock_ except while it waits on
// cv_engine_ or reads as the reader.
#include "common/natlink/instance.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cstring>

namespace natlink_impl {

void Instance::Kick() {
    uint64_t one = 1;
    ssize_t r = ::write(wake_fd_, &one, sizeof one);
    (void)r;
}

// Takes what is queued on the socket, up to a batch, in one call.
int Instance::Drain() {
    mmsghdr messages[kRecvBatch];
    iovec vectors[kRecvBatch];
    for (int i = 0; i < kRecvBatch; ++i) {
        vectors[i] = {rx_[i], kRecvBufferSize};
        messages[i] = {};
        messages[i].msg_hdr.msg_name = &rx_from_[i];
        messages[i].msg_hdr.msg_namelen = sizeof rx_from_[i];
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    int n;
    do {
        n = ::recvmmsg(fd_, messages, kRecvBatch, MSG_DONTWAIT, nullptr);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return 0;  // nothing; a pending socket error is consumed by this call
    int count = 0;
    for (int i = 0; i < n; ++i) {
        const msghdr& h = messages[i].msg_hdr;
        if ((h.msg_flags & MSG_TRUNC) || messages[i].msg_len > kMaxDatagram ||
            h.msg_namelen < sizeof(sockaddr_in) || rx_from_[i].sin_family != AF_INET)
            continue;
        if (count != i) {
            std::memcpy(rx_[count], rx_[i], messages[i].msg_len);
            rx_from_[count] = rx_from_[i];
        }
        rx_size_[count] = messages[i].msg_len;
        ++count;
    }
    return count;
}

// Waits up to wait_us (without limit when negative) for datagrams or a kick.
int Instance::ReadBatch(int64_t wait_us) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    int r = ::poll(fds, 2, wait_us < 0 ? -1 : static_cast<int>((wait_us + 999) / 1000));
    if (r <= 0) return 0;
    if (fds[1].revents & POLLIN) {
        uint64_t value;
        ssize_t n = ::read(wake_fd_, &value, sizeof value);
        (void)n;
    }
    return (fds[0].revents & (POLLIN | POLLERR)) ? Drain() : 0;
}

void Instance::ReaderRound(std::unique_lock<std::mutex>& lk, bool engine) {
    reader_busy_ = true;
    engine_reading_ = engine;
    int64_t now = NowUs();
    if (now >= next_deadline_) RunTimers(now);
    Settle();
    // Any reader keeps the timers it arms while handling datagrams (waking the engine for each
    // would cost a thread switch per delayed acknowledgement); timers armed by other threads
    // while an application thread waits here go to the engine, waiting on its condition.
    int64_t wait = std::clamp<int64_t>(next_deadline_ - now, 0, PollCap());
    reader_wake_at_ = engine ? now + wait : 0;
    reader_polling_ = true;
    lk.unlock();
    int count = ReadBatch(wait);
    lk.lock();
    reader_polling_ = false;
    reader_wake_at_ = 0;  // awake: timers armed from here on are seen by the next wait
    if (!shutdown_) {
        now = NowUs();
        in_batch_ = true;
        for (int i = 0; i < count; ++i) OnDatagram(rx_from_[i], rx_[i], rx_size_[i], now);
        in_batch_ = false;
        SendDueAcks();
        if (now >= next_deadline_) RunTimers(now);
        Settle();
    }
    reader_busy_ = false;
    engine_reading_ = false;
    kicked_ = false;
    cv_recv_.notify_all();
}

void Instance::EngineLoop() {
    pthread_setname_np(pthread_self(), "natlink");
    std::unique_lock<std::mutex> lk(lock_);
    while (!shutdown_) {
        // An application thread waiting in natlink_recvfrom2 reads the socket itself (one
        // thread hop less); the engine reads only while nobody else does.
        if (recv_waiters_ == 0 && !reader_busy_) {
            ReaderRound(lk, true);
            continue;
        }
        int64_t now = NowUs();
        if (now >= next_deadline_) RunTimers(now);
        Settle();
        int64_t wait = std::clamp<int64_t>(next_deadline_ - now, 0, PollCap());
        engine_wake_at_ = now + wait;
        engine_waiting_ = true;
        cv_engine_.wait_for(lk, std::chrono::microseconds(wait));
        engine_waiting_ = false;
    }
}

}  // namespace natlink_impl
