// Frames from other members are outside input: whatever arrives, nothing crashes and nothing is
// decoded from a frame that is not what its member announced.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/framepress.h"
#include "proto/bytes.h"
#include "roomclient/capture/celldecoder.h"
#include "support/videocases.h"

namespace {

using Bytes = std::vector<uint8_t>;

// SetUp codes three pattern frames afresh for each test and wraps the first as a ready message
// body, so a refusal can be followed by a frame known to decode. Order matters when the stream is
// fed in: a key frame needs nothing before it, a later frame may need the ones it follows.
class CellDecoderTest : public testing::Test {
protected:
    void SetUp() override {
        stream_ = videotest::CodedPattern(3);
        // A failed assertion here ends SetUp and gtest skips the test body, so tests may index the
        // stream without checking it.
        ASSERT_EQ(stream_.size(), 3u);
        ASSERT_TRUE(stream_[0].key);
        key_ = videotest::FrameBody(stream_[0].bytes, true);
    }
    // A picture that must stay as it is when a frame is refused.
    static Picture Untouched() {
        // Seven pixels of three bytes are 21, padded to 24 per row, and five rows make the 120
        // bytes. No stream coded here has this size, so a picture written by mistake shows up.
        Picture p;
        p.width = 7;
        p.height = 5;
        p.stride = 24;
        p.bgr.assign(120, 0xAB);
        return p;
    }
    static bool IsUntouched(const Picture& p) {
        return p.width == 7 && p.height == 5 && p.bgr == Bytes(120, 0xAB);
    }

    std::vector<videotest::CodedFrame> stream_;
    Bytes key_;
};

// Overwrites the four bytes at offset 8 and leaves the coded data alone, so head and data
// disagree. The body is taken by value, so key_ itself stays intact; it must hold at least 12
// bytes.
Bytes WithLength(Bytes body, uint32_t length) {
    ByteWriter w(body.data() + 8, 4);
    w.U32(length);
    return body;
}

// The size counts the prefix too: 3000 with a nine byte prefix adds 2991 random bytes, and a
// prefix already that long comes back unchanged. The standard fixes what mt19937 yields for a
// seed, so a failing case repeats on every machine.
Bytes Garbage(size_t size, uint32_t seed, Bytes prefix = {}) {
    std::mt19937 random(seed);
    Bytes bytes = prefix;
    while (bytes.size() < size) bytes.push_back(uint8_t(random()));
    return bytes;
}

TEST_F(CellDecoderTest, HostileFramesDecodeNothing) {
    const Bytes coded = stream_[0].bytes;
    const Bytes small_key = videotest::CodedPattern(1, 160, 120).at(0).bytes;
    const struct {
        std::string name;
        Bytes body;
    } rows[] = {
        {"empty", {}},
        {"shorter than the head", Bytes(key_.begin(), key_.begin() + 10)},
        {"head without a frame", videotest::FrameBody({}, true)},
        {"length one past the body", WithLength(key_, uint32_t(coded.size() + 1))},
        {"length of 4 GiB", WithLength(key_, 0xFFFFFFFFu)},
        {"key frame cut short by its head", Bytes(key_.begin(), key_.end() - 1)},
        {"garbage", videotest::FrameBody(Garbage(2000, 1), true)},
        {"garbage after a stream header start",
         videotest::FrameBody(Garbage(3000, 2, {0, 0, 1, 0xB0, 0x03, 0, 0, 1, 0xB5}), true)},
        {"garbage after a picture start", videotest::FrameBody(Garbage(3000, 3, {0, 0, 1, 0xB6}), false)},
        {"a key frame of another size", videotest::FrameBody(small_key, true)},
        {"a lone byte", videotest::FrameBody(Bytes{0x7f}, false)},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        CellDecoder cell;
        ASSERT_TRUE(cell.BeginCellDecoder(kFourccXvid, 320, 240, 24));
        Picture picture = Untouched();
        EXPECT_FALSE(cell.Decode(r.body, picture));
        EXPECT_TRUE(IsUntouched(picture));
        // The decoder is still good for the member's next real frames.
        Picture good;
        bool key = false;
        EXPECT_TRUE(cell.Decode(key_, good, &key));
        EXPECT_TRUE(key);
        EXPECT_EQ(good.width, 320);
        EXPECT_EQ(good.height, 240);
        EXPECT_EQ(good.stride, 960u);
        EXPECT_EQ(good.bgr.size(), 230400u);
    }
}

TEST_F(CellDecoderTest, GarbageInTheMiddleOfAStream) {
    CellDecoder cell;
    ASSERT_TRUE(cell.BeginCellDecoder(kFourccXvid, 320, 240, 24));
    Picture picture;
    ASSERT_TRUE(cell.Decode(key_, picture));
    ASSERT_TRUE(cell.Decode(videotest::FrameBody(stream_[1].bytes, stream_[1].key), picture));
    // One cell takes thirty garbage bodies in a row, seeds 10 to 39, so damage that builds up
    // inside the decoder would show even if a single bad frame passes.
    for (uint32_t seed = 10; seed < 40; ++seed) {
        Picture untouched = Untouched();
        EXPECT_FALSE(cell.Decode(videotest::FrameBody(Garbage(1500, seed), false), untouched))
            << seed;
        EXPECT_TRUE(IsUntouched(untouched));
    }
    // A key frame is the fair check afterwards, as it decodes without the pictures before it.
    EXPECT_TRUE(cell.Decode(key_, picture));
}

TEST_F(CellDecoderTest, RefusedAnnouncementsDecodeNothing) {
    const struct {
        uint32_t fourcc;
        int32_t width, height, bits;
    } rows[] = {
        {kFourccXvid, 0, 0, 24},         {kFourccXvid, 65535, 65535, 24},
        {kFourccXvid, 320, 240, 32},     {kFourccXvid, -320, 240, 24},
        {kFourccXvid, 320, 240, 100000}, {0, 320, 240, 24},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.width << "x" << r.height << "x" << r.bits);
        CellDecoder cell;
        EXPECT_FALSE(cell.BeginCellDecoder(r.fourcc, r.width, r.height, r.bits));
        // A refusal must leave the cell unconfigured, so even a good key frame is turned away.
        EXPECT_FALSE(cell.configured());
        Picture picture = Untouched();
        EXPECT_FALSE(cell.Decode(key_, picture));
        EXPECT_TRUE(IsUntouched(picture));
    }
    // A cell refused once takes the member's next, sound announcement.
    CellDecoder cell;
    EXPECT_FALSE(cell.BeginCellDecoder(kFourccXvid, 65535, 65535, 24));
    ASSERT_TRUE(cell.BeginCellDecoder(kFourccXvid, 320, 240, 24));
    Picture picture;
    EXPECT_TRUE(cell.Decode(key_, picture));
}

TEST_F(CellDecoderTest, EndedOrNeverSetUp) {
    CellDecoder cell;
    // The same picture goes through both refusals, before setup and after the end, so one check at
    // the end covers both.
    Picture picture = Untouched();
    EXPECT_FALSE(cell.Decode(key_, picture));
    ASSERT_TRUE(cell.BeginCellDecoder(kFourccXvid, 320, 240, 24));
    cell.EndCellDecoder();
    EXPECT_FALSE(cell.Decode(key_, picture));
    EXPECT_TRUE(IsUntouched(picture));
}

}  // namespace
