// tcpclient against a plain socket server on a loopback port of its own.
#include "common/framelink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "common/support/framecases.h"
#include "proto/bytes.h"
#include "proto/packetheader.h"
#include "support/links/rawsocket.h"

using proto::kMaxPacketBody;

namespace {

using namespace std::chrono_literals;
constexpr auto kWait = 20s;  // generous: sanitizers and parallel runs are slow
// In network byte order, as sin_addr needs it. changeip gets the address in this form but the port
// in host order.
const uint32_t kLoopback = htonl(INADDR_LOOPBACK);

// A listening socket on a free loopback port, and raw reads and writes on what it accepts.
class RawServer {
public:
    // The port stays 0 in the zeroed address, so the kernel picks a free one at bind and
    // getsockname reads back which. Once listen has run, the kernel completes connections by
    // itself, so a client can connect before Accept is called.
    RawServer() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = kLoopback;
        socklen_t len = sizeof(at);
        EXPECT_EQ(0, bind(fd_, reinterpret_cast<sockaddr*>(&at), len));
        EXPECT_EQ(0, listen(fd_, 8));
        getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &len);
        port_ = ntohs(at.sin_port);
    }
    // Closes only the listening socket. Accepted descriptors belong to the test that asked for
    // them.
    ~RawServer() { close(fd_); }
    uint16_t port() const { return port_; }

    // An accepted connection, or -1 after the wait.
    int Accept() {
        pollfd p{fd_, POLLIN, 0};
        // Waiting in poll first keeps a client that never connects from blocking accept4 for good.
        if (poll(&p, 1, 20000) != 1) return -1;
        int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        int one = 1;
        // Without this, small writes could be held back and merged, and the chunked streams would
        // reach the client in fewer, larger pieces.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        return fd;
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// Records every callback; waits are bounded.
class Recorder : public server_event_handler {
public:
    int on_packet(uint16_t type, const uint8_t* body, uint32_t len) override {
        in_callback = true;
        // The hook runs before the frame is recorded and without the lock held. It may therefore
        // call into the client, and once WaitFrames sees a frame, the hook for it has finished.
        if (on_packet_hook) on_packet_hook(type, body, len);
        {
            std::lock_guard<std::mutex> guard(lock);
            // The body is copied, so the recorder does not rely on the client's memory after the
            // callback.
            frames.push_back({type, {body, body + len}});
        }
        changed.notify_all();
        in_callback = false;
        return 0;
    }
    int on_closed() override {
        {
            std::lock_guard<std::mutex> guard(lock);
            ++closed;
        }
        changed.notify_all();
        return 0;
    }
    // Returns true at n frames or more, so a test that must rule out extra frames waits a little
    // longer and then compares the whole list.
    bool WaitFrames(size_t n) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, kWait, [&] { return frames.size() >= n; });
    }
    bool WaitClosed(int n) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, kWait, [&] { return closed >= n; });
    }
    std::vector<TestFrame> Frames() {
        std::lock_guard<std::mutex> guard(lock);
        return frames;
    }
    int Closed() {
        std::lock_guard<std::mutex> guard(lock);
        return closed;
    }

    // Read without the lock, so a test sets it before it connects, when no packet can arrive yet.
    std::function<void(uint16_t, const uint8_t*, uint32_t)> on_packet_hook;
    std::atomic<bool> in_callback{false};
    std::mutex lock;
    std::condition_variable changed;
    std::vector<TestFrame> frames;
    int closed = 0;
};

// A started client with its recorder; connect() links it to the raw server.
class ClientFixture : public ::testing::Test {
protected:
    void SetUp() override {
        client.set_handler(&recorder);
        ASSERT_TRUE(client.init());
    }
    void TearDown() override { client.close(); }
    int Connect(RawServer& to) {
        // Connecting first and accepting afterwards on the same thread works because the listening
        // socket's backlog takes the connection. When changeip fails, Accept runs into its wait
        // and gives -1.
        EXPECT_TRUE(client.changeip(kLoopback, to.port(), 0));
        return to.Accept();
    }
    bool Send(const TestFrame& f) {
        uint8_t* body = nullptr;
        PacketBuffer* b = client.get_send_buff(static_cast<uint32_t>(f.body.size()), &body);
        // Without a buffer there is nothing to send, as for a body above the cap.
        if (!b) return false;
        if (!f.body.empty()) memcpy(body, f.body.data(), f.body.size());
        return client.send_packet(b, f.type);
    }

    RawServer server;
    Recorder recorder;
    // Declared last and so destroyed first, while the recorder it calls is still there.
    tcpclient client;
};

class FramelinkCases : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FramelinkCases, DeliversEachFrameOnceInOrder) {
    RawServer server;
    Recorder recorder;
    tcpclient client;
    client.set_handler(&recorder);
    ASSERT_TRUE(client.init());
    ASSERT_TRUE(client.changeip(kLoopback, server.port(), 0));
    int fd = server.Accept();
    ASSERT_GE(fd, 0);
    for (const auto& part : SplitStream(GetParam())) {
        WriteAll(fd, part);
        std::this_thread::sleep_for(2ms);  // lets most writes arrive as reads of their own
    }
    ASSERT_TRUE(recorder.WaitFrames(GetParam().frames.size()));
    // WaitFrames is content as soon as enough frames are in; this pause gives a duplicate time to
    // show up before the lists are compared.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(GetParam().frames, recorder.Frames());
    // The client closes before the server's end does, so the check below shows that its own close
    // is not reported through on_closed.
    client.close();
    close(fd);
    EXPECT_EQ(0, recorder.Closed());
}

INSTANTIATE_TEST_SUITE_P(Chunkings, FramelinkCases, ::testing::ValuesIn(FrameCases()),
                         [](const auto& info) { return info.param.name; });

TEST_F(ClientFixture, SendsFramesOfEverySize) {
    int fd = Connect(server);
    ASSERT_GE(fd, 0);
    // The sizes run from a bare header to 70000 bytes, a length that does not fit in 16 bits.
    std::vector<TestFrame> sent = {MakeFrame(1, 0), MakeFrame(2, 1), MakeFrame(3, 1464),
                                   MakeFrame(4, 70000), MakeFrame(5, 8)};
    for (const auto& f : sent) ASSERT_TRUE(Send(f));
    for (const auto& f : sent) {
        TestFrame got;
        ASSERT_TRUE(ReadFrame(fd, &got));
        EXPECT_EQ(f, got);
    }
    EXPECT_EQ(nullptr, client.get_send_buff(kMaxPacketBody + 1));
    close(fd);
}

TEST_F(ClientFixture, FourThreadsKeepTheirOwnOrder) {
    constexpr uint32_t kThreads = 4, kEach = 1000;
    int fd = Connect(server);
    ASSERT_GE(fd, 0);
    std::vector<std::thread> senders;
    std::atomic<int> failed{0};
    for (uint32_t t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            for (uint32_t seq = 0; seq < kEach; ++seq) {
                uint8_t* body;
                // Each thread has its own body size, 8, 108, 208 or 308 bytes, as well as its own
                // type, so frames that got mixed up would fail the checks below.
                PacketBuffer* b = client.get_send_buff(8 + t * 100, &body);
                ByteWriter w(body, 8);
                w.U32(t);
                w.U32(seq);
                if (!client.send_packet(b, static_cast<uint16_t>(100 + t))) ++failed;
            }
        });
    }
    // The sequence number expected next from each thread, starting at 0. Frames of different
    // threads may interleave freely; only the order within one thread is checked.
    std::map<uint32_t, uint32_t> next;
    for (uint32_t i = 0; i < kThreads * kEach; ++i) {
        TestFrame f;
        ASSERT_TRUE(ReadFrame(fd, &f)) << i;
        ByteReader r(f.body.data(), f.body.size());
        uint32_t t = r.U32(), seq = r.U32();
        ASSERT_EQ(100 + t, f.type);
        ASSERT_EQ(8 + t * 100, f.body.size());
        ASSERT_EQ(next[t], seq) << "thread " << t;
        next[t] = seq + 1;
    }
    for (auto& s : senders) s.join();
    EXPECT_EQ(0, failed.load());
    close(fd);
}

TEST_F(ClientFixture, SendBodiesComeZeroFilled) {
    int fd = Connect(server);
    ASSERT_GE(fd, 0);
    uint8_t* body;
    PacketBuffer* dirty = client.get_send_buff(200, &body);
    memset(body, 0xAB, 200);
    ASSERT_TRUE(client.send_packet(dirty, 1));
    TestFrame f;
    // Having read the frame does not mean its buffer is free again: the sending side may still be
    // about to return it. Hence the retries below.
    ASSERT_TRUE(ReadFrame(fd, &f));
    // Take buffers until the dirty one comes back from the free list, then send it unwritten.
    std::vector<PacketBuffer*> held;
    PacketBuffer* again = nullptr;
    for (int i = 0; i < 2000 && !again; ++i) {
        PacketBuffer* b = client.get_send_buff(100);
        if (b == dirty)
            again = b;
        else {
            // Kept rather than released, so that the pool cannot hand out the same wrong buffer on
            // every try.
            held.push_back(b);
            std::this_thread::sleep_for(1ms);
        }
    }
    ASSERT_NE(nullptr, again);
    ASSERT_TRUE(client.send_packet(again, 2));
    ASSERT_TRUE(ReadFrame(fd, &f));
    // The 0xAB bytes of the first use must be gone, so a reused buffer has to be cleared too, not
    // just a new one.
    EXPECT_EQ(TestFrame({2, std::vector<uint8_t>(100, 0)}), f);
    // These were never sent, so they are given back by hand.
    for (PacketBuffer* b : held) client.release_send_buff(b);
    close(fd);
}

TEST_F(ClientFixture, HandlerMaySendFromItsCallback) {
    // Sends from inside the callback, so send_packet must not wait for the callback to finish.
    recorder.on_packet_hook = [this](uint16_t type, const uint8_t* body, uint32_t len) {
        Send({static_cast<uint16_t>(type + 1000), {body, body + len}});
    };
    int fd = Connect(server);
    ASSERT_GE(fd, 0);
    std::vector<TestFrame> frames;
    for (uint16_t i = 0; i < 200; ++i) frames.push_back(MakeFrame(i, i * 37));
    // Writing on a second thread lets this one read the echoes meanwhile. Otherwise both
    // directions could fill up with nobody reading.
    std::thread writer([&] { WriteAll(fd, EncodeFrames(frames)); });
    for (const auto& f : frames) {
        TestFrame echo;
        ASSERT_TRUE(ReadFrame(fd, &echo));
        EXPECT_EQ(f.type + 1000, echo.type);
        EXPECT_EQ(f.body, echo.body);
    }
    writer.join();
    close(fd);
}

TEST_F(ClientFixture, ClosedPortFailsFast) {
    uint16_t port;
    {
        RawServer gone;  // a port that was free a moment ago and has nobody listening now
        port = gone.port();
    }
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.changeip(kLoopback, port, 0));
    // Refused at once, well inside the connect time limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_FALSE(client.connected());
    // With no connection, a packet is refused at once rather than kept for a later one.
    EXPECT_FALSE(Send(MakeFrame(1, 1)));
}

TEST_F(ClientFixture, PeerCloseGivesOneOnClosed) {
    int fd = Connect(server);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(client.connected());
    WriteAll(fd, EncodeFrames({MakeFrame(1, 10)}));
    close(fd);
    ASSERT_TRUE(recorder.WaitClosed(1));
    EXPECT_EQ(1u, recorder.Frames().size());  // what came before the end is delivered first
    EXPECT_FALSE(client.connected());
    EXPECT_FALSE(Send(MakeFrame(2, 2)));
    // Time for a second on_closed, which must not come.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(1, recorder.Closed());
}

TEST_F(ClientFixture, OversizedHeaderClosesTheLink) {
    int fd = Connect(server);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> bytes = EncodeFrames({MakeFrame(7, 3)});
    // This length plus the 8-byte header wraps to 0 in 32 bits, so a check on the sum alone would
    // let it through.
    std::vector<uint8_t> bad = FrameBytes(8, 0xFFFFFFF8u, {});
    bytes.insert(bytes.end(), bad.begin(), bad.end());
    WriteAll(fd, bytes);
    ASSERT_TRUE(recorder.WaitClosed(1));
    EXPECT_TRUE(PeerClosed(fd));
    EXPECT_EQ(std::vector<TestFrame>{MakeFrame(7, 3)}, recorder.Frames());
    EXPECT_FALSE(client.connected());
    close(fd);
}

TEST_F(ClientFixture, CloseSocketThenReconnect) {
    int first = Connect(server);
    ASSERT_GE(first, 0);
    // Drops only the connection. The client stays started, so the next changeip needs no new init.
    client.close_socket();
    EXPECT_FALSE(client.connected());
    EXPECT_TRUE(PeerClosed(first));
    close(first);

    int second = Connect(server);
    ASSERT_GE(second, 0);
    ASSERT_TRUE(Send(MakeFrame(3, 30)));
    TestFrame f;
    ASSERT_TRUE(ReadFrame(second, &f));
    EXPECT_EQ(MakeFrame(3, 30), f);
    WriteAll(second, EncodeFrames({MakeFrame(4, 40)}));
    ASSERT_TRUE(recorder.WaitFrames(1));

    // changeip while connected drops the standing connection first, quietly.
    RawServer other;
    int third = Connect(other);
    ASSERT_GE(third, 0);
    EXPECT_TRUE(PeerClosed(second));
    ASSERT_TRUE(Send(MakeFrame(5, 5)));
    ASSERT_TRUE(ReadFrame(third, &f));
    EXPECT_EQ(MakeFrame(5, 5), f);
    std::this_thread::sleep_for(100ms);
    // Both drops were the client's own doing, so neither counts as a lost link.
    EXPECT_EQ(0, recorder.Closed());
    close(second);
    close(third);
}

TEST_F(ClientFixture, CloseSocketInACallbackEndsDeliveryQuietly) {
    // The hook runs inside the client's delivery, so close_socket has to return without waiting
    // for the current callback.
    recorder.on_packet_hook = [this](uint16_t, const uint8_t*, uint32_t) { client.close_socket(); };
    int fd = Connect(server);
    ASSERT_GE(fd, 0);
    // Three frames in one write: the first callback drops the link, the other two stay unseen.
    WriteAll(fd, EncodeFrames({MakeFrame(1, 1), MakeFrame(2, 2), MakeFrame(3, 3)}));
    // The frame is recorded after the hook returns, so by now the link has been dropped.
    ASSERT_TRUE(recorder.WaitFrames(1));
    EXPECT_TRUE(PeerClosed(fd));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(std::vector<TestFrame>{MakeFrame(1, 1)}, recorder.Frames());
    EXPECT_EQ(0, recorder.Closed());
    EXPECT_FALSE(client.connected());
    close(fd);
}

TEST_F(ClientFixture, NoCallbackAfterCloseReturns) {
    std::atomic<int> calls{0};
    recorder.on_packet_hook = [&](uint16_t, const uint8_t*, uint32_t) {
        ++calls;
        std::this_thread::sleep_for(1ms);  // widens the window in which close() meets a callback
    };
    int fd = Connect(server);
    ASSERT_GE(fd, 0);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        std::vector<uint8_t> bytes = EncodeFrames({MakeFrame(1, 16)});
        while (!stop) {
            if (!WriteAll(fd, bytes)) break;
        }
    });
    while (calls < 20) std::this_thread::sleep_for(1ms);
    // Called while frames keep pouring in. It may return only when a running callback has ended
    // and no other can start.
    client.close();
    // Taken right after close returns; a callback that slipped through would raise the count
    // during the pause below.
    int after = calls;
    EXPECT_FALSE(recorder.in_callback);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(after, calls.load());
    EXPECT_EQ(0, recorder.Closed());
    stop = true;
    // Wakes a writer that is blocked in a full socket. The descriptor is closed only after the
    // join, so the thread never writes to a number that has been given to something else.
    shutdown(fd, SHUT_RDWR);
    writer.join();
    close(fd);
}

// ---- a server that stops reading

TEST_F(ClientFixture, APeerThatStopsReadingCostsTheBoundThenTheConnection) {
    // Accepted but never read, so the socket buffers fill first and then the client's queue.
    int stalled = Connect(server);
    ASSERT_GE(stalled, 0);
    size_t peak = 0;
    bool refused = false;
    for (int i = 0; i < 3000 && !refused; ++i) {  // up to 180 MB
        refused = !Send(MakeFrame(1, 60000));
        peak = std::max(peak, client.send_pool_bytes());
    }
    EXPECT_TRUE(refused);
    // The allowance of two batches above the queue bound covers packets that have left the queue
    // but still hold their buffers.
    EXPECT_LE(peak, kMaxSendQueueBytes + 2 * kSendBatchBytes);
    // Reported as a lost link, so the owner's recovery runs: here, connecting again.
    EXPECT_TRUE(recorder.WaitClosed(1));
    close(stalled);
    // The queue is given back in the background after the link is lost, so this polls for up to
    // about 20 seconds.
    for (int i = 0; i < 20000 && client.send_pool_bytes() > kMaxSendQueueBytes / 4; ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_LE(client.send_pool_bytes(), kMaxSendQueueBytes / 4);

    int fd = Connect(server);
    ASSERT_GE(fd, 0);
    const TestFrame hello = MakeFrame(2, 300);
    ASSERT_TRUE(Send(hello));
    TestFrame got;
    ASSERT_TRUE(ReadFrame(fd, &got));
    // The first frame on the new connection is the new one: nothing queued for the stalled peer
    // may leak into it.
    EXPECT_EQ(got, hello);
    close(fd);
}

TEST_F(ClientFixture, DroppablePacketsGiveWayFirst) {
    const uint16_t kVideo = 1015, kChat = 1012;
    client.set_droppable_type(kVideo);
    int fd = Connect(server);
    ASSERT_GE(fd, 0);
    std::vector<TestFrame> chats;
    for (int i = 0; i < 2000; ++i) {
        // The result is ignored because refusals are expected here: 2000 packets of 60000 bytes
        // make 120 MB with nobody reading.
        Send(MakeFrame(kVideo, 60000));
        if (i % 40 == 0) {
            // One chat per 40 videos, for i = 0, 40 up to 1960, gives 50 chats filled with the
            // bytes 0 to 49, so a lost or swapped one shows in the comparison.
            chats.push_back({kChat, std::vector<uint8_t>(100, static_cast<uint8_t>(i / 40))});
            ASSERT_TRUE(Send(chats.back())) << i;
        }
    }
    EXPECT_LE(client.send_pool_bytes(), kMaxSendQueueBytes + 2 * kSendBatchBytes);
    // The queue was over its limit time and again, yet dropping video made the room and the
    // connection stayed up.
    EXPECT_EQ(recorder.Closed(), 0);
    std::vector<TestFrame> got;
    while (got.size() < chats.size()) {
        TestFrame f;
        ASSERT_TRUE(ReadFrame(fd, &f));
        // Videos that survived are read and passed over; how many there are depends on timing, so
        // they are not checked.
        if (f.type == kChat) got.push_back(f);
    }
    EXPECT_EQ(got, chats);
    close(fd);
}

}  // namespace
