// Sizes and level arithmetic of the voice path.
#include <gtest/gtest.h>

#include <numeric>

#include "relay/soundbackend.h"
#include "relay/voicemath.h"

TEST(VoiceMath, BlockSizesFollowTheFormat) {
    struct Case {
        uint32_t block_ms;
        uint32_t block_bytes, encoded, capture_items;
    };
    // 20 ms gives 8000 * 2 * 20 / 1000 = 320 bytes, and each 160 bytes of sound become 10 coded
    // bytes. The item count is 1000 / block_ms; it falls back to 50 when block_ms is 0 and when
    // the quotient is 0, as with 2000 ms.
    for (const Case& c : {Case{20, 320, 20, 50}, Case{60, 960, 60, 16}, Case{10, 160, 10, 100},
                          Case{0, 0, 0, 50}, Case{2000, 32000, 2000, 50}}) {
        SCOPED_TRACE(c.block_ms);
        EXPECT_EQ(BlockBytes(16, 1, 8000, c.block_ms), c.block_bytes);
        EXPECT_EQ(EncodedBytesPerBlock(c.block_bytes), c.encoded);
        EXPECT_EQ(CaptureItemCount(c.block_ms), c.capture_items);
    }
    // A block that is not a whole number of coded frames: only whole frames count.
    EXPECT_EQ(BlockBytes(16, 1, 11025, 20), 441u);
    // 441 bytes hold two whole frames of 160 bytes, giving 20 coded bytes; the other 121 bytes do
    // not count.
    EXPECT_EQ(EncodedBytesPerBlock(441), 20u);
}

TEST(VoiceMath, VolumeToLevelAndBack) {
    struct Case {
        int volume;
        int32_t level;
        int back;
    };
    // A level is in hundredths of a decibel, 100 per volume step: volume 50 gives (50 - 100) * 100
    // = -5000. Volumes outside 0 to 100 are clamped first, so they do not read back as given.
    for (const Case& c :
         {Case{0, -10000, 0}, Case{1, -9900, 1}, Case{50, -5000, 50}, Case{99, -100, 99},
          Case{100, 0, 100}, Case{-5, -10000, 0}, Case{250, 0, 100}}) {
        SCOPED_TRACE(c.volume);
        EXPECT_EQ(VolumeToLevel(c.volume), c.level);
        EXPECT_EQ(LevelToVolume(c.level), c.back);
    }
    // Reading back clamps and truncates.
    EXPECT_EQ(LevelToVolume(300), 100);
    EXPECT_EQ(LevelToVolume(-20000), 0);
    // (-5050 + 10000) / 100 is 49.5, cut to 49.
    EXPECT_EQ(LevelToVolume(-5050), 49);
}

TEST(VoiceMath, LevelGainIsDecibels) {
    EXPECT_EQ(LevelToGainQ15(kLevelFull), kUnityGainQ15);
    EXPECT_EQ(LevelToGainQ15(kLevelSilent), 0);
    // 10^(-6/20) is 0.5012, about 39 above the exact half in Q15, hence the wide tolerance. At -20
    // dB the ratio is exactly a tenth, so only rounding is allowed for.
    EXPECT_NEAR(LevelToGainQ15(-600), kUnityGainQ15 / 2, 100);  // -6 dB: half
    EXPECT_NEAR(LevelToGainQ15(-2000), kUnityGainQ15 / 10, 2);  // -20 dB: a tenth
}

TEST(VoiceMath, MixingSaturatesInsteadOfWrapping) {
    const int16_t loud[3] = {30000, -30000, 100};
    int32_t mix[3] = {0, 0, 0};
    MixScaled(mix, loud, 3, kUnityGainQ15);
    // The second call adds to the first. The 32-bit mix holds 60000 unharmed, and the limit is
    // applied only by SaturateInto().
    MixScaled(mix, loud, 3, kUnityGainQ15);
    int16_t out[3];
    SaturateInto(out, mix, 3);
    EXPECT_EQ(out[0], 32767);
    EXPECT_EQ(out[1], -32768);
    EXPECT_EQ(out[2], 200);
    int32_t half[1] = {0};
    MixScaled(half, loud, 1, kUnityGainQ15 / 2);
    EXPECT_EQ(half[0], 15000);
}

TEST(VoiceMath, RingSpanSplitsAtTheEnd) {
    struct Case {
        size_t offset, length, ring;
        RingParts parts;
    };
    // The offset is taken modulo the ring, so 13 becomes 3, and the length is capped at the ring
    // size, so 30 from offset 5 gives 5 + 5. A span ending exactly at the end, 6 + 4, has no
    // second part. An empty ring gives zeros instead of a division by zero.
    for (const Case& c :
         {Case{0, 4, 10, {0, 4, 0}}, Case{6, 4, 10, {6, 4, 0}}, Case{8, 4, 10, {8, 2, 2}},
          Case{9, 10, 10, {9, 1, 9}}, Case{13, 2, 10, {3, 2, 0}}, Case{5, 30, 10, {5, 5, 5}},
          Case{3, 4, 0, {0, 0, 0}}}) {
        SCOPED_TRACE(testing::Message() << c.offset << "+" << c.length << "/" << c.ring);
        const RingParts p = SplitRing(c.offset, c.length, c.ring);
        EXPECT_EQ(p.first_offset, c.parts.first_offset);
        EXPECT_EQ(p.first_length, c.parts.first_length);
        EXPECT_EQ(p.second_length, c.parts.second_length);
    }
}

TEST(VoiceMath, SampleRingKeepsOrderAcrossTheWrap) {
    SampleRing ring;
    ring.Reset(8);
    std::vector<int16_t> in(6);
    std::iota(in.begin(), in.end(), 1);
    ring.Push(in.data(), 6);
    int16_t out[8];
    // Taking four samples moves the read position on, so the next six must be written across the
    // end of the eight-sample ring.
    ASSERT_EQ(ring.Pop(out, 4), 4u);
    EXPECT_EQ(out[3], 4);
    ring.Push(in.data(), 6);  // wraps: 5 6 | 1 2 3 4 5 6
    EXPECT_EQ(ring.size(), 8u);
    ASSERT_EQ(ring.Pop(out, 8), 8u);
    const int16_t want[8] = {5, 6, 1, 2, 3, 4, 5, 6};
    EXPECT_TRUE(std::equal(out, out + 8, want));

    // Over-full drops the oldest; under-full pads with silence.
    ring.Push(in.data(), 6);
    // Twelve samples into eight places drop the oldest four, leaving 5 6 1 2 3 4 5 6.
    ring.Push(in.data(), 6);
    EXPECT_EQ(ring.size(), 8u);
    ASSERT_EQ(ring.Pop(out, 2), 2u);
    EXPECT_EQ(out[0], 5);
    // Trimming drops from the old end: 1 to 6 are left after the pop, and 4 5 6 stay. The pop of
    // five then reports three and fills the other two with zeros.
    ring.TrimTo(3);
    ASSERT_EQ(ring.Pop(out, 5), 3u);
    const int16_t tail[5] = {4, 5, 6, 0, 0};
    EXPECT_TRUE(std::equal(out, out + 5, tail));
}

// What the sound server is asked for: the playback lead as the target, and never a device buffer
// or capture fragment below 10 ms (80 bytes at 8 kHz mono, 160 at 16 kHz).
TEST(VoiceMath, StreamBufferingKeepsTheServerAboveTenMilliseconds) {
    struct Case {
        uint32_t rate, block, lead, capture_blocks;
        uint32_t target, request, device, fragment, capture_max;
    };
    // The target is block times lead, but at least 640 bytes at 8 kHz and 1280 at 16 kHz: 80 * 1
    // and 320 * 0 are both raised to 640. The request and the device buffer are each a quarter of
    // the target.
    for (const Case& c : {Case{8000, 320, 2, 10, 640, 160, 160, 320, 3200},
                          Case{8000, 960, 2, 16, 1920, 480, 480, 960, 15360},
                          Case{8000, 160, 2, 0, 640, 160, 160, 160, 640},
                          Case{8000, 80, 1, 10, 640, 160, 160, 160, 800},
                          Case{16000, 320, 2, 10, 1280, 320, 320, 320, 3200},
                          Case{8000, 320, 0, 10, 640, 160, 160, 320, 3200}}) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, block " << c.block << " x " << c.lead);
        SoundStreamConfig config;
        config.rate = c.rate;
        config.block_bytes = c.block;
        config.playback_lead = c.lead;
        config.capture_blocks = c.capture_blocks;
        const StreamBuffering plan = PlanBuffering(config);
        EXPECT_EQ(plan.play_target, c.target);
        EXPECT_EQ(plan.play_request, c.request);
        EXPECT_EQ(plan.device_buffer, c.device);
        // Playback begins once one block is there, without waiting for the whole lead: 960 of 1920
        // bytes in the second row.
        EXPECT_EQ(plan.play_start, std::min(c.block, c.target));
        EXPECT_EQ(plan.capture_fragment, c.fragment);
        EXPECT_EQ(plan.capture_max, c.capture_max);
        // The server's device buffer under latency adjusting.
        EXPECT_EQ(plan.device_buffer, (plan.play_target - 2 * plan.play_request) / 2);
    }
}
