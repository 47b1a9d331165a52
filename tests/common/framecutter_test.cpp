// Frame header, packet pool and stream cutter, fed byte streams directly.
#include "common/framecutter.h"

#include <gtest/gtest.h>

#include "common/packetbuf.h"
#include "proto/packetheader.h"
#include "common/support/framecases.h"

using proto::PacketHeader;
using proto::kMaxPacketBody;
using proto::kMaxPacketFrame;

namespace {

TEST(PacketHeader, EncodesLittleEndianWithZeroReserved) {
    uint8_t out[PacketHeader::kSize];
    PacketHeader{0x1234, 0xA1B2C3D4}.Encode(out);
    // Type 0x1234 goes out as 34 12 after the two reserved zero bytes, and the length follows low
    // byte first in bytes 4 to 7.
    const uint8_t expected[] = {0, 0, 0x34, 0x12, 0xD4, 0xC3, 0xB2, 0xA1};
    EXPECT_EQ(0, memcmp(out, expected, sizeof(out)));

    PacketHeader back;
    // The reserved bytes are 0xFF here, and Decode has to accept the header whatever they hold.
    const uint8_t wire[] = {0xFF, 0xFF, 0x34, 0x12, 0xD4, 0xC3, 0xB2, 0xA1};
    ASSERT_TRUE(PacketHeader::Decode(wire, sizeof(wire), &back));
    EXPECT_EQ(0x1234, back.type);
    EXPECT_EQ(0xA1B2C3D4u, back.length);
    // One byte less than the 8-byte header is refused.
    EXPECT_FALSE(PacketHeader::Decode(wire, 7, &back));
}

TEST(PacketPool, RoundsUpAndReusesFirstFit) {
    EXPECT_EQ(1024u, PacketPool::RoundedCapacity(0));
    EXPECT_EQ(1024u, PacketPool::RoundedCapacity(1023));
    // An exact multiple of 1024 still moves up a whole step, so the capacity is strictly larger
    // than the size asked for in all three checks.
    EXPECT_EQ(2048u, PacketPool::RoundedCapacity(1024));

    PacketPool pool;
    PacketBuffer* big = pool.Take(3000);
    PacketBuffer* small = pool.Take(10);
    ASSERT_TRUE(big && small);
    EXPECT_EQ(3072u, big->capacity);
    // The order of these two calls matters: the buffer put back first is expected at the head of
    // the free list below.
    pool.Put(big);
    pool.Put(small);
    // The head of the free list is the first that fits, even when a tighter one follows.
    EXPECT_EQ(big, pool.Take(10));
    // Nothing free holds 5000 bytes: a new buffer.
    PacketBuffer* fresh = pool.Take(5000);
    // Buffers big, small and fresh. The small one was free all along but cannot hold 5000 bytes.
    EXPECT_EQ(3u, pool.allocated_count());
    EXPECT_EQ(nullptr, pool.Take(kMaxPacketFrame + 1));
    pool.Put(big);
    pool.Put(fresh);
    EXPECT_EQ(pool.allocated_count(), pool.free_count());
}

// Collects the frames a cutter delivers; buffers come from a pool so leaks show.
class Collector : public FrameSink {
public:
    // A null return does not end the stream: the cutter skips that frame's bytes and goes on with
    // the next header.
    PacketBuffer* TakeFrameBuffer(uint32_t frame_length) override {
        return refuse ? nullptr : pool.Take(frame_length);
    }
    // The frame belongs to the sink from here on, so it goes back to the pool once its body is
    // copied. Returning false stops the cutter.
    bool OnFrame(PacketBuffer* frame) override {
        PacketHeader h;
        EXPECT_TRUE(PacketHeader::Decode(frame->frame(), frame->length, &h));
        EXPECT_EQ(frame->length, h.length + PacketHeader::kSize);
        frames.push_back({h.type, {frame->body(), frame->body() + h.length}});
        pool.Put(frame);
        return frames.size() != stop_after;
    }
    // Takes back a buffer whose frame was never completed, as when Reset drops half a frame.
    void ReturnFrameBuffer(PacketBuffer* frame) override { pool.Put(frame); }
    // Offers a frame that lies whole in the staging area. With kCopy it takes the buffer route
    // through TakeFrameBuffer and OnFrame; otherwise it is used here and no pool buffer is needed.
    Staged OnStagedFrame(const uint8_t* frame, uint32_t length) override {
        if (!in_place) return Staged::kCopy;
        PacketHeader h;
        EXPECT_TRUE(PacketHeader::Decode(frame, length, &h));
        EXPECT_EQ(length, h.length + PacketHeader::kSize);
        frames.push_back({h.type, {frame + PacketHeader::kSize, frame + length}});
        return frames.size() != stop_after ? Staged::kUsed : Staged::kStop;
    }

    PacketPool pool;
    bool in_place = false;
    std::vector<TestFrame> frames;
    bool refuse = false;
    // 0 means never stop: the count is compared after a push, when it is at least 1.
    size_t stop_after = 0;
};

class FrameCutterCases : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FrameCutterCases, DeliversEachFrameOnceInOrder) {
    const FrameCase& c = GetParam();
    // A one-segment staging area puts most frames on the partial path; the default holds them.
    for (size_t staging : {size_t{1464}, FrameCutter::kStagingSize})
        for (bool in_place : {false, true}) {
            Collector sink;
            sink.in_place = in_place;
            {
                // The inner scope destroys the cutter before the pool is counted, while the sink
                // it points to is still alive.
                FrameCutter cutter(&sink, staging);
                for (const auto& part : SplitStream(c))
                    ASSERT_TRUE(cutter.Feed(part.data(), part.size()));
                EXPECT_EQ(0u, cutter.pending());
            }
            EXPECT_EQ(c.frames, sink.frames) << "staging " << staging << " in place " << in_place;
            EXPECT_EQ(sink.pool.allocated_count(), sink.pool.free_count());
        }
}

INSTANTIATE_TEST_SUITE_P(Chunkings, FrameCutterCases, ::testing::ValuesIn(FrameCases()),
                         [](const auto& info) { return info.param.name; });

TEST(FrameCutter, RefusesHeadersAboveTheCapWithoutAllocating) {
    // One above the cap, then values that break 32-bit sums with the 8-byte header: 0x7FFFFFF8 + 8
    // is 0x80000000, negative if signed, while 0xFFFFFFF8 + 8 wraps to 0 and 0xFFFFFFFF + 8 to 7.
    for (uint32_t length : {kMaxPacketBody + 1, 0x7FFFFFF8u, 0xFFFFFFF8u, 0xFFFFFFFFu}) {
        Collector sink;
        FrameCutter cutter(&sink);
        std::vector<uint8_t> stream = EncodeFrames({MakeFrame(1, 3)});
        uint8_t bad[PacketHeader::kSize];
        PacketHeader{2, length}.Encode(bad);
        stream.insert(stream.end(), bad, bad + sizeof(bad));
        EXPECT_FALSE(cutter.Feed(stream.data(), stream.size())) << length;
        EXPECT_TRUE(cutter.oversized());
        EXPECT_EQ(1u, sink.frames.size());  // the good frame before it still arrived
        // This one buffer is the good frame's; the refused header asked for none.
        EXPECT_EQ(1u, sink.pool.allocated_count());
        EXPECT_EQ(0u, cutter.pending());
    }
}

TEST(FrameCutter, AcceptsABodyAtTheCap) {
    Collector sink;
    FrameCutter cutter(&sink);
    // The one-byte frame behind the largest one shows that the cutter finds the next header in the
    // right place.
    std::vector<TestFrame> frames = {MakeFrame(1, kMaxPacketBody), MakeFrame(2, 1)};
    std::vector<uint8_t> stream = EncodeFrames(frames);
    ASSERT_TRUE(cutter.Feed(stream.data(), stream.size()));
    EXPECT_EQ(frames, sink.frames);
}

TEST(FrameCutter, SkipsFramesThatGetNoBufferAndKeepsInStep) {
    // A staged frame and a partial one are both skipped; the stream stays in step after them.
    Collector sink;
    FrameCutter cutter(&sink);
    std::vector<uint8_t> first = EncodeFrames({MakeFrame(1, 20), MakeFrame(2, 3000)});
    sink.refuse = true;
    // Feed still succeeds, because a frame without a buffer is a loss the stream survives.
    ASSERT_TRUE(cutter.Feed(first.data(), first.size()));
    EXPECT_TRUE(sink.frames.empty());
    sink.refuse = false;
    std::vector<TestFrame> after = {MakeFrame(3, 5), MakeFrame(4, 2000)};
    std::vector<uint8_t> second = EncodeFrames(after);
    ASSERT_TRUE(cutter.Feed(second.data(), second.size()));
    EXPECT_EQ(after, sink.frames);
}

TEST(FrameCutter, ResetDropsHalfAFrameAndStopEndsCutting) {
    Collector sink;
    FrameCutter cutter(&sink);
    std::vector<uint8_t> stream = EncodeFrames({MakeFrame(1, 4000)});
    // The frame is 4008 bytes with its header, so this stops 1992 bytes into the body. The pending
    // count includes the header.
    ASSERT_TRUE(cutter.Feed(stream.data(), 2000));
    EXPECT_EQ(2000u, cutter.pending());
    cutter.Reset();
    EXPECT_EQ(0u, cutter.pending());
    EXPECT_EQ(sink.pool.allocated_count(), sink.pool.free_count());

    // A sink that stops after the first frame: the rest of the read is dropped.
    std::vector<uint8_t> three = EncodeFrames({MakeFrame(1, 1), MakeFrame(2, 1), MakeFrame(3, 1)});
    // The half frame was never delivered, so the sink is still empty and the first frame of the
    // next read reaches the limit.
    sink.stop_after = 1;
    EXPECT_FALSE(cutter.Feed(three.data(), three.size()));
    // Feed returns false both for a stop and for a bad header; oversized() tells the two apart.
    EXPECT_FALSE(cutter.oversized());
    EXPECT_EQ(1u, sink.frames.size());
    EXPECT_EQ(0u, cutter.pending());
}

}  // namespace
