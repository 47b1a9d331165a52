/*
 * Tests PeerTransport first over FakeNatlink, then over the real natlink on loopback. With the
 * fake, a test sets how sends are answered, pushes what is to be received, and waits on the fake
 * or on RecordingHandler until the transport's threads have done their work. Both record under
 * their own lock, which a test takes to read the results while those threads run. Over loopback,
 * two transports exchange numbered messages whose bodies the receiver can compute again, so loss,
 * repeats, wrong order and damage all show as faults.
 */
#include "common/peerlink/peertransport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

constexpr auto kWait = 60s;  // generous: sanitizers and parallel runs slow everything down
// In network byte order, like the results of Ip and the addresses given to the transport.
const uint32_t kLoopback = htonl(INADDR_LOOPBACK);

uint32_t Ip(const char* text) {
    return inet_addr(text);
}

// The address is in network order and the port in host order.
sockaddr_in Address(uint32_t ip, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = ip;
    a.sin_port = htons(port);
    return a;
}

// The address takes the bits above the low 16, which hold the port, so two endpoints share a key
// only if both parts are equal.
uint64_t Key(const sockaddr_in& a) {
    return (uint64_t(a.sin_addr.s_addr) << 16) | ntohs(a.sin_port);
}

// Waits for `done` under `lock`, at most kWait.
template <class F>
bool WaitFor(std::mutex& lock, std::condition_variable& cv, F done) {
    // `done` runs with the lock held: it may read the guarded fields but must not take the lock
    // again.
    std::unique_lock<std::mutex> lk(lock);
    return cv.wait_for(lk, kWait, done);
}

// Stands in for natlink: records every call, answers sends by a policy and hands out scripted
// receive results with one user slot per endpoint.
class FakeNatlink final : public NatlinkApi {
public:
    struct Incoming {
        sockaddr_in from;
        int code;  // > 0: bytes follow; -5/-6: the connection ended; other: returned as is
        Bytes bytes;
    };

    // Answers a send of `length` bytes to `to`: how many are taken, or an error code.
    std::function<int(const sockaddr_in& to, int length)> send_policy;
    // Given no scripted result, recvfrom2 blocks (default) or answers this when non-zero.
    std::atomic<int> empty_receive_result{0};
    // Endless small messages instead of blocking, for the flood test.
    std::atomic<bool> flood{false};
    int bind_result = 0;

    // The handle returned is arbitrary; no override here compares the one it is given.
    int init(int max_connections, int several_peers) override {
        std::lock_guard<std::mutex> lk(lock_);
        init_args = {max_connections, several_peers};
        return 7;
    }
    int bind(int handle, const sockaddr* address, socklen_t length, int exclusive) override {
        std::lock_guard<std::mutex> lk(lock_);
        std::memcpy(&bound, address, sizeof bound);
        bind_length = length;
        bind_exclusive = exclusive;
        return bind_result;
    }
    int setsockopt(int handle, int level, int option, const void* value, int length) override {
        std::lock_guard<std::mutex> lk(lock_);
        // Stays -1 when the value is not 4 bytes long, so an option of another width is recorded
        // without reading it.
        int32_t v = -1;
        if (length == 4) std::memcpy(&v, value, 4);
        options.push_back({level, option, v, length});
        return 0;
    }
    int start(int) override { return 0; }
    int opennat(int, const sockaddr* to, socklen_t) override {
        std::lock_guard<std::mutex> lk(lock_);
        opened.push_back(*reinterpret_cast<const sockaddr_in*>(to));
        return 0;
    }
    int sendto(int, const void* data, int length, const sockaddr* to, socklen_t) override {
        sockaddr_in a = *reinterpret_cast<const sockaddr_in*>(to);
        // Called before the lock is taken, because some policies take lock() themselves to look at
        // the recorded options. For the same reason a test sets send_policy before start(): it is
        // read here without a lock.
        int r = send_policy ? send_policy(a, length) : length;
        std::lock_guard<std::mutex> lk(lock_);
        ++send_calls;
        if (r > 0) {
            const uint8_t* p = static_cast<const uint8_t*>(data);
            Bytes& s = sent[Key(a)];
            // Keeps just the bytes that were taken, so `sent` holds the stream the far side would
            // see. A policy that answers more than the length adds no more than the length.
            s.insert(s.end(), p, p + std::min(r, length));
        }
        cv_.notify_all();
        return r;
    }
    int sendmany(int handle, natlink_message* messages, int count) override {
        {
            std::lock_guard<std::mutex> lk(lock_);
            // The lock covers the count alone. sendto takes it too, so holding it while the base
            // class sends would deadlock as soon as that reaches sendto.
            batches.push_back(count);
        }
        return NatlinkApi::sendmany(handle, messages, count);
    }
    // Answers from the first source that has something: the flood, then the scripted queue, then
    // empty_receive_result; otherwise it blocks until something is pushed or cleanup is called.
    // The count of calls goes up on entry, so a blocked call is counted too.
    int recvfrom2(int, void* buffer, int length, sockaddr* from, socklen_t* from_length,
                  natlink_user_slot** user_slot) override {
        std::unique_lock<std::mutex> lk(lock_);
        ++receive_calls;
        cv_.notify_all();
        // Comes before the test of `cleaned`, so a flooded receiver is not told of the shutdown: a
        // test turns the flood off before it stops the transport.
        if (flood) {
            sockaddr_in a = Address(Ip("10.0.0.1"), 4000);
            Bytes m(16);
            proto::WritePeerHeader(m.data(), 16, 1008);
            std::memcpy(buffer, m.data(), m.size());
            std::memcpy(from, &a, sizeof a);
            *from_length = sizeof a;
            *user_slot = &slots_[Key(a)];
            return int(m.size());
        }
        for (;;) {
            // Tested on each round, so cleanup also ends a receive that is already blocked.
            if (cleaned) return NATLINK_ESHUTDOWN;
            if (!incoming_.empty()) break;
            if (int r = empty_receive_result.load()) return r;
            // A short wait, not an endless one, because empty_receive_result can change without a
            // notify.
            cv_.wait_for(lk, 5ms);
        }
        Incoming in = std::move(incoming_.front());
        incoming_.pop_front();
        std::memcpy(from, &in.from, sizeof in.from);
        *from_length = sizeof in.from;
        *user_slot = &slots_[Key(in.from)];
        // The address and the slot are filled in by now, so an end tells the transport which
        // connection it concerns and lets it empty that slot.
        if (in.code <= 0) return in.code;
        // For a positive code the return value comes from the bytes, not from the code, and is
        // limited by the caller's buffer; what does not fit is lost with the datagram.
        int n = std::min<int>(length, int(in.bytes.size()));
        std::memcpy(buffer, in.bytes.data(), size_t(n));
        return n;
    }
    int closeconn(int, const sockaddr* address, socklen_t) override {
        std::lock_guard<std::mutex> lk(lock_);
        closed.push_back(*reinterpret_cast<const sockaddr_in*>(address));
        cv_.notify_all();
        return 0;
    }
    int cleanup(int) override {
        std::lock_guard<std::mutex> lk(lock_);
        ++cleanups;
        // Stays set, so later receives also answer with the shutdown. The notify below wakes one
        // that is waiting.
        cleaned = true;
        cv_.notify_all();
        return 0;
    }
    int getsockname(int, sockaddr*, socklen_t*) override { return -1; }
    int set_faults(int, int, int, int, uint32_t) override { return 0; }
    int set_room_callback(int, natlink_room_callback callback, void* context) override {
        std::lock_guard<std::mutex> lk(lock_);
        room_callback = callback;
        room_context = context;
        return 0;
    }
    // Tells of room on a connection, as natlink does.
    void TellRoom() {
        // The pointers are copied under the lock and the call is made without it, so the callback
        // is free to use the fake.
        natlink_room_callback callback;
        void* context;
        {
            std::lock_guard<std::mutex> lk(lock_);
            callback = room_callback;
            context = room_context;
        }
        if (callback) callback(context);
    }

    // Works before or after start(): the queue keeps its entries until a receive takes them, in
    // the order they were pushed.
    void Push(const sockaddr_in& from, int code, Bytes bytes = {}) {
        std::lock_guard<std::mutex> lk(lock_);
        incoming_.push_back({from, code, std::move(bytes)});
        cv_.notify_all();
    }
    // An endpoint not met before gets a null slot here, the same as one whose slot was emptied.
    natlink_user_slot Slot(const sockaddr_in& a) {
        std::lock_guard<std::mutex> lk(lock_);
        return slots_[Key(a)];
    }
    template <class F>
    bool Wait(F done) {
        // The predicate runs under lock_, so it reads the recorded fields directly; Slot, Push or
        // TellRoom inside it would deadlock.
        return WaitFor(lock_, cv_, [&] { return done(); });
    }
    std::mutex& lock() { return lock_; }

    // Recorded under lock().
    std::pair<int, int> init_args;
    sockaddr_in bound{};
    socklen_t bind_length = 0;
    int bind_exclusive = -1;
    std::vector<std::tuple<int, int, int, int>> options;  // level, option, value, length
    std::vector<sockaddr_in> opened, closed;
    std::map<uint64_t, Bytes> sent;
    int send_calls = 0;
    std::vector<int> batches;  // messages per sendmany call
    int receive_calls = 0;
    int cleanups = 0;
    bool cleaned = false;
    natlink_room_callback room_callback = nullptr;
    void* room_context = nullptr;

private:
    std::mutex lock_;
    std::condition_variable cv_;
    std::deque<Incoming> incoming_;
    // A map keeps its elements in place when others are added, so the slot pointers given out by
    // recvfrom2 stay valid.
    std::map<uint64_t, natlink_user_slot> slots_;
};

struct Received {
    uint64_t source;
    Bytes message;
};

class RecordingHandler final : public peer_event_handler {
public:
    bool on_peer_packet(const sockaddr_in& source, const uint8_t* msg, uint32_t len) override {
        // Waits before taking the lock, so a test can still look at the records while the handler
        // is held up.
        if (gate) gate->wait();
        std::lock_guard<std::mutex> lk(lock_);
        got.push_back({Key(source), Bytes(msg, msg + len)});
        cv_.notify_all();
        return true;
    }
    bool on_peer_closed(const sockaddr_in& source) override {
        std::lock_guard<std::mutex> lk(lock_);
        ends.push_back(Key(source));
        cv_.notify_all();
        return true;
    }
    template <class F>
    bool Wait(F done) {
        return WaitFor(lock_, cv_, [&] { return done(); });
    }
    size_t count() {
        std::lock_guard<std::mutex> lk(lock_);
        return got.size();
    }
    // Null means no waiting. Set before start(), since the handler reads it without the lock, and
    // what it points to must outlive the calls.
    std::shared_future<void>* gate = nullptr;
    std::mutex lock_;
    std::condition_variable cv_;
    std::vector<Received> got;
    std::vector<uint64_t> ends;
};

// `body` counts the bytes after the header: a body of 12 gives a message of 20 bytes.
Bytes Message(uint32_t body, uint16_t type, uint8_t seed) {
    Bytes m(body + proto::kPeerHeaderSize);
    proto::WritePeerHeader(m.data(), uint32_t(m.size()), type);
    for (uint32_t i = 0; i < body; ++i) m[proto::kPeerHeaderSize + i] = uint8_t(i * 13 + seed);
    return m;
}

// Copies the body alone and passes on the type; the transport supplies the header, so comparing
// its output with `message` checks that header as well. `message` must hold at least a header.
bool Send(PeerTransport& t, uint32_t ip, uint16_t port, const Bytes& message) {
    uint8_t* body = nullptr;
    uint32_t body_size = uint32_t(message.size() - proto::kPeerHeaderSize);
    PeerTransport::SendBuffer* b = t.get_send_buff(body_size, &body);
    if (!b) return false;
    std::memcpy(body, message.data() + proto::kPeerHeaderSize, body_size);
    proto::PeerHeader h;
    proto::ReadPeerHeader(message.data(), message.size(), &h);
    return t.send_packet(ip, port, b, h.type);
}

// Cuts a recorded byte stream back into messages.
std::vector<Bytes> CutAll(const Bytes& stream) {
    // An incomplete message at the end of the stream is not an error to Feed and would just be
    // absent from the result. Callers therefore wait for the full byte count before cutting.
    struct Collect final : PeerMessageSink {
        void OnPeerMessage(const uint8_t* m, uint32_t n) override { out.emplace_back(m, m + n); }
        std::vector<Bytes> out;
    } collect;
    auto s = std::make_unique<PeerStream>();
    EXPECT_EQ(s->Feed(stream.data(), stream.size(), collect), PeerStream::Result::kOk);
    return collect.out;
}

class FakeTransport : public ::testing::Test {
protected:
    void SetUp() override {
        // Leaves the transport initialised but not started, so each test can set its policy while
        // no thread is using the fake.
        transport = std::make_unique<PeerTransport>(&handler, &fake);
        ASSERT_TRUE(transport->init(Ip("0.0.0.0"), 5288, 48));
    }
    RecordingHandler handler;
    FakeNatlink fake;
    // Declared last and so destroyed first, while the handler and the fake it points to still
    // exist.
    std::unique_ptr<PeerTransport> transport;
};

TEST_F(FakeTransport, InitBindsAndSettingsGoToTheirOptions) {
    {
        std::lock_guard<std::mutex> lk(fake.lock());
        // Room for 48 connections, and several peers allowed.
        EXPECT_EQ(fake.init_args, std::make_pair(48, 1));
        EXPECT_EQ(fake.bind_length, 16u);
        EXPECT_EQ(fake.bind_exclusive, 1);
        EXPECT_EQ(fake.bound.sin_family, AF_INET);
        EXPECT_EQ(ntohs(fake.bound.sin_port), 5288);
    }
    using Opt = std::tuple<int, int, int, int>;
    struct Row {
        std::function<void(PeerTransport&)> call;
        std::vector<Opt> expected;
    };
    // For set_retries, option 7 gets the count itself and option 5 gets half of it rounded down:
    // 12 gives 6, 5 gives 2 and 0 gives 0. Option 3 is 1012 in each of those rows.
    const Row rows[] = {
        {[](PeerTransport& t) { t.set_retries(12); },
         {{0, 7, 12, 4}, {0, 5, 6, 4}, {0, 3, 1012, 4}}},
        {[](PeerTransport& t) { t.set_retries(0); }, {{0, 7, 0, 4}, {0, 5, 0, 4}, {0, 3, 1012, 4}}},
        {[](PeerTransport& t) { t.set_retries(5); }, {{0, 7, 5, 4}, {0, 5, 2, 4}, {0, 3, 1012, 4}}},
        {[](PeerTransport& t) { t.set_keepalive(10000, 3); }, {{0, 9, 10000, 4}, {0, 8, 3, 4}}},
        {[](PeerTransport& t) { t.set_keepalive(0, 0); }, {{0, 9, 0, 4}, {0, 8, 0, 4}}},
    };
    for (const Row& row : rows) {
        {
            // Cleared for each row, so options set by init or by an earlier row do not count. The
            // lock is released before the call, which records its options under the same lock.
            std::lock_guard<std::mutex> lk(fake.lock());
            fake.options.clear();
        }
        row.call(*transport);
        std::lock_guard<std::mutex> lk(fake.lock());
        EXPECT_EQ(fake.options, row.expected);
    }

    // The two ports differ, so an open recorded as a close, or the reverse, would show.
    EXPECT_TRUE(transport->open_nat(Ip("1.2.3.4"), 40001));
    EXPECT_TRUE(transport->close_conn(Ip("1.2.3.4"), 40002));
    std::lock_guard<std::mutex> lk(fake.lock());
    ASSERT_EQ(fake.opened.size(), 1u);
    EXPECT_EQ(Key(fake.opened[0]), Key(Address(Ip("1.2.3.4"), 40001)));
    ASSERT_EQ(fake.closed.size(), 1u);
    EXPECT_EQ(Key(fake.closed[0]), Key(Address(Ip("1.2.3.4"), 40002)));
}

TEST(PeerTransportInit, OneSlotMeansOnePeerAndAFailedBindIsReported) {
    RecordingHandler handler;
    FakeNatlink fake;
    PeerTransport single(&handler, &fake);
    ASSERT_TRUE(single.init(kLoopback, 1, 1));
    // With a single slot the second argument is 0: one peer.
    EXPECT_EQ(fake.init_args, std::make_pair(1, 0));

    FakeNatlink refusing;
    // The bind fails after the fake has handed out its handle, so the transport has to give that
    // handle back, once.
    refusing.bind_result = -3;
    PeerTransport t(&handler, &refusing);
    EXPECT_FALSE(t.init(kLoopback, 1, 48));
    EXPECT_EQ(refusing.cleanups, 1);
}

// Natlink takes a part of a message, or nothing; the rest follows in order, whether messages
// come one by one or many at a wakeup (held: more than one natlink call's worth at once).
TEST(FakeTransportPartial, PartialSendsDeliverEveryByteInOrder) {
    for (bool held : {false, true}) {
        SCOPED_TRACE(held ? "queued under a hold" : "queued one by one");
        RecordingHandler handler;
        FakeNatlink fake;
        PeerTransport transport(&handler, &fake);
        ASSERT_TRUE(transport.init(Ip("0.0.0.0"), 5288, 48));
        // The fake calls the policy without its own lock, so the generator has one of its own.
        std::mutex rng_lock;
        std::mt19937 rng(3);
        fake.send_policy = [&](const sockaddr_in&, int length) {
            std::lock_guard<std::mutex> lk(rng_lock);
            // About one answer in five takes nothing; the others take 1 to 700 bytes, but no more
            // than was offered.
            int r = int(rng() % 5 == 0 ? 0 : 1 + rng() % 700);
            return std::min(r, length);
        };
        ASSERT_TRUE(transport.start());
        const sockaddr_in to[2] = {Address(Ip("10.1.1.1"), 5000), Address(Ip("10.1.1.2"), 6000)};
        std::vector<Bytes> expected[2];
        if (held) transport.hold_sends();
        for (int i = 0; i < 300; ++i) {
            // Every third message goes to the second destination: 100 of the 300, starting with
            // message 0. Interleaving them shows that the remainder of one stream does not slip
            // into the other.
            int d = i % 3 == 0;
            // The body sizes jump about below 5000: message 0 has no body, message 5 has 4885
            // bytes and message 6 has 862.
            Bytes m = Message(uint32_t((i * 977) % 5000), uint16_t(1000 + i), uint8_t(i));
            ASSERT_TRUE(Send(transport, to[d].sin_addr.s_addr, ntohs(to[d].sin_port), m));
            expected[d].push_back(m);
        }
        if (held) transport.release_sends();
        size_t total[2] = {};
        for (int d = 0; d < 2; ++d)
            for (const Bytes& m : expected[d]) total[d] += m.size();
        // The totals must match exactly: extra bytes fail as well as missing ones.
        ASSERT_TRUE(fake.Wait([&] {
            return fake.sent[Key(to[0])].size() == total[0] &&
                   fake.sent[Key(to[1])].size() == total[1];
        }));
        for (int d = 0; d < 2; ++d) {
            std::lock_guard<std::mutex> lk(fake.lock());
            EXPECT_EQ(CutAll(fake.sent[Key(to[d])]), expected[d]);
        }
        transport.stop();
        EXPECT_EQ(transport.queued_sends(), 0u);
    }
}

// The copies of a frame queued under a hold go to natlink in one call when it is released.
TEST_F(FakeTransport, MessagesQueuedUnderAHoldGoOutInOneCall) {
    ASSERT_TRUE(transport->start());
    const sockaddr_in to[3] = {Address(Ip("10.7.7.1"), 5000), Address(Ip("10.7.7.2"), 5000),
                               Address(Ip("10.7.7.3"), 5000)};
    std::vector<Bytes> expected[3];
    transport->hold_sends();
    transport->hold_sends();  // holds nest: only the last release lets them go
    // Messages 0 and 3 go to the first destination, 1 and 4 to the second, 2 and 5 to the third,
    // with bodies of 100 to 2600 bytes. No policy is set, so each send is taken whole and no
    // second round is needed.
    for (int i = 0; i < 6; ++i) {
        Bytes m = Message(uint32_t(100 + i * 500), uint16_t(1015), uint8_t(i));
        ASSERT_TRUE(Send(*transport, to[i % 3].sin_addr.s_addr, 5000, m));
        expected[i % 3].push_back(m);
    }
    transport->release_sends();
    transport->release_sends();
    size_t total[3] = {};
    for (int d = 0; d < 3; ++d)
        for (const Bytes& m : expected[d]) total[d] += m.size();
    ASSERT_TRUE(fake.Wait([&] {
        for (int d = 0; d < 3; ++d)
            if (fake.sent[Key(to[d])].size() != total[d]) return false;
        return true;
    }));
    std::lock_guard<std::mutex> lk(fake.lock());
    // One call with six messages. Had the first of the two releases let them go, or a message
    // slipped out early, there could be more entries or a smaller first one.
    EXPECT_EQ(fake.batches, std::vector<int>{6});
    for (int d = 0; d < 3; ++d) EXPECT_EQ(CutAll(fake.sent[Key(to[d])]), expected[d]);
}

TEST_F(FakeTransport, AnEndedConnectionFreesTheBufferQuietly) {
    const sockaddr_in gone = Address(Ip("10.2.2.2"), 7000);
    const sockaddr_in alive = Address(Ip("10.2.2.3"), 7000);
    fake.send_policy = [&](const sockaddr_in& to, int length) {
        return Key(to) == Key(gone) ? NATLINK_ETIMEDOUT : length;
    };
    ASSERT_TRUE(transport->start());
    Bytes m = Message(100, 1015, 1);
    // Two buffers in the free list first: the second send may reuse the first's buffer or not,
    // depending on the send thread's pace, and the count below must not.
    PeerTransport::SendBuffer* spare[2] = {transport->get_send_buff(100, nullptr),
                                           transport->get_send_buff(100, nullptr)};
    for (auto* b : spare) transport->free_send_buff(b);
    // The message to the ended connection is queued first, so the arrival of the second one also
    // shows that the error did not stop the send thread.
    ASSERT_TRUE(Send(*transport, gone.sin_addr.s_addr, 7000, m));
    ASSERT_TRUE(Send(*transport, alive.sin_addr.s_addr, 7000, m));
    ASSERT_TRUE(fake.Wait([&] { return fake.sent[Key(alive)].size() == m.size(); }));
    transport->stop();
    EXPECT_EQ(transport->free_send_buffers(), 2u);  // both came back to the free list
    std::lock_guard<std::mutex> lk(fake.lock());
    EXPECT_TRUE(fake.closed.empty());  // the connection was already gone
    // The fake makes an entry in `sent` only when bytes are taken, so none at all means that
    // nothing went out.
    EXPECT_EQ(fake.sent.count(Key(gone)), 0u);
}

TEST_F(FakeTransport, AStalledDestinationIsSetAsideAndGivenUpAfterBoundedFailures) {
    const sockaddr_in stalled = Address(Ip("10.3.3.3"), 7000);
    const sockaddr_in alive = Address(Ip("10.3.3.4"), 7000);
    // Counts the calls for the stalled destination. It is atomic because the transport's thread
    // adds to it while the test reads it.
    std::atomic<int> stalled_calls{0};
    fake.send_policy = [&](const sockaddr_in& to, int length) {
        if (Key(to) != Key(stalled)) return length;
        // The first call takes a few bytes, then the window stays full.
        if (stalled_calls++ == 0) return 5;
        std::this_thread::sleep_for(1ms);  // natlink's short wait before answering 0
        return 0;
    };
    ASSERT_TRUE(transport->start());
    Bytes m = Message(3000, 1015, 2);
    ASSERT_TRUE(Send(*transport, stalled.sin_addr.s_addr, 7000, m));
    ASSERT_TRUE(Send(*transport, alive.sin_addr.s_addr, 7000, m));
    // The other destination does not wait for the stalled one to be given up.
    ASSERT_TRUE(fake.Wait([&] { return fake.sent[Key(alive)].size() == m.size(); }));
    // Fewer calls than it takes to give up: the second message got through between the tries for
    // the first.
    EXPECT_LT(stalled_calls.load(), 1 + PeerTransport::kMaxSendFailures);
    ASSERT_TRUE(fake.Wait([&] { return !fake.closed.empty(); }));
    // One call that took 5 bytes, then kMaxSendFailures calls that took nothing; the close follows
    // the last of them.
    EXPECT_EQ(stalled_calls.load(), 1 + PeerTransport::kMaxSendFailures);
    std::lock_guard<std::mutex> lk(fake.lock());
    // A message cut short leaves the far side's stream unreadable: the connection is closed.
    ASSERT_EQ(fake.closed.size(), 1u);
    EXPECT_EQ(Key(fake.closed[0]), Key(stalled));
}

// News of room from natlink makes the send thread try its set-aside destinations again at once;
// those tries are no failures of a destination that still takes nothing, which is given up only
// after its timed tries.
TEST_F(FakeTransport, NewsOfRoomRetriesSetAsideDestinationsWithoutCountingAsFailures) {
    const sockaddr_in stalled = Address(Ip("10.3.3.5"), 7000);
    std::atomic<int> stalled_calls{0};
    fake.send_policy = [&](const sockaddr_in& to, int length) {
        if (Key(to) != Key(stalled)) return length;
        ++stalled_calls;
        return 0;
    };
    {
        std::lock_guard<std::mutex> lk(fake.lock());
        ASSERT_NE(fake.room_callback, nullptr);  // init asked natlink for the news
    }
    ASSERT_TRUE(transport->start());
    ASSERT_TRUE(Send(*transport, stalled.sin_addr.s_addr, 7000, Message(3000, 1015, 3)));
    // The news should find a destination that has already been tried, so the first send comes
    // before it.
    ASSERT_TRUE(fake.Wait([&] { return stalled_calls.load() >= 1; }));
    // Twice as much news as failures allowed, each followed by a try: were they counted, the
    // destination would be given up half-way; without a try for each, the timed tries alone
    // would give it up first.
    for (int i = 0; i < 2 * PeerTransport::kMaxSendFailures; ++i) {
        // Read before the news is given. Read afterwards, it could already include the try that
        // the news caused, and the wait would then need another one.
        const int before = stalled_calls.load();
        fake.TellRoom();
        // Also ends on a close, so a destination given up too early is reported by the check below
        // at once and not after the full wait.
        ASSERT_TRUE(fake.Wait([&] { return stalled_calls.load() > before || !fake.closed.empty(); }));
        std::lock_guard<std::mutex> lk(fake.lock());
        ASSERT_TRUE(fake.closed.empty()) << "given up after " << i << " pieces of news";
    }
}

// Natlink answers "no connection" when its table is full: the table doubles once and the send
// is tried again; past the ceiling the message is dropped at once, and the sends to others
// never wait for it.
TEST_F(FakeTransport, AFullTableGrowsOrDropsTheMessageAndOthersGoOn) {
    const sockaddr_in newcomer = Address(Ip("10.6.6.6"), 7000);
    const sockaddr_in member = Address(Ip("10.6.6.7"), 7000);
    struct Case {
        const char* name;
        bool table_grows;
    };
    for (const Case& c : {Case{"the table grows", true}, Case{"the table is at its ceiling", false}}) {
        SCOPED_TRACE(c.name);
        // These hide the fixture's members of the same names: each case needs a fake with no
        // recorded options and a transport that starts at 48 connections.
        FakeNatlink fake;
        RecordingHandler handler;
        PeerTransport t(&handler, &fake);
        ASSERT_TRUE(t.init(Ip("0.0.0.0"), 5288, 48));
        std::atomic<int> newcomer_calls{0};
        fake.send_policy = [&](const sockaddr_in& to, int length) {
            if (Key(to) != Key(newcomer)) return length;
            ++newcomer_calls;
            // Reads what the transport has asked for so far: 96 is twice the 48 given to init. In
            // the second case the request is recorded in the same way, but the answer stays
            // "full".
            std::lock_guard<std::mutex> lk(fake.lock());
            bool grown = false;
            for (const auto& o : fake.options)
                grown |= std::get<1>(o) == NATLINK_OPT_MAX_CONNECTIONS && std::get<2>(o) == 96;
            return grown && c.table_grows ? length : NATLINK_EFULL;
        };
        ASSERT_TRUE(t.start());
        const Bytes m = Message(200, 1015, 4);
        ASSERT_TRUE(Send(t, newcomer.sin_addr.s_addr, 7000, m));
        ASSERT_TRUE(Send(t, member.sin_addr.s_addr, 7000, m));
        ASSERT_TRUE(fake.Wait([&] { return fake.sent[Key(member)].size() == m.size(); }));
        // After stop no more calls can come, so the counts below are final.
        t.stop();
        EXPECT_EQ(newcomer_calls.load(), 2);  // once, and once more after the table doubled
        std::lock_guard<std::mutex> lk(fake.lock());
        EXPECT_EQ(fake.sent[Key(newcomer)].size(), c.table_grows ? m.size() : 0u);
        // Not a byte of the dropped message was sent, so the far side's stream is still readable
        // and there is no reason to close.
        EXPECT_TRUE(fake.closed.empty());
    }
}

// A frame's copies to many new watchers in one call all find the table full: it grows as far as
// they need (once here), not once for each of them until it reaches its ceiling, and every one
// gets its copy.
TEST_F(FakeTransport, NewDestinationsPastAFullTableGrowItAsFarAsNeededAndAllGetTheirMessages) {
    std::set<uint64_t> table;  // natlink's connections, under fake.lock()
    fake.send_policy = [&](const sockaddr_in& to, int length) {
        std::lock_guard<std::mutex> lk(fake.lock());
        // The limit is the last one the transport asked for, or 48 as given to init while it has
        // asked for none.
        int room = 48;
        for (const auto& o : fake.options)
            if (std::get<1>(o) == NATLINK_OPT_MAX_CONNECTIONS) room = std::get<2>(o);
        // A destination already in the table passes even when it is full; a new one needs a free
        // place. Of the 60 watchers the first 48 get in and 12 are refused, and one doubling to 96
        // has room for all of them.
        if (!table.count(Key(to)) && int(table.size()) >= room) return int(NATLINK_EFULL);
        table.insert(Key(to));
        return length;
    };
    ASSERT_TRUE(transport->start());
    constexpr int kWatchers = 60;
    const Bytes m = Message(3000, 1015, 5);
    // Held so that the copies are all queued before the first is sent; the transport then meets
    // many refusals in the same batch.
    transport->hold_sends();
    for (int i = 0; i < kWatchers; ++i)
        ASSERT_TRUE(Send(*transport, Ip("10.7.7.1"), uint16_t(7000 + i), m));
    transport->release_sends();
    // Every buffer comes back once its message went or was dropped.
    const auto give_up = std::chrono::steady_clock::now() + kWait;
    // While the sends are held no buffer comes back, so the 60 messages use 60 buffers, and that
    // many free ones mean the queue has been dealt with. The deadline ends the loop if some do not
    // return; the checks below then tell what is missing.
    while (transport->free_send_buffers() < size_t(kWatchers) &&
           std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(1ms);
    std::lock_guard<std::mutex> lk(fake.lock());
    std::vector<int> growth;
    for (const auto& o : fake.options)
        if (std::get<1>(o) == NATLINK_OPT_MAX_CONNECTIONS) growth.push_back(std::get<2>(o));
    // Growing once for each refused watcher would add further entries after the 96.
    EXPECT_EQ(growth, std::vector<int>{96});
    for (int i = 0; i < kWatchers; ++i)
        EXPECT_TRUE(fake.sent[Key(Address(Ip("10.7.7.1"), uint16_t(7000 + i)))] == m) << i;
}

TEST_F(FakeTransport, StopReturnsWhileADestinationTakesNothing) {
    // Nothing is ever taken, so stop() finds the send thread with work it cannot finish.
    fake.send_policy = [&](const sockaddr_in&, int) {
        std::this_thread::sleep_for(1ms);
        return 0;
    };
    ASSERT_TRUE(transport->start());
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(Send(*transport, Ip("10.4.4.4"), 7000, Message(60000, 1015, uint8_t(i))));
    // Waits until the send thread is well into its futile tries, so that stop() meets it there and
    // not before its first send.
    ASSERT_TRUE(fake.Wait([&] { return fake.send_calls > 5; }));
    // Run on another thread so that the wait for it can have a limit.
    auto stopped = std::async(std::launch::async, [&] { transport->stop(); });
    EXPECT_EQ(stopped.wait_for(kWait), std::future_status::ready);
    std::lock_guard<std::mutex> lk(fake.lock());
    EXPECT_EQ(fake.cleanups, 1);
}

TEST_F(FakeTransport, ReceivedStreamsAreCutPerConnectionAndEndsReleaseThem) {
    ASSERT_TRUE(transport->start());
    const sockaddr_in a = Address(Ip("10.5.5.1"), 5288);
    const sockaddr_in b = Address(Ip("10.5.5.2"), 5288);
    // With their headers these are 20, 3008 and 18 bytes, so the stream of the first connection is
    // 3028 bytes long.
    const Bytes a1 = Message(12, 1008, 1), a2 = Message(3000, 1015, 2), b1 = Message(10, 1009, 3);
    Bytes a_stream = a1;
    a_stream.insert(a_stream.end(), a2.begin(), a2.end());
    // Interleaved datagrams of two connections: each is cut on its own.
    fake.Push(a, 1000, Bytes(a_stream.begin(), a_stream.begin() + 1000));
    // The split after 5 bytes falls inside the header, which must be kept with its own connection
    // while datagrams of the other one come between.
    fake.Push(b, 5, Bytes(b1.begin(), b1.begin() + 5));
    fake.Push(a, 1000, Bytes(a_stream.begin() + 1000, a_stream.begin() + 2000));
    fake.Push(b, 13, Bytes(b1.begin() + 5, b1.end()));
    fake.Push(a, int(a_stream.size() - 2000), Bytes(a_stream.begin() + 2000, a_stream.end()));
    // The expected order is that of completion: a1 is whole in the first datagram, b1 in the
    // fourth, and a2 with the last 1028 bytes in the fifth.
    ASSERT_TRUE(handler.Wait([&] { return handler.got.size() == 3; }));
    {
        std::lock_guard<std::mutex> lk(handler.lock_);
        EXPECT_EQ(handler.got[0].source, Key(a));
        EXPECT_EQ(handler.got[0].message, a1);
        EXPECT_EQ(handler.got[1].source, Key(b));
        EXPECT_EQ(handler.got[1].message, b1);
        EXPECT_EQ(handler.got[2].message, a2);
    }
    // The transport keeps something in the connection's slot while the connection lives; after the
    // end the slot must be null again.
    EXPECT_NE(fake.Slot(a), nullptr);

    // Half a large message, then the end: nothing more is delivered, the slot is emptied and
    // the connection closed; the next contact starts clean.
    const Bytes big = Message(5000, 1015, 4);
    fake.Push(a, 1472, Bytes(big.begin(), big.begin() + 1472));
    fake.Push(a, NATLINK_ECLOSED);
    ASSERT_TRUE(handler.Wait([&] { return handler.ends.size() == 1; }));
    ASSERT_TRUE(fake.Wait([&] { return fake.closed.size() == 1; }));
    EXPECT_EQ(fake.Slot(a), nullptr);
    // The same address again, now with another message. If the 1472 bytes from before were still
    // held, these would be taken as more of the large message and nothing would be delivered.
    fake.Push(a, int(b1.size()), b1);
    ASSERT_TRUE(handler.Wait([&] { return handler.got.size() == 4; }));
    std::lock_guard<std::mutex> lk(handler.lock_);
    EXPECT_EQ(handler.ends[0], Key(a));
    EXPECT_EQ(handler.got[3].message, b1);
}

TEST_F(FakeTransport, BadLengthClosesTheConnectionAndIgnoresItsRest) {
    ASSERT_TRUE(transport->start());
    const sockaddr_in a = Address(Ip("10.6.6.1"), 5288);
    const Bytes good = Message(4, 1008, 1);
    Bytes bad(8, 0);  // a zero length once made the cutter spin for ever
    Bytes first = good;
    first.insert(first.end(), bad.begin(), bad.end());
    // A whole message and then the bad header in one datagram: the first must still be delivered.
    fake.Push(a, int(first.size()), first);
    fake.Push(a, int(good.size()), good);  // arrives before the end: ignored
    ASSERT_TRUE(fake.Wait([&] { return fake.closed.size() == 1; }));
    // The end of the connection is what clears the broken state, so the datagram pushed after it
    // is read as the start of a new stream.
    fake.Push(a, NATLINK_ECLOSED);
    ASSERT_TRUE(handler.Wait([&] { return handler.ends.size() == 1; }));
    fake.Push(a, int(good.size()), good);  // a new connection from the same address
    ASSERT_TRUE(handler.Wait([&] { return handler.got.size() == 2; }));
    std::lock_guard<std::mutex> lk(handler.lock_);
    EXPECT_EQ(handler.got[0].message, good);
    EXPECT_EQ(handler.got[1].message, good);
    std::lock_guard<std::mutex> lk2(fake.lock());
    EXPECT_EQ(fake.closed.size(), 2u);  // the bad stream's and the end's
}

TEST_F(FakeTransport, ReceiveErrorsDoNotSpin) {
    // Each receive now answers with this error at once instead of blocking.
    fake.empty_receive_result = NATLINK_EINVAL;
    ASSERT_TRUE(transport->start());
    std::this_thread::sleep_for(300ms);
    int calls;
    {
        std::lock_guard<std::mutex> lk(fake.lock());
        calls = fake.receive_calls;
    }
    // Fewer than 100 calls in about 300 ms means that the receive thread pauses after an error.
    EXPECT_LT(calls, 100);  // a spinning thread makes millions
    // The fake blocks on an empty queue again, and the message pushed next shows that the thread
    // outlived the errors.
    fake.empty_receive_result = 0;
    const Bytes m = Message(4, 1008, 1);
    fake.Push(Address(Ip("10.7.7.7"), 1), int(m.size()), m);
    EXPECT_TRUE(handler.Wait([&] { return handler.got.size() == 1; }));  // still receiving
}

TEST_F(FakeTransport, DatagramsInFlightAreCappedWhileTheHandlerIsSlow) {
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    // The first message then blocks the handler until the gate opens, while the flood keeps
    // offering more. Both are set before start(), so no message slips past.
    handler.gate = &gate;
    fake.flood = true;
    ASSERT_TRUE(transport->start());
    // The receive thread stops taking datagrams once the cap is out with the dispatch thread.
    int last = -1;
    auto give_up = std::chrono::steady_clock::now() + kWait;
    // Samples the number of receive calls every 200 ms until two samples agree, which shows that
    // the receive thread has stopped asking. As `last` starts at -1, the first sample cannot end
    // the loop.
    for (;;) {
        std::this_thread::sleep_for(200ms);
        int calls;
        {
            std::lock_guard<std::mutex> lk(fake.lock());
            calls = fake.receive_calls;
        }
        if (calls == last) break;
        last = calls;
        ASSERT_LT(std::chrono::steady_clock::now(), give_up);
    }
    EXPECT_GE(last, int(PeerTransport::kMaxDatagramsOut));
    // A small margin above the cap, for calls that are not matched by a datagram out with the
    // handler.
    EXPECT_LE(last, int(PeerTransport::kMaxDatagramsOut) + 2);
    // Turned off before the gate opens; otherwise the flood would go on as the handler catches up,
    // and the stop below would not be seen by the receiver.
    fake.flood = false;
    release.set_value();
    EXPECT_TRUE(handler.Wait([&] { return handler.got.size() >= size_t(last) - 1; }));
    // Stopped here and not left to the fixture, because `gate` is a local that the handler points
    // to and it is gone before the transport is destroyed.
    transport->stop();
}

// ---- over the real natlink on loopback ----

class LoopbackHandler final : public peer_event_handler {
public:
    // Messages carry (sender id, index) in their first body bytes; every one must arrive once,
    // whole and in order.
    bool on_peer_packet(const sockaddr_in&, const uint8_t* msg, uint32_t len) override {
        std::lock_guard<std::mutex> lk(lock_);
        // Counted apart: without a body there is no index, so these leave `next` as it is.
        if (len == proto::kPeerHeaderSize) {
            ++headers_only;  // a message with no body
        } else if (len < 16) {
            // Too short for the header and the two numbers, 8 bytes each.
            ++faults;
        } else {
            proto::PeerHeader h;
            proto::ReadPeerHeader(msg, len, &h);
            ByteReader r(msg + proto::kPeerHeaderSize, len - proto::kPeerHeaderSize);
            uint32_t index = r.U32();
            uint32_t seed = r.U32();
            std::mt19937 rng(seed);
            // A message that is lost, repeated or out of order arrives with an index other than
            // the expected one.
            bool whole = h.length == len && index == next;
            // Draws the same numbers as SendNumbered, one for each byte from offset 16, and stops
            // at the first that differs.
            for (uint32_t i = 16; i < len && whole; ++i) whole = msg[i] == uint8_t(rng());
            if (!whole) ++faults;
            // Follows the index received, so one gap is one fault: if 7 comes where 5 was
            // expected, 8 is expected next and the rest can still match.
            next = index + 1;
        }
        cv_.notify_all();
        return true;
    }
    bool on_peer_closed(const sockaddr_in&) override {
        std::lock_guard<std::mutex> lk(lock_);
        ++ends;
        return true;
    }
    // Returns once the message with index n - 1, or a later one, has arrived; the faults are for
    // the caller to check.
    bool WaitCount(uint32_t n) {
        return WaitFor(lock_, cv_, [&] { return next >= n; });
    }
    std::mutex lock_;
    std::condition_variable cv_;
    uint32_t next = 0;
    uint32_t headers_only = 0;
    int faults = 0;
    int ends = 0;
};

bool SendHeaderOnly(PeerTransport& t, uint16_t port) {
    uint8_t* body = nullptr;
    PeerTransport::SendBuffer* b = t.get_send_buff(0, &body);
    return b && t.send_packet(kLoopback, port, b, 1008);
}

// body_size must be at least 8, for the index and the seed.
bool SendNumbered(PeerTransport& t, uint16_t port, uint32_t index, uint32_t body_size) {
    uint8_t* body = nullptr;
    PeerTransport::SendBuffer* b = t.get_send_buff(body_size, &body);
    if (!b) return false;
    ByteWriter w(body, body_size);
    w.U32(index);
    // The product wraps at 32 bits. The factor is odd, so different indexes give different seeds
    // and so different bodies.
    uint32_t seed = index * 2654435761u;
    w.U32(seed);
    std::mt19937 rng(seed);
    // Body offset 8 is message offset 16, where the receiver starts checking; both sides must draw
    // exactly one number for each byte.
    for (uint32_t i = 8; i < body_size; ++i) body[i] = uint8_t(rng());
    return t.send_packet(kLoopback, port, b, 1015);
}

TEST(PeerTransportLoopback, MessagesArriveOnceWholeAndInOrderDespiteLossDuplicationReordering) {
    LoopbackHandler ha, hb;
    PeerTransport a(&ha), b(&hb);
    // Port 0 leaves the choice to the system, so runs side by side do not collide; the ports are
    // read back after the start.
    ASSERT_TRUE(a.init(kLoopback, 0, 8));
    ASSERT_TRUE(b.init(kLoopback, 0, 8));
    for (PeerTransport* t : {&a, &b}) {
        t->set_keepalive(10000, 3);
        t->set_retries(12);
    }
    ASSERT_TRUE(a.set_fault_injection(10, 5, 10, 21));
    ASSERT_TRUE(b.set_fault_injection(10, 5, 10, 22));
    ASSERT_TRUE(a.start());
    ASSERT_TRUE(b.start());
    const uint16_t port_a = a.local_port(), port_b = b.local_port();
    ASSERT_NE(port_a, 0);
    ASSERT_NE(port_b, 0);

    constexpr uint32_t kCount = 1500;  // each way
    auto sizes = [](uint32_t seed) {
        std::mt19937 rng(seed);
        std::vector<uint32_t> out;
        for (uint32_t i = 0; i < kCount; ++i) {
            // 8 bytes to 64 KiB in all, spread evenly over the orders of magnitude
            double exponent = 4.0 + 12.0 * double(rng() % 10000) / 10000.0;
            // A draw of 5000 gives the exponent 10 and a total of 1024, so a body of 1016. The
            // lowest exponent would give 16 bytes; the floor of 24 leaves room for the index and
            // the seed.
            uint32_t total = std::max<uint32_t>(24, uint32_t(std::pow(2.0, exponent)));
            // The exponent stays below 16, so the draw cannot reach 65536; the first message is
            // given that size directly.
            if (i == 0) total = 65536;
            out.push_back(total - uint32_t(proto::kPeerHeaderSize));
        }
        return out;
    };
    auto send_all = [&](PeerTransport& t, uint16_t port, uint32_t seed) {
        uint32_t index = 0;
        for (uint32_t body : sizes(seed)) {
            // One message without a body before each tenth numbered one, so 150 each way; the
            // count is checked at the end.
            if (index % 10 == 0) {
                ASSERT_TRUE(SendHeaderOnly(t, port));
            }
            ASSERT_TRUE(SendNumbered(t, port, index++, body));
        }
    };
    // Both directions run at once, so each side sends while it is receiving.
    std::thread back([&] { send_all(b, port_a, 2); });
    send_all(a, port_b, 1);
    back.join();
    // Both sides are waited for before either is stopped, since stopping one could cut off what
    // the other still has to deliver or resend.
    EXPECT_TRUE(hb.WaitCount(kCount));
    EXPECT_TRUE(ha.WaitCount(kCount));
    a.stop();
    b.stop();
    EXPECT_EQ(ha.faults + hb.faults, 0);
    EXPECT_EQ(ha.next, kCount);
    EXPECT_EQ(hb.next, kCount);
    EXPECT_EQ(ha.headers_only, kCount / 10);
    EXPECT_EQ(hb.headers_only, kCount / 10);
    // Despite the faults put in, neither side may take the connection for ended.
    EXPECT_EQ(ha.ends + hb.ends, 0);
}

TEST(PeerTransportLoopback, StopEndsWithinABoundWhileTheFarSideIsGone) {
    LoopbackHandler ha;
    PeerTransport a(&ha);
    ASSERT_TRUE(a.init(kLoopback, 0, 8));
    a.set_retries(12);
    ASSERT_TRUE(a.start());
    uint16_t port_b;
    {
        LoopbackHandler hb;
        PeerTransport b(&hb);
        ASSERT_TRUE(b.init(kLoopback, 0, 8));
        ASSERT_TRUE(b.start());
        port_b = b.local_port();
        // Delivered while the far side still lives, so the connection is in use when it
        // disappears.
        ASSERT_TRUE(SendNumbered(a, port_b, 0, 100));
        ASSERT_TRUE(hb.WaitCount(1));
    }  // b is gone
    // 59 messages of 65000 bytes, about 3.8 MB, with nobody left to take them. Queuing them must
    // still succeed, because the sending is done by another thread.
    for (uint32_t i = 1; i < 60; ++i) ASSERT_TRUE(SendNumbered(a, port_b, i, 65000));
    std::this_thread::sleep_for(100ms);  // let the send thread block on the full window
    auto stopped = std::async(std::launch::async, [&] { a.stop(); });
    EXPECT_EQ(stopped.wait_for(kWait), std::future_status::ready);
}

}  // namespace
