// The room server's epoll TCP server: frames cut from any chunking, many clients at once,
// oversized frames closing only their own link, and sends and closes from the logic's side.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "proto/bytes.h"
#include "proto/packetheader.h"
#include "support/links/rawsocket.h"
#include "testbed/roomserver/tcpserver.h"

using proto::kMaxPacketBody;

using namespace roomserver;

namespace {

// Longest a WaitFor call may block. A wait ends as soon as its condition holds, so the full 20
// seconds is spent only when an expected event does not come.
const auto kWait = std::chrono::seconds(20);

using Packet = RawFrame;

// Connect, packet and close callbacks append to containers guarded by lock_ and wake changed_, so
// a test can block until the server has reported what it expects. Nothing is removed from the
// records, so a wait also succeeds when the event came before the call.
class RecordingEvents : public TcpEvents {
public:
    void OnConnect(ConnId conn, uint32_t, uint16_t) override {
        std::lock_guard<std::mutex> g(lock_);
        connected_.push_back(conn);
        changed_.notify_all();
    }
    void OnPacket(ConnId conn, uint16_t type, const uint8_t* body, size_t len) override {
        std::lock_guard<std::mutex> g(lock_);
        // The bytes are copied, so the record does not depend on how long the body pointer stays
        // valid.
        packets_[conn].push_back({type, Bytes(body, body + len)});
        changed_.notify_all();
    }
    void OnClosed(ConnId conn) override {
        std::lock_guard<std::mutex> g(lock_);
        closed_.push_back(conn);
        changed_.notify_all();
    }
    void OnRefused(ConnId conn, const std::string&) override {
        std::lock_guard<std::mutex> g(lock_);
        refused_.push_back(conn);
    }

    // Waits until the condition holds over the recorded state; false on time-out.
    template <typename Pred>
    bool WaitFor(Pred pred) {
        // The predicate runs with lock_ held. It may read the containers directly, but must not
        // call refused() or closed_count(), which would lock the same non-recursive mutex again.
        std::unique_lock<std::mutex> g(lock_);
        return changed_.wait_for(g, kWait, [&] { return pred(); });
    }
    // Connections are numbered from 0 in the order OnConnect reported them. A time-out returns 0,
    // so a caller can tell failure only by comparing with that value.
    ConnId WaitConnection(size_t index) {
        ConnId id = 0;
        WaitFor([&] {
            if (connected_.size() <= index) return false;
            id = connected_[index];
            return true;
        });
        return id;
    }
    // Returns what has been recorded even after a time-out, and possibly more than count packets,
    // so callers must check the size before indexing.
    std::vector<Packet> WaitPackets(ConnId conn, size_t count) {
        std::vector<Packet> out;
        WaitFor([&] { return packets_[conn].size() >= count; });
        std::lock_guard<std::mutex> g(lock_);
        return packets_[conn];
    }
    bool WaitClosed(ConnId conn) {
        return WaitFor(
            [&] { return std::find(closed_.begin(), closed_.end(), conn) != closed_.end(); });
    }
    std::vector<ConnId> refused() {
        std::lock_guard<std::mutex> g(lock_);
        return refused_;
    }
    size_t closed_count() {
        std::lock_guard<std::mutex> g(lock_);
        return closed_.size();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<ConnId> connected_;
    std::map<ConnId, std::vector<Packet>> packets_;
    std::vector<ConnId> closed_;
    std::vector<ConnId> refused_;
};

Bytes Pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    // Byte i is seed + 13 * i modulo 256: Pattern(3, 1) gives 1, 14, 27. As 13 is odd, the
    // sequence repeats only after 256 bytes, so a lost or shifted byte shows up in a comparison.
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 13);
    return b;
}

// Frames written and read by hand, so that a stream can be cut anywhere or break the framing.
using Client = RawConnection;

class TcpServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // Port 0 lets the kernel pick a free port, which port() then reports to the clients, so
        // the test does not depend on a fixed port being free.
        ASSERT_TRUE(server_.Listen(htonl(INADDR_LOOPBACK), 0, error)) << error;
        ASSERT_NE(server_.port(), 0);
        ASSERT_TRUE(server_.Start());
    }
    void TearDown() override { server_.Stop(); }

    RecordingEvents events_;
    // Declared after events_, so it is constructed later and destroyed first: the recorder
    // outlives the server that reports to it.
    FramedTcpServer server_{events_};
};

TEST_F(TcpServerTest, FramesAreCutFromAnyChunking) {
    // The mix covers an empty body between two full ones and a body of 5000 bytes that spans many
    // chunks.
    const std::vector<Packet> packets = {
        {1000, Pattern(102, 1)}, {999, {}}, {1012, Pattern(5000, 2)}, {1025, Pattern(8, 3)}};
    Bytes stream;
    for (const Packet& p : packets) {
        Bytes f = FrameBytes(p.type, p.body);
        stream.insert(stream.end(), f.begin(), f.end());
    }
    struct Chunking {
        const char* what;
        std::vector<size_t> sizes;  // repeated until the stream is written
    };
    // In the second row 5 + 3 bytes make the first header, 102 its body, 8 the header of the empty
    // frame, 8 the third header, and the last 8 start the third body. After that the sizes repeat
    // without regard to frame borders.
    const Chunking rows[] = {
        {"all at once", {stream.size()}},
        {"header split 5 and 3", {5, 3, 102, 8, 8, 8}},
        {"byte by byte", {1}},
        {"uneven", {7, 1000, 3}},
    };
    size_t index = 0;
    for (const Chunking& row : rows) {
        SCOPED_TRACE(row.what);
        Client c(server_.port());
        ASSERT_TRUE(c.ok());
        // The rows share one server, so each new client is the next index in the recorder's
        // connection list.
        ConnId id = events_.WaitConnection(index++);
        size_t pos = 0, k = 0;
        while (pos < stream.size()) {
            // Cycles through the sizes and clips the last piece. With 8-byte headers the stream is
            // 5142 bytes, so "uneven" makes five rounds of 1010 bytes, then writes 7 and finally
            // 85 instead of 1000.
            size_t n = std::min(row.sizes[k++ % row.sizes.size()], stream.size() - pos);
            c.Write(std::span<const uint8_t>(stream.data() + pos, n));
            pos += n;
            // The short pause makes it likelier that the pieces reach the server in separate
            // reads; without it the kernel may join them. The single-write row needs no pause.
            if (row.sizes.size() > 1 || row.sizes[0] == 1)
                std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        EXPECT_EQ(events_.WaitPackets(id, packets.size()), packets);
    }
}

TEST_F(TcpServerTest, ManyClientsKeepTheirOwnOrder) {
    const int kClients = 8, kFrames = 300;
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i) {
        // The index is captured by value because the loop changes it while the threads run. It
        // also serves as the frame type, which marks every frame with its sender.
        threads.emplace_back([this, i] {
            Client c(server_.port());
            for (int n = 0; n < kFrames; ++n) {
                // Body sizes run from 0 to 49 and start over. The first byte is replaced by the
                // frame number modulo 256, so frame 299 carries 43.
                Bytes body = Pattern(static_cast<size_t>(n % 50), static_cast<uint8_t>(i));
                ByteWriter(body.data(), body.size()).U8(static_cast<uint8_t>(n));
                c.Write(FrameBytes(static_cast<uint16_t>(i), body));
            }
            // Stays connected until the server has taken everything and says so.
            Packet p;
            c.ReadFrame(&p);
        });
    }
    for (int i = 0; i < kClients; ++i) {
        ConnId id = events_.WaitConnection(static_cast<size_t>(i));
        auto got = events_.WaitPackets(id, kFrames);
        ASSERT_EQ(got.size(), static_cast<size_t>(kFrames));
        // Clients connect in no fixed order, so connection i need not be client i. The first frame
        // tells which sender the rest must match.
        uint16_t sender = got[0].type;
        for (int n = 0; n < kFrames; ++n) {
            EXPECT_EQ(got[n].type, sender);
            // Frames 0, 50, 100 and so on have empty bodies and no first byte to compare.
            if (n % 50) {
                EXPECT_EQ(got[n].body[0], static_cast<uint8_t>(n));
            }
            EXPECT_EQ(got[n].body.size(), static_cast<size_t>(n % 50));
        }
        server_.Send(id, 1, {});  // lets that client go
    }
    for (auto& t : threads) t.join();
}

TEST_F(TcpServerTest, OversizedFrameClosesOnlyItsLink) {
    Client good(server_.port());
    ConnId good_id = events_.WaitConnection(0);
    size_t index = 1;
    // One length is just over the cap. The other wraps to 0 when an 8-byte header is added in 32
    // bits, so a limit check on such a sum would let it through.
    for (uint32_t len : {kMaxPacketBody + 1, 0xFFFFFFF8u}) {
        SCOPED_TRACE(len);
        Client bad(server_.port());
        ConnId bad_id = events_.WaitConnection(index++);
        // The length is announced without a body behind it, so the server has to refuse on the
        // header alone.
        bad.WriteFrame(1012, len, {});
        EXPECT_TRUE(events_.WaitClosed(bad_id));
        EXPECT_TRUE(bad.EndsWithoutData());
    }
    EXPECT_EQ(events_.refused().size(), 2u);
    // The body at the cap is still a frame.
    Bytes big = Pattern(kMaxPacketBody, 9);
    // This link was opened before the two bad ones and is used only now, which shows that closing
    // them left it alone.
    good.Write(FrameBytes(1013, big));
    auto got = events_.WaitPackets(good_id, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].body, big);
}

TEST_F(TcpServerTest, SendsArriveInOrderAndCloseEndsTheLink) {
    Client c(server_.port());
    ConnId id = events_.WaitConnection(0);
    std::vector<Packet> sent;
    // Types 2000 to 2049 stay clear of the other thread's 3000, and the sizes grow from 0 to 9800
    // bytes.
    for (int i = 0; i < 50; ++i)
        sent.push_back({static_cast<uint16_t>(2000 + i), Pattern(i * 200, 4)});
    // From several threads at once, each thread's packets in its own order.
    std::thread other([&] {
        for (int i = 0; i < 50; ++i) server_.Send(id, 3000, Pattern(10, static_cast<uint8_t>(i)));
    });
    for (const Packet& p : sent) server_.Send(id, p.type, p.body);
    other.join();
    size_t mine = 0, theirs = 0;
    // The two threads' 50 packets each may interleave in any way. Two separate counters therefore
    // check the order within each thread and none between them.
    for (int i = 0; i < 100; ++i) {
        Packet p;
        ASSERT_TRUE(c.ReadFrame(&p));
        if (p.type == 3000) {
            EXPECT_EQ(p.body, Pattern(10, static_cast<uint8_t>(theirs++)));
        } else {
            // Stops the test before an extra packet could index past the end of sent.
            ASSERT_LT(mine, sent.size());
            EXPECT_EQ(p, sent[mine++]);
        }
    }
    server_.Close(id);
    EXPECT_TRUE(events_.WaitClosed(id));
    EXPECT_TRUE(c.EndsWithoutData());
    server_.Send(id, 1, {});  // to a closed link: dropped
    EXPECT_EQ(events_.closed_count(), 1u);
}

TEST_F(TcpServerTest, ClientClosingIsReportedOnce) {
    // Declared outside the block because the id is still needed after the client is gone. The
    // block's end destroys the client and with it the connection.
    ConnId id;
    {
        Client c(server_.port());
        id = events_.WaitConnection(0);
        c.Write(FrameBytes(1025, {}));
        EXPECT_EQ(events_.WaitPackets(id, 1).size(), 1u);
    }
    EXPECT_TRUE(events_.WaitClosed(id));
    // Sending to and closing an id that has already ended must not produce a second OnClosed.
    server_.Send(id, 1, {});
    server_.Close(id);
    EXPECT_EQ(events_.closed_count(), 1u);
}

// ---- limits: descriptors and connections that never log in

double ProcessCpuSeconds() {
    timespec ts{};
    // This clock adds up the processor time of all threads in the process, so the server's own
    // thread is counted while the test thread sleeps.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

TEST(TcpServerLimits, OutOfDescriptorsAcceptingRestsAndResumesWhenOnesComeFree) {
    RecordingEvents events;
    FramedTcpServer server(events);
    std::string error;
    ASSERT_TRUE(server.Listen(htonl(INADDR_LOOPBACK), 0, error)) << error;
    ASSERT_TRUE(server.Start());
    Client first(server.port());
    ConnId first_id = events.WaitConnection(0);

    // A socket made while there is room; then every descriptor below a lowered limit is taken,
    // so the server cannot accept its connection.
    int late = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(late, 0);
    rlimit old{};
    // The old limit is kept because it applies to the whole process, including tests that run
    // later.
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    // Only the soft limit is lowered, and never raised by the min. The hard limit stays, so the
    // old value can be set again.
    low.rlim_cur = std::min<rlim_t>(old.rlim_cur, 256);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> fillers;
    // open takes the lowest free descriptor, so gaps are filled too, and the loop ends when none
    // is left.
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(server.port());
    // The kernel completes the handshake from the listen queue, so connect can succeed before the
    // server accepts. The result is asserted only after the limit is restored, because an early
    // return would leave the process without descriptors.
    bool connected = connect(late, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;

    // A spinning loop would burn a processor for the whole second.
    double cpu_before = ProcessCpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    double cpu_used = ProcessCpuSeconds() - cpu_before;

    for (int fd : fillers) close(fd);
    setrlimit(RLIMIT_NOFILE, &old);
    ASSERT_TRUE(connected);
    // A resting loop uses almost nothing, while a spinning one would use close to 1.0 second.
    EXPECT_LT(cpu_used, 0.3);
    // The waiting connection is taken once descriptors are free, and the first still works.
    EXPECT_NE(events.WaitConnection(1), 0u);
    first.Write(FrameBytes(1025, {}));
    EXPECT_EQ(events.WaitPackets(first_id, 1).size(), 1u);
    close(late);
    server.Stop();
}

TEST(TcpServerLimits, ConnectionsThatNeverLogInAreClosedAfterTheTimeLimit) {
    RecordingEvents events;
    FramedTcpServer server(events);
    std::string error;
    ASSERT_TRUE(server.Listen(htonl(INADDR_LOOPBACK), 0, error)) << error;
    server.SetLoginTimeout(300);
    ASSERT_TRUE(server.Start());
    Client idle(server.port());
    ConnId idle_id = events.WaitConnection(0);
    Client talking(server.port());  // sends, but never logs in
    ConnId talking_id = events.WaitConnection(1);
    Client member(server.port());
    ConnId member_id = events.WaitConnection(2);
    // Admitting the connection is what exempts it from the limit; the talking client shows that
    // sending packets alone does not.
    server.Admit(member_id);
    talking.Write(FrameBytes(1012, Pattern(68, 1)));

    EXPECT_TRUE(events.WaitClosed(idle_id));
    EXPECT_TRUE(events.WaitClosed(talking_id));
    EXPECT_TRUE(idle.EndsWithoutData());
    // Well past the limit, the member that logged in is still served.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    member.Write(FrameBytes(1025, {}));
    EXPECT_EQ(events.WaitPackets(member_id, 1).size(), 1u);
    // Exactly the idle and the talking connection were closed, so the member was not.
    EXPECT_EQ(events.closed_count(), 2u);
    server.Stop();
}

}  // namespace
