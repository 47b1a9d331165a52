/*
 * Feeds PeerStream byte streams cut into datagrams and checks which messages come out, after which
 * datagram, and with what result. Small helpers build messages and cut them up, Recorder copies
 * each delivery together with the index of the datagram being fed, and a Watchdog bounds the time
 * of each case. A table covers the chosen cuts and the bad lengths; the tests after it cover the
 * largest message, random cuts, Reset and the number of spare buffers.
 */
#include "common/peerlink/peerstream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Aborts the whole run when a case does not finish: a cutter that loops must not hang ctest.
class Watchdog {
public:
    explicit Watchdog(const char* what, std::chrono::seconds limit = std::chrono::seconds(30))
        : thread_([this, what, limit] {
              std::unique_lock<std::mutex> lk(lock_);
              // The predicate makes an early notify harmless: if done_ is already set when the
              // thread gets here, the wait returns at once.
              if (!cv_.wait_for(lk, limit, [this] { return done_; })) {
                  std::fprintf(stderr, "watchdog: '%s' did not finish\n", what);
                  // A test thread caught in a loop cannot be stopped from outside, so the process
                  // ends.
                  std::abort();
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lk(lock_);
            done_ = true;
        }
        cv_.notify_all();
        // The thread uses the lock and the flag, so it has to end before they are destroyed.
        thread_.join();
    }

private:
    std::mutex lock_;
    std::condition_variable cv_;
    bool done_ = false;
    // Declared last because members are built in order: the thread starts in the constructor and
    // needs the others ready.
    std::thread thread_;
};

// A message with a header of total length `total` (at least 8) and a recognisable body.
Bytes Message(uint32_t total, uint16_t type, uint8_t seed = 0) {
    Bytes m(total);
    proto::WritePeerHeader(m.data(), total, type);
    // Byte i is i * 7 + seed cut to 8 bits: with seed 1, byte 8 is 57 and byte 45 is 316 - 256 =
    // 60. A total of 8 leaves a header alone.
    for (uint32_t i = 8; i < total; ++i) m[i] = uint8_t(i * 7 + seed);
    return m;
}

// Just a header claiming `length`.
Bytes Header(uint32_t length) {
    // The buffer stays 8 bytes whatever length is claimed, so impossible lengths can be written
    // without making such a message.
    Bytes h(8);
    proto::WritePeerHeader(h.data(), length, 1);
    return h;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Takes [from, to). `to` may lie past the end and is cut back, which Datagrams needs for its last
// piece: 5000 bytes become 1472, 1472, 1472 and 584. `from` is not checked and must lie inside.
Bytes Slice(const Bytes& b, size_t from, size_t to) {
    return Bytes(b.begin() + from, b.begin() + std::min(to, b.size()));
}

// Splits into datagrams of at most 1472 bytes.
std::vector<Bytes> Datagrams(const Bytes& stream, size_t size = 1472) {
    std::vector<Bytes> out;
    for (size_t i = 0; i < stream.size(); i += size) out.push_back(Slice(stream, i, i + size));
    return out;
}

// Equality compares the index as well as the bytes, so a message delivered one datagram late fails
// a case.
struct Delivery {
    size_t after;  // index of the datagram whose feed delivered it
    Bytes message;
    bool operator==(const Delivery&) const = default;
};

class Recorder final : public PeerMessageSink {
public:
    void OnPeerMessage(const uint8_t* message, uint32_t length) override {
        got.push_back({current, Bytes(message, message + length)});
    }
    // Set by the table test before each Feed; tests that leave it at 0 compare messages alone.
    size_t current = 0;
    std::vector<Delivery> got;
};

const Bytes kSmallA = Message(20, 1, 1);
const Bytes kSmallB = Message(30, 2, 2);
const Bytes kSmallC = Message(8, 3, 3);
const Bytes kFrame = Message(5000, 1015, 4);
// 1024 and 1025 lie on the two sides of the size at which the table expects a large buffer. The
// seeds differ, so mixed-up bodies would show.
const Bytes k1024 = Message(1024, 5, 5);
const Bytes k1025 = Message(1025, 6, 6);
const Bytes k2000 = Message(2000, 7, 7);
const Bytes kHundred = Message(100, 8, 8);

// last_result is compared with the answer to the final datagram alone. large_after may be empty,
// and then large mode is not checked.
struct Case {
    const char* name;
    std::vector<Bytes> datagrams;
    std::vector<Delivery> expected;
    PeerStream::Result last_result = PeerStream::Result::kOk;
    std::vector<bool> large_after = {};  // large mode after each datagram, when given
};

TEST(PeerStream, CutsTheTableOfDatagramSequences) {
    using R = PeerStream::Result;
    const uint32_t cap = PeerStream::kMaxMessage;
    // An expected index is that of the datagram which completes the message. The 5000-byte frame
    // ends with the 584 bytes of datagram 3, so large mode holds after datagrams 0 to 2 and is off
    // after 3.
    const std::vector<Case> cases = {
        {"three small messages in one datagram",
         {Cat({kSmallA, kSmallB, kSmallC})},
         {{0, kSmallA}, {0, kSmallB}, {0, kSmallC}}},
        {"a 5000-byte frame in four datagrams comes whole after the fourth",
         Datagrams(kFrame),
         {{3, kFrame}},
         R::kOk,
         {true, true, true, false}},
        {"1024 bytes in two datagrams stay in the staging area",
         {Slice(k1024, 0, 600), Slice(k1024, 600, 1024)},
         {{1, k1024}},
         R::kOk,
         {false, false}},
        {"1025 bytes in two datagrams go to a large buffer",
         {Slice(k1025, 0, 600), Slice(k1025, 600, 1025)},
         {{1, k1025}},
         R::kOk,
         {true, false}},
        {"a small message after a large one in the same datagram comes at once",
         {Slice(k2000, 0, 1472), Cat({Slice(k2000, 1472, 2000), kSmallA})},
         {{1, k2000}, {1, kSmallA}}},
        {"a large message, then the start of another, in one datagram",
         {Cat({Slice(k2000, 0, 1000)}), Cat({Slice(k2000, 1000, 2000), Slice(kFrame, 0, 400)}),
          Slice(kFrame, 400, 5000)},
         {{1, k2000}, {2, kFrame}}},
        {"a header split after 3 bytes is completed",
         {Slice(kHundred, 0, 3), Slice(kHundred, 3, 100)},
         {{1, kHundred}}},
        {"a datagram of one byte at a time",
         {Slice(kSmallA, 0, 1), Slice(kSmallA, 1, 2), Slice(kSmallA, 2, 20)},
         {{2, kSmallA}}},
        {"length 0", {Header(0)}, {}, R::kBadLength},
        {"length 1", {Header(1)}, {}, R::kBadLength},
        {"length 7", {Header(7)}, {}, R::kBadLength},
        {"length of the cap plus one", {Header(cap + 1)}, {}, R::kBadLength},
        {"length 0xFFFFFFF0", {Header(0xFFFFFFF0u)}, {}, R::kBadLength},
        {"a good message before a bad length is delivered",
         {Cat({kSmallA, Header(3)})},
         {{0, kSmallA}},
         R::kBadLength},
        {"a bad length later in the stream", {kSmallB, Header(2)}, {{0, kSmallB}}, R::kBadLength},
        {"nothing is cut once the stream broke", {Header(5), kSmallA}, {}, R::kBroken},
    };
    for (const Case& c : cases) {
        // One watchdog for each case, so the name it prints is that of the case that hung.
        Watchdog watchdog(c.name);
        PeerStream stream;
        Recorder sink;
        PeerStream::Result r = PeerStream::Result::kOk;
        for (size_t i = 0; i < c.datagrams.size(); ++i) {
            sink.current = i;
            r = stream.Feed(c.datagrams[i].data(), c.datagrams[i].size(), sink);
            if (i < c.large_after.size()) {
                EXPECT_EQ(stream.large_mode(), c.large_after[i]) << c.name << " after " << i;
            }
        }
        EXPECT_EQ(r, c.last_result) << c.name;
        EXPECT_EQ(sink.got, c.expected) << c.name;
    }
}

TEST(PeerStream, MessageOfExactlyTheCapIsDelivered) {
    Watchdog watchdog("cap");
    // The small message that follows shows that the stream goes on after one of the largest size.
    const Bytes big = Message(PeerStream::kMaxMessage, 9);
    PeerStream stream;
    Recorder sink;
    for (const Bytes& d : Datagrams(Cat({big, kSmallC})))
        ASSERT_EQ(stream.Feed(d.data(), d.size(), sink), PeerStream::Result::kOk);
    ASSERT_EQ(sink.got.size(), 2u);
    EXPECT_TRUE(sink.got[0].message == big);
    EXPECT_EQ(sink.got[1].message, kSmallC);
}

TEST(PeerStream, RandomCutsOfARandomStreamDeliverEveryMessageInOrder) {
    Watchdog watchdog("random");
    // A fixed seed, so a failure can be repeated.
    std::mt19937 rng(5);
    std::vector<Bytes> messages;
    Bytes stream_bytes;
    for (int i = 0; i < 3000; ++i) {
        // About a quarter of the sizes are drawn from 8 to 9007 and the rest from 8 to 307, which
        // mixes staged and large messages. The body seed repeats after 256 messages, but the type
        // does not.
        uint32_t size = 8 + rng() % (rng() % 4 == 0 ? 9000 : 300);
        messages.push_back(Message(size, uint16_t(i), uint8_t(i)));
        stream_bytes.insert(stream_bytes.end(), messages.back().begin(), messages.back().end());
    }
    PeerStream stream;
    Recorder sink;
    for (size_t at = 0; at < stream_bytes.size();) {
        // At least 1 byte, so the loop moves on each time, and at most what is left.
        size_t n = std::min<size_t>(1 + rng() % 1472, stream_bytes.size() - at);
        ASSERT_EQ(stream.Feed(stream_bytes.data() + at, n, sink), PeerStream::Result::kOk);
        at += n;
    }
    // Stops here on a wrong count, since the loop below indexes both lists.
    ASSERT_EQ(sink.got.size(), messages.size());
    for (size_t i = 0; i < messages.size(); ++i)
        ASSERT_TRUE(sink.got[i].message == messages[i]) << i;
    EXPECT_EQ(stream.staged(), 0u);
    EXPECT_FALSE(stream.large_mode());
    EXPECT_LE(stream.spare_count(), 1u);  // one buffer serves every large message in turn
}

TEST(PeerStream, ResetDropsAHalfReceivedLargeMessageAndStartsClean) {
    Watchdog watchdog("reset");
    PeerStream stream;
    Recorder sink;
    // Half of the 5000 bytes: the header is known and the rest is still awaited. Without the Reset
    // below, the next bytes would be taken as the missing half.
    ASSERT_EQ(stream.Feed(kFrame.data(), 2500, sink), PeerStream::Result::kOk);
    ASSERT_TRUE(stream.large_mode());
    stream.Reset();
    EXPECT_FALSE(stream.large_mode());
    EXPECT_EQ(stream.spare_count(), 1u);  // the buffer stays for the next large message
    for (const Bytes& d : Datagrams(Cat({kSmallA, kFrame})))
        ASSERT_EQ(stream.Feed(d.data(), d.size(), sink), PeerStream::Result::kOk);
    ASSERT_EQ(sink.got.size(), 2u);
    EXPECT_EQ(sink.got[0].message, kSmallA);
    EXPECT_TRUE(sink.got[1].message == kFrame);
    EXPECT_EQ(stream.spare_count(), 1u);

    // A broken stream is usable again after Reset.
    Bytes bad = Header(4);
    EXPECT_EQ(stream.Feed(bad.data(), bad.size(), sink), PeerStream::Result::kBadLength);
    EXPECT_TRUE(stream.broken());
    stream.Reset();
    EXPECT_EQ(stream.Feed(kSmallB.data(), kSmallB.size(), sink), PeerStream::Result::kOk);
    EXPECT_EQ(sink.got.back().message, kSmallB);
}

TEST(PeerStream, SparesDoNotPileUpWhenSizesKeepGrowing) {
    Watchdog watchdog("spares");
    PeerStream stream;
    Recorder sink;
    // The sizes run 1100, 2600 and so on to 199100. Each is larger than the last, so a buffer kept
    // from one message may be too small for the next and must not be kept beside its successor.
    for (uint32_t size = 1100; size < 200000; size += 1500) {
        const Bytes m = Message(size, 1);
        for (const Bytes& d : Datagrams(m))
            ASSERT_EQ(stream.Feed(d.data(), d.size(), sink), PeerStream::Result::kOk);
        EXPECT_LE(stream.spare_count(), 1u);
    }
}

}  // namespace
