// The framed links' one sender on socket pairs: its bound and who gives way, the connection a
// packet is meant for, partial writes and a peer that is gone. The links' own tests (framelink,
// local server) cover it as each link uses it.
#include "common/framedsender.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "common/support/framecases.h"

namespace {

using Link = FramedSender::Link;

// One connection: the sender's end as a StreamSocket, the far end a raw descriptor the test reads.
struct Pair {
    explicit Pair(uint64_t serial, int send_buffer = 0) {
        int fds[2];
        EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
        if (send_buffer > 0)
            setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof(send_buffer));
        near = std::make_shared<StreamSocket>(fds[0], serial);
        far = fds[1];
    }
    ~Pair() { CloseFar(); }
    void CloseFar() {
        if (far >= 0) close(far);
        far = -1;
    }
    // Nothing to read now, and the stream has not ended.
    bool Quiet() const {
        uint8_t b;
        return recv(far, &b, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN;
    }

    Link near;
    int far = -1;
};

class Owner : public FramedSender::Owner {
public:
    Link CurrentLink() override {
        std::lock_guard<std::mutex> guard(lock_);
        return link_;
    }
    void OnSendFailed(const Link& link) override {
        {
            std::lock_guard<std::mutex> guard(lock_);
            failed_.push_back(link->serial());
        }
        changed_.notify_all();
    }
    void Serve(Link link) {
        std::lock_guard<std::mutex> guard(lock_);
        link_ = std::move(link);
    }
    // The serials of the failed writes once `n` have come (bounded wait).
    std::vector<uint64_t> WaitFailed(size_t n) {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait_for(guard, std::chrono::milliseconds(kRawWaitMs),
                          [&] { return failed_.size() >= n; });
        return failed_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    Link link_;
    std::vector<uint64_t> failed_;
};

constexpr uint16_t kVideo = 10, kChat = 2;
constexpr uint32_t kBody = 1000;

// A sender whose thread starts only when the test says, so what the queue holds is the test's to
// set up; its bound is eight packets of kBody bytes.
class SenderTest : public ::testing::Test {
protected:
    SenderTest() { sender.SetDroppableType(kVideo); }
    ~SenderTest() override {
        quit = true;
        sender.Join();
    }
    static size_t Footprint() {
        PacketPool pool;
        PacketBuffer* b = pool.TakeForBody(kBody, nullptr);
        size_t fp = PacketPool::Footprint(b);
        pool.Put(b);
        return fp;
    }
    // A packet whose body starts with its number, so each one shows where it went.
    bool Send(uint16_t type, uint8_t number, uint64_t serial) {
        uint8_t* body = nullptr;
        PacketBuffer* b = sender.TakeBuffer(kBody, &body);
        if (!b) return false;
        body[0] = number;
        return sender.Send(b, type, serial);
    }
    // The type and number of the next packet on `fd`.
    static std::pair<uint16_t, uint8_t> Next(int fd) {
        TestFrame f;
        if (!ReadFrame(fd, &f) || f.body.size() != kBody) return {0, 0};
        return {f.type, f.body[0]};
    }

    PacketPool pool;
    std::atomic<bool> quit{false};
    Owner owner;
    FramedSender sender{owner, pool, quit,
                        {.thread_name = "test-send", .log_name = "test", .idle_wait_ms = 0,
                         .queue_limit = 8 * Footprint()}};
};

TEST_F(SenderTest, DroppablePacketsGiveWayOldestFirstAndTheRestKeepTheirOrder) {
    Pair link(1);
    owner.Serve(link.near);
    // Video is taken up to half the bound, then refused.
    for (uint8_t i = 0; i < 4; ++i) EXPECT_TRUE(Send(kVideo, i, 1)) << int(i);
    EXPECT_FALSE(Send(kVideo, 4, 1));
    // The rest fill the bound, then push the oldest video out, one packet each.
    for (uint8_t i = 0; i < 6; ++i) EXPECT_TRUE(Send(kChat, i, 1)) << int(i);
    EXPECT_FALSE(Send(kVideo, 5, 1));
    EXPECT_EQ(8 * Footprint(), sender.queued_bytes());

    ASSERT_TRUE(sender.Start());
    const std::vector<std::pair<uint16_t, uint8_t>> expected = {
        {kVideo, 2}, {kVideo, 3}, {kChat, 0}, {kChat, 1},
        {kChat, 2},  {kChat, 3},  {kChat, 4}, {kChat, 5}};
    for (const auto& want : expected) EXPECT_EQ(want, Next(link.far));
    EXPECT_TRUE(link.Quiet());  // still open: giving way closed nothing
}

TEST_F(SenderTest, AtTheBoundOnlyTheConnectionThePacketWasForIsShut) {
    Pair earlier(1), current(2);
    owner.Serve(current.near);
    for (uint8_t i = 0; i < 8; ++i) ASSERT_TRUE(Send(kChat, i, 2)) << int(i);
    // Full. A packet for a connection that is gone is refused and the current one stays.
    EXPECT_FALSE(Send(kChat, 8, 1));
    EXPECT_TRUE(current.Quiet());
    EXPECT_TRUE(earlier.Quiet());
    // One for the current connection: the reader has stopped, its connection ends.
    EXPECT_FALSE(Send(kChat, 9, 2));
    EXPECT_TRUE(EndsWithoutData(current.far));
    EXPECT_TRUE(earlier.Quiet());
    // Refused packets went back to the pool; only the queued ones are in use.
    EXPECT_EQ(8 * Footprint(), pool.in_use_bytes());
}

TEST_F(SenderTest, PacketsForAnEarlierConnectionNeverReachALaterOne) {
    Pair first(1), second(2);
    owner.Serve(first.near);
    ASSERT_TRUE(Send(kChat, 1, 1));
    ASSERT_TRUE(Send(kChat, 2, 1));
    owner.Serve(second.near);
    ASSERT_TRUE(Send(kChat, 3, 2));
    ASSERT_TRUE(sender.Start());
    EXPECT_EQ(std::make_pair(kChat, uint8_t{3}), Next(second.far));
    EXPECT_TRUE(first.Quiet());
    // Nothing is sent on no connection, and serial 0 is none.
    EXPECT_FALSE(Send(kChat, 4, 0));
    owner.Serve(nullptr);
    EXPECT_FALSE(Send(kChat, 5, 0));
}

// With no connection the send thread gives what is queued back to the pool and then waits; the
// next connection gets only what was sent for it.
TEST_F(SenderTest, WhileThereIsNoConnectionTheQueueGoesBackToThePool) {
    Pair gone(1), next(2);
    owner.Serve(gone.near);
    for (uint8_t i = 0; i < 5; ++i) ASSERT_TRUE(Send(kChat, i, 1)) << int(i);
    owner.Serve(nullptr);
    ASSERT_TRUE(sender.Start());
    sender.Wake();
    for (int i = 0; i < 20000 && pool.in_use_bytes() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(0u, pool.in_use_bytes());
    EXPECT_EQ(0u, sender.queued_bytes());

    owner.Serve(next.near);
    ASSERT_TRUE(Send(kChat, 9, 2));
    EXPECT_EQ(std::make_pair(kChat, uint8_t{9}), Next(next.far));
    EXPECT_TRUE(next.Quiet());
    EXPECT_TRUE(gone.Quiet());
}

TEST_F(SenderTest, AWriteToAPeerThatIsGoneIsReportedWithoutSigpipe) {
    Pair link(7);
    owner.Serve(link.near);
    ASSERT_TRUE(sender.Start());
    link.CloseFar();
    ASSERT_TRUE(Send(kChat, 1, 7));  // queued: the sender learns of it when it writes
    EXPECT_EQ(std::vector<uint64_t>{7}, owner.WaitFailed(1));
    // The failed packet is back in the pool.
    for (int i = 0; i < 20000 && pool.in_use_bytes() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(0u, pool.in_use_bytes());
}

// SendFrames through a small socket buffer read in small pieces: writes end inside frames and
// the batch is longer than one gather, yet the stream arrives whole, every offset is at its end
// and nothing is left to send once the reader has it all.
TEST(SendFrames, PartialWritesGoOnWhereTheyStopped) {
    Pair link(1, 4096);
    PacketPool pool;
    std::vector<TestFrame> frames;
    std::vector<PacketBuffer*> buffers;
    for (size_t i = 0; i < 150; ++i) {
        static constexpr size_t kSizes[] = {0, 1, 1000, 9000, 70000};
        frames.push_back(MakeFrame(uint16_t(i), kSizes[i % 5]));
        uint8_t* body = nullptr;
        PacketBuffer* b = pool.TakeForBody(uint32_t(frames.back().body.size()), &body);
        ASSERT_NE(nullptr, b);
        if (!frames.back().body.empty())
            memcpy(body, frames.back().body.data(), frames.back().body.size());
        PacketPool::Frame(b, frames.back().type, 1);
        buffers.push_back(b);
    }
    std::atomic<bool> quit{false};
    bool sent = false;
    std::thread writer(
        [&] { sent = SendFrames(link.near->fd(), buffers.data(), buffers.size(), 2, quit); });
    const std::vector<uint8_t> stream = EncodeFrames(frames);
    std::vector<uint8_t> got(stream.size());
    for (size_t at = 0; at < got.size();) {
        size_t n = std::min<size_t>(777, got.size() - at);
        if (!ReadExact(link.far, got.data() + at, n)) break;
        at += n;
    }
    // A writer that still has bytes for a reader that has them all fails on the closed end.
    link.CloseFar();
    writer.join();
    EXPECT_TRUE(sent);
    EXPECT_TRUE(got == stream);
    for (PacketBuffer* b : buffers) EXPECT_EQ(b->length, b->offset);
    pool.PutMany(buffers.data(), buffers.size());
}

}  // namespace
