// LocalServer with plain socket clients and with the framed TCP client, on free loopback ports.
#include "relay/localserver.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/framelink.h"
#include "common/support/framecases.h"
#include "support/links/rawsocket.h"
#include "proto/packetheader.h"

using proto::PacketHeader;
using proto::kMaxPacketBody;

namespace {

using namespace std::chrono_literals;
// Only an upper limit on the waits: WaitFor returns as soon as its predicate holds, so a passing
// test does not spend this time.
constexpr auto kWait = 20s;  // generous: sanitizers and parallel runs are slow
// Network byte order, as listen() gets it and as sin_addr.s_addr holds it, so the two can be
// compared without conversion.
const uint32_t kLoopback = htonl(INADDR_LOOPBACK);

// The server's handler: records frames, vets clients by a switch, counts closes.
class TestHandler : public client_event_handler {
public:
    int on_client_packet(const uint8_t* frame, uint32_t total_len) override {
        { std::lock_guard<std::mutex> pass(gate); }  // a test holding the gate stalls the handler
        PacketHeader h;
        EXPECT_TRUE(PacketHeader::Decode(frame, total_len, &h));
        // total_len counts the header as well as the body, so the body is the range from kSize up
        // to total_len.
        EXPECT_EQ(total_len, h.length + PacketHeader::kSize);
        TestFrame f{h.type, {frame + PacketHeader::kSize, frame + total_len}};
        // The echo comes before the move into frames, which would leave f empty, and outside lock,
        // so a slow send does not block a test that reads the counters.
        if (echo_to) Echo(f);
        {
            std::lock_guard<std::mutex> guard(lock);
            frames.push_back(std::move(f));
        }
        // Notified after lock is released, so a woken waiter can take it at once.
        changed.notify_all();
        return 0;
    }
    // The count goes up before the verdict is given, so it includes refused clients. A client that
    // the server turns away without asking is not in it.
    bool on_client_accept(const sockaddr_in& peer) override {
        std::lock_guard<std::mutex> guard(lock);
        ++accepted;
        EXPECT_EQ(kLoopback, peer.sin_addr.s_addr);
        changed.notify_all();
        return accept;
    }
    int on_client_closed() override {
        {
            std::lock_guard<std::mutex> guard(lock);
            ++closed;
        }
        changed.notify_all();
        return 0;
    }
    // get_send_buff gives both the buffer and a pointer to its body area; the body is filled
    // through that pointer and send_packet then takes the buffer over.
    void Echo(const TestFrame& f) {
        uint8_t* body = nullptr;
        PacketBuffer* b = echo_to->get_send_buff(static_cast<uint32_t>(f.body.size()), &body);
        ASSERT_NE(nullptr, b);
        // An empty vector may return a null data(), which memcpy must not be given even for zero
        // bytes.
        if (!f.body.empty()) memcpy(body, f.body.data(), f.body.size());
        echo_to->send_packet(b, f.type);
    }
    // The predicate runs with lock held, so it has to read the fields directly. Calling Frames(),
    // Closed() or Accepted() in it would lock the same non-recursive mutex twice. False means that
    // kWait ran out.
    template <class Pred>
    bool WaitFor(Pred pred) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, kWait, pred);
    }
    // Returns a copy made under lock, so a test can compare it while the handler goes on
    // recording.
    std::vector<TestFrame> Frames() {
        std::lock_guard<std::mutex> guard(lock);
        return frames;
    }
    int Closed() {
        std::lock_guard<std::mutex> guard(lock);
        return closed;
    }
    int Accepted() {
        std::lock_guard<std::mutex> guard(lock);
        return accepted;
    }
    void SetAccept(bool value) {
        std::lock_guard<std::mutex> guard(lock);
        accept = value;
    }

    // Separate from lock, so that a test can stall on_client_packet and still read the counters
    // and frames.
    std::mutex gate;
    // Guards frames, accepted, closed and accept, which the server's callbacks and the test thread
    // share. echo_to is outside it and has to be set before a client connects.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<TestFrame> frames;
    int accepted = 0;
    int closed = 0;
    bool accept = true;
    LocalServer* echo_to = nullptr;
};

class LocalServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Port 0 lets the system pick a free port, which port() then reports; parallel runs do not
        // collide.
        ASSERT_TRUE(server.listen(kLoopback, 0));
        ASSERT_NE(0, server.port());
        ASSERT_TRUE(server.start());
    }
    // Also runs after the test that has already called stop(), so stop() has to accept a second
    // call.
    void TearDown() override { server.stop(); }
    // A raw client the server has accepted and serves.
    int Client() {
        // Read before connecting. Taken later, the count could already include this client, and
        // the wait for a higher one would time out.
        int before = handler.Accepted();
        int fd = ConnectLoopback(server.port());
        EXPECT_GE(fd, 0);
        EXPECT_TRUE(handler.WaitFor([&] { return handler.accepted > before; }));
        // The handler counts the client inside on_client_accept, before the server has its answer,
        // so the connected state has to be awaited separately.
        EXPECT_TRUE(WaitConnected());
        return fd;
    }
    // Nothing signals this state to the test, so it is polled: 20000 sleeps of 1 ms give at least
    // 20 s before giving up.
    bool WaitConnected() {
        for (int i = 0; i < 20000 && !server.client_connected(); ++i)
            std::this_thread::sleep_for(1ms);
        return server.client_connected();
    }
    // Returns what send_packet says and does not release the buffer on failure: a refused packet's
    // buffer is the server's to take back.
    bool Send(const TestFrame& f) {
        uint8_t* body = nullptr;
        PacketBuffer* b = server.get_send_buff(static_cast<uint32_t>(f.body.size()), &body);
        if (!f.body.empty()) memcpy(body, f.body.data(), f.body.size());
        return server.send_packet(b, f.type);
    }

    // Declared before the server, which keeps a pointer to it; members are destroyed in reverse
    // order, so the handler outlives the server.
    TestHandler handler;
    LocalServer server{&handler};
};

class LocalServerCases : public LocalServerTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(LocalServerCases, DispatchesEachFrameOnceInOrder) {
    int fd = Client();
    // TCP keeps no message boundaries, so a part may end inside a header or a body and the server
    // has to join the pieces itself.
    for (const auto& part : SplitStream(GetParam())) {
        WriteAll(fd, part);
        std::this_thread::sleep_for(2ms);  // lets most writes arrive as reads of their own
    }
    size_t n = GetParam().frames.size();
    ASSERT_TRUE(handler.WaitFor([&] { return handler.frames.size() >= n; }));
    // The wait ends at n frames. This pause gives a frame dispatched twice time to appear, so that
    // the comparison catches it.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(GetParam().frames, handler.Frames());
    close(fd);
}

INSTANTIATE_TEST_SUITE_P(Chunkings, LocalServerCases, ::testing::ValuesIn(FrameCases()),
                         [](const auto& info) { return info.param.name; });

TEST_F(LocalServerTest, SendBuffersRoundUpToWholeKilobytes) {
    std::vector<PacketBuffer*> held;  // held, so each request gets a new buffer
    // An exact multiple moves up to the next kilobyte: 1023 fits in 1024, but 1024 already gets
    // 2048.
    for (auto [size, capacity] : {std::pair{0u, 1024u}, {1023u, 1024u}, {1024u, 2048u}}) {
        uint8_t* body = nullptr;
        PacketBuffer* b = server.get_send_buff(size, &body);
        ASSERT_NE(nullptr, b);
        EXPECT_EQ(capacity, b->capacity) << size;
        EXPECT_EQ(b->body(), body);
        held.push_back(b);
    }
    for (PacketBuffer* b : held) server.release_send_buff(b);
    // One byte over the limit gives null and no buffer, so nothing has to be released here.
    EXPECT_EQ(nullptr, server.get_send_buff(kMaxPacketBody + 1));
}

TEST_F(LocalServerTest, SendWithoutClientFailsAndKeepsTheBuffer) {
    EXPECT_FALSE(Send(MakeFrame(1, 100)));
    // The buffer taken for the refused packet must be back on the free list; if it leaked,
    // allocated would exceed free by one.
    EXPECT_EQ(server.send_buffers_allocated(), server.send_buffers_free());
}

TEST_F(LocalServerTest, SendsQueuedPacketsToTheClient) {
    int fd = Client();
    // A frame with no body comes first, and 9000 bytes is more than one usual Ethernet segment
    // carries. The raw bytes are compared, so headers, bodies and order are all covered.
    std::vector<TestFrame> sent = {MakeFrame(1, 0), MakeFrame(2, 1500), MakeFrame(3, 9000)};
    for (const auto& f : sent) ASSERT_TRUE(Send(f));
    EXPECT_EQ(std::vector<uint8_t>(EncodeFrames(sent)), [&] {
        std::vector<uint8_t> got(EncodeFrames(sent).size());
        EXPECT_TRUE(ReadExact(fd, got.data(), got.size()));
        return got;
    }());
    close(fd);
}

TEST_F(LocalServerTest, SecondClientIsRefusedWhileTheFirstKeepsWorking) {
    int first = Client();
    int second = ConnectLoopback(server.port());
    ASSERT_GE(second, 0);
    // Type 66 occurs nowhere else in the test, so it would stand out in Frames() if the server
    // read from the second client.
    WriteAll(second, EncodeFrames({MakeFrame(66, 6)}));
    EXPECT_TRUE(EndsWithoutData(second));
    close(second);

    WriteAll(first, EncodeFrames({MakeFrame(1, 10)}));
    ASSERT_TRUE(handler.WaitFor([&] { return handler.frames.size() >= 1; }));
    // A reply that reaches the first socket shows that the second connection did not replace it as
    // the target of sends.
    ASSERT_TRUE(Send(MakeFrame(2, 20)));
    std::vector<uint8_t> got(EncodeFrames({MakeFrame(2, 20)}).size());
    ASSERT_TRUE(ReadExact(first, got.data(), got.size()));
    EXPECT_EQ(EncodeFrames({MakeFrame(2, 20)}), got);
    EXPECT_EQ(std::vector<TestFrame>{MakeFrame(1, 10)}, handler.Frames());
    EXPECT_EQ(1, handler.Accepted());  // the second was never put to the handler
    EXPECT_EQ(0, handler.Closed());
    close(first);
}

TEST_F(LocalServerTest, RefusedClientIsNeverServed) {
    handler.SetAccept(false);
    int refused = ConnectLoopback(server.port());
    ASSERT_GE(refused, 0);
    WriteAll(refused, EncodeFrames({MakeFrame(5, 5)}));
    EXPECT_TRUE(EndsWithoutData(refused));
    close(refused);
    EXPECT_FALSE(server.client_connected());

    handler.SetAccept(true);
    // The refused attempt may already be in the count, which is why Client() compares with a count
    // taken at its start and not with zero.
    int fd = Client();
    WriteAll(fd, EncodeFrames({MakeFrame(6, 6)}));
    ASSERT_TRUE(handler.WaitFor([&] { return handler.frames.size() >= 1; }));
    EXPECT_EQ(std::vector<TestFrame>{MakeFrame(6, 6)}, handler.Frames());
    // A refused client was never served, so its end is not reported as a close.
    EXPECT_EQ(0, handler.Closed());
    close(fd);
}

TEST_F(LocalServerTest, ClientCloseCallsOnClientClosedOnce) {
    int fd = Client();
    // About 200 KB that the client never reads, so the link is lost with data outstanding. Results
    // are ignored because only the cleanup matters.
    for (int i = 0; i < 50; ++i) Send(MakeFrame(1, 4000));  // some may still be queued
    close(fd);
    ASSERT_TRUE(handler.WaitFor([&] { return handler.closed >= 1; }));
    // Read without polling: the server has to drop the client before it calls on_client_closed.
    EXPECT_FALSE(server.client_connected());
    EXPECT_FALSE(Send(MakeFrame(2, 2)));
    // Queued packets go back to the free list; none is lost.
    for (int i = 0; i < 20000 && server.send_buffers_free() != server.send_buffers_allocated(); ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(server.send_buffers_allocated(), server.send_buffers_free());
    // Time for a second close callback to arrive, should more than one thread report the same lost
    // link.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(1, handler.Closed());
}

TEST_F(LocalServerTest, OversizedHeaderClosesTheLinkCleanly) {
    size_t good = 0;
    // The first length is just over the limit. The second is near the top of uint32_t: adding 8
    // gives 0 in 32 bits, so a sum formed before the limit check could look small.
    for (uint32_t length : {kMaxPacketBody + 1, 0xFFFFFFF8u}) {
        int fd = Client();
        std::vector<uint8_t> bytes = EncodeFrames({MakeFrame(1, 3)});
        // Only the header is sent, with no body behind it, so the server has to close on the
        // length alone instead of waiting for more bytes.
        std::vector<uint8_t> bad = FrameBytes(2, length, {});
        bytes.insert(bytes.end(), bad.begin(), bad.end());
        int closed_before = handler.Closed();
        WriteAll(fd, bytes);
        EXPECT_TRUE(EndsWithoutData(fd));
        ASSERT_TRUE(handler.WaitFor([&] { return handler.closed > closed_before; }));
        // The good frame in front of the bad header is still dispatched.
        ++good;
        ASSERT_TRUE(handler.WaitFor([&] { return handler.frames.size() >= good; }));
        close(fd);
        // The next round connects again; while the old link still counts as connected, that client
        // would be refused as a second one.
        for (int i = 0; i < 20000 && server.client_connected(); ++i)
            std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(good, handler.Frames().size());
}

TEST_F(LocalServerTest, StopWithAClientWakesEveryThreadQuietly) {
    int fd = Client();
    server.stop();
    EXPECT_TRUE(EndsWithoutData(fd));
    // A stop from the server's own side is not reported as a client close.
    EXPECT_EQ(0, handler.Closed());
    close(fd);
}

// The round trip both programs make: the framed client to the server and back.
class Collector : public server_event_handler {
public:
    // Unlike on_client_packet, this callback gets the type and body already split from the header,
    // so len is the body length alone.
    int on_packet(uint16_t type, const uint8_t* body, uint32_t len) override {
        {
            std::lock_guard<std::mutex> guard(lock);
            frames.push_back({type, {body, body + len}});
        }
        changed.notify_all();
        return 0;
    }
    int on_closed() override { return 0; }
    std::mutex gate;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<TestFrame> frames;
};

TEST_F(LocalServerTest, EchoesThroughTheFramedClient) {
    // Set before the client connects, because the handler reads it without a lock.
    handler.echo_to = &server;
    // Declared before the client that calls it, so it is destroyed after it.
    Collector collector;
    tcpclient client;
    client.set_handler(&collector);
    ASSERT_TRUE(client.init());
    ASSERT_TRUE(client.changeip(kLoopback, server.port(), 0));
    ASSERT_TRUE(WaitConnected());
    // Types run from 1 in sending order, so a swap shows even between equal bodies. 70000 does not
    // fit in 16 bits: a length cut to that width would become 4464. The small frame after it shows
    // that the stream is still in step.
    std::vector<TestFrame> sent;
    for (size_t size : {0, 1, 7, 8, 1456, 1464, 5000, 70000, 64})
        sent.push_back(MakeFrame(static_cast<uint16_t>(sent.size() + 1), size));
    for (const auto& f : sent) {
        uint8_t* body;
        PacketBuffer* b = client.get_send_buff(static_cast<uint32_t>(f.body.size()), &body);
        if (!f.body.empty()) memcpy(body, f.body.data(), f.body.size());
        ASSERT_TRUE(client.send_packet(b, f.type));
    }
    {
        // The lock stays held through the comparison, so on_packet cannot change frames meanwhile.
        std::unique_lock<std::mutex> guard(collector.lock);
        ASSERT_TRUE(collector.changed.wait_for(
            guard, kWait, [&] { return collector.frames.size() >= sent.size(); }));
        EXPECT_EQ(sent, collector.frames);
    }
    client.close();
    ASSERT_TRUE(handler.WaitFor([&] { return handler.closed >= 1; }));
}

// ---- a client that stops reading

// What the queue may hold, plus a batch in the send thread's hands.
constexpr size_t kBoundWithBatch = kMaxSendQueueBytes + 2 * kSendBatchBytes;
constexpr uint32_t kBigBody = 60000;

TEST_F(LocalServerTest, AClientThatStopsReadingCostsTheBoundThenItsConnection) {
    int stalled = Client();  // connected, never reads
    size_t peak = 0;
    // The first refused Send ends the loop. Until then packets are accepted although nobody reads,
    // first into the socket buffers and then into the queue.
    bool refused = false;
    for (int i = 0; i < 3000 && !refused; ++i) {  // up to 180 MB
        refused = !Send(MakeFrame(1, kBigBody));
        peak = std::max(peak, server.send_pool_bytes());
    }
    EXPECT_TRUE(refused);
    EXPECT_LE(peak, kBoundWithBatch);
    // Closed as any lost client is; the backlog's memory goes back once it is dropped.
    EXPECT_TRUE(handler.WaitFor([&] { return handler.closed == 1; }));
    for (int i = 0; i < 20000 && server.send_pool_bytes() > kMaxSendQueueBytes / 4; ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_LE(server.send_pool_bytes(), kMaxSendQueueBytes / 4);
    // Closed only now, so the close reported above came from the server giving up on the client
    // and not from this socket.
    close(stalled);

    // The next client is served.
    int fd = Client();
    // It must be the first frame the new client reads; anything left from the old backlog would
    // come before it and fail the comparison.
    const TestFrame hello = MakeFrame(2, 300);
    ASSERT_TRUE(Send(hello));
    TestFrame got;
    ASSERT_TRUE(ReadFrame(fd, &got));
    EXPECT_EQ(got, hello);
    close(fd);
}

TEST_F(LocalServerTest, DroppablePacketsGiveWayFirstAndTheRestArriveInOrder) {
    // Only kVideo is marked droppable, so kChat must get through even when the queue is full.
    const uint16_t kVideo = 10, kChat = 2;
    server.set_droppable_type(kVideo);
    int fd = Client();
    std::vector<TestFrame> chats;
    size_t peak = 0;
    for (int i = 0; i < 2000; ++i) {  // 120 MB of video while the client does not read
        // The result is ignored, since video may be given up. The chat sends below must succeed.
        Send(MakeFrame(kVideo, kBigBody));
        if (i % 40 == 0) {
            // One chat per 40 videos makes 50, with bodies filled with 0 to 49, so a lost,
            // repeated or swapped line changes the comparison.
            TestFrame chat{kChat, std::vector<uint8_t>(100, static_cast<uint8_t>(i / 40))};
            ASSERT_TRUE(Send(chat)) << i;
            chats.push_back(chat);
        }
        peak = std::max(peak, server.send_pool_bytes());
    }
    EXPECT_LE(peak, kBoundWithBatch);
    // A full queue costs video here and not the connection, unlike in the test where nothing is
    // droppable.
    EXPECT_EQ(handler.Closed(), 0);

    // The reader comes back: every chat line arrives once, in order, among what video is left.
    std::vector<TestFrame> got;
    while (got.size() < chats.size()) {
        TestFrame f;
        ASSERT_TRUE(ReadFrame(fd, &f));
        if (f.type == kChat) got.push_back(f);
    }
    EXPECT_EQ(got, chats);
    close(fd);
}

TEST_F(LocalServerTest, AHandlerThatFallsBehindHoldsTheReadingBack) {
    int fd = Client();
    // With the gate held, the first on_client_packet call blocks and received frames pile up
    // behind it.
    std::unique_lock<std::mutex> stalled(handler.gate);
    // About 16 MB: far more than the socket buffers and the dispatch bound hold together.
    std::vector<TestFrame> sent;
    for (int i = 0; i < 2000; ++i) sent.push_back(MakeFrame(uint16_t(1 + i % 5), 8000));
    const std::vector<uint8_t> stream = EncodeFrames(sent);
    // Needs its own thread: WriteAll blocks once the socket buffers and the dispatch queue are
    // full, and only this test thread can open the gate again.
    std::thread writer([&] { WriteAll(fd, stream); });
    // The receive thread fills the queue up to the bound...
    for (int i = 0; i < 20000 && server.send_pool_bytes() < LocalServer::kMaxDispatchQueueBytes;
         ++i)
        std::this_thread::sleep_for(1ms);
    // ...and then reads no further, whatever the time it is given.
    size_t peak = 0;
    // The test sends nothing to the client, so the pool's growth comes from received frames. If
    // reading went on, 300 ms would carry the peak well past the bound.
    for (int i = 0; i < 300; ++i) {
        peak = std::max(peak, server.send_pool_bytes());
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_GE(peak, LocalServer::kMaxDispatchQueueBytes);
    // Past the bound by no more than a read, a partial frame and the batch being handled.
    EXPECT_LE(peak, LocalServer::kMaxDispatchQueueBytes + 4 * FrameCutter::kStagingSize);
    // Must come before the wait and the join; with the gate shut, neither the handler nor the
    // writer could finish.
    stalled.unlock();
    ASSERT_TRUE(handler.WaitFor([&] { return handler.frames.size() >= sent.size(); }));
    writer.join();
    EXPECT_EQ(sent, handler.Frames());
    EXPECT_EQ(0, handler.Closed());
    close(fd);
}

TEST_F(LocalServerTest, ASteadyMeetingAllocatesNothing) {
    int fd = Client();
    auto round = [&] {
        std::vector<TestFrame> sent;
        // Bodies run from 40 to 7640 bytes in steps of 400, so buffers of several capacities are
        // in use. All 20 are queued before the first is read.
        for (int i = 0; i < 20; ++i) sent.push_back(MakeFrame(uint16_t(1 + i % 3), 40 + i * 400));
        for (const auto& f : sent) ASSERT_TRUE(Send(f));
        for (const auto& f : sent) {
            TestFrame got;
            ASSERT_TRUE(ReadFrame(fd, &got));
            ASSERT_EQ(got, f);
        }
        // The send thread gives its buffers back just after the client has the bytes.
        for (int i = 0; i < 20000 && server.send_buffers_free() != server.send_buffers_allocated();
             ++i)
            std::this_thread::sleep_for(1ms);
    };
    // Warm-up rounds let the pool grow to what this traffic needs. Since each round ends with its
    // buffers free again, the 200 rounds after the baseline should find one for every packet.
    for (int i = 0; i < 20; ++i) round();
    const size_t buffers = server.send_buffers_allocated(), bytes = server.send_pool_bytes();
    for (int i = 0; i < 200; ++i) round();
    EXPECT_EQ(server.send_buffers_allocated(), buffers);
    EXPECT_EQ(server.send_pool_bytes(), bytes);
    close(fd);
}

}  // namespace
