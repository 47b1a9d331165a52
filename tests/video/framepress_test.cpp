// The coder on the test pattern: what the camera sends must come back as the picture it was,
// every frame one picture, key frames where the flag says and often enough for a late watcher.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "common/framepress.h"
#include "support/videocases.h"

namespace {

using videotest::CameraFormat;

// Eighty frames leave room for at least three gaps of 25 between key frames. Frame 40 is no
// multiple of 25, so a coder merely counting by 25 from frame 0 would not put a key frame there.
constexpr uint32_t kFrames = 80;
constexpr uint32_t kForcedKey = 40;  // asked for, as when sending turns on

// Sets only size, depth and code, as an announcement carries them; the image size keeps its
// default. The depth is cut to 16 bits, so it must stay below 65536 to arrive unchanged.
FrameFormat Announced(int32_t width, int32_t height, int32_t bits, uint32_t fourcc = kFourccXvid) {
    FrameFormat f;
    f.width = width;
    f.height = height;
    f.bits = uint16_t(bits);
    f.compression = fourcc;
    return f;
}

// Each frame makes the whole trip before the next one starts: pattern, coded bytes, picture,
// comparison. Both states live across the loop because a frame that is no key frame is decoded
// from what came before it.
TEST(Framepress, PatternComesBackThroughTheCoder) {
    FrameCodecState encoder;  // the camera's settings: quality 1, a key frame within 25
    FrameFormat in = CameraFormat(), coded_format;
    ASSERT_EQ(compress_get_format(encoder, in, &coded_format), 0);
    EXPECT_EQ(coded_format.compression, kFourccXvid);
    // One buffer serves all frames. After each compress only the first coded_format.image_size
    // bytes belong to the current frame; the rest may be left from an earlier one.
    std::vector<uint8_t> coded(compress_get_size(encoder, in));
    ASSERT_EQ(compress_begin(encoder, in, coded_format), 0);

    FrameCodecState decoder;
    FrameFormat announced = Announced(320, 240, 24), picture_format;
    ASSERT_EQ(decompress_get_format(decoder, announced, &picture_format), 0);
    EXPECT_EQ(picture_format.height, 240);  // bottom-up, as the camera's frames
    EXPECT_EQ(picture_format.image_size, 230400u);
    ASSERT_EQ(decompress_begin(decoder, announced, picture_format), 0);
    std::vector<uint8_t> picture(picture_format.image_size);

    // With -1000 the gap check fails at once if frame 0 is no key frame, since 0 + 1000 is above
    // 24.
    int last_key = -1000;
    // 99 is what Psnr gives for equal pictures, so the first frame with any loss below that lowers
    // it.
    double worst_psnr = 99;
    for (uint32_t n = 0; n < kFrames; ++n) {
        SCOPED_TRACE(n);
        const auto frame = videotest::PatternFrame(n);
        FrameCodecRequest request;
        // The flags work both ways: going in they ask for a key frame, and after compress they
        // tell whether the frame became one.
        request.flags = n == kForcedKey ? kFrameKeyFlag : 0;
        request.output_format = &coded_format;
        request.output = coded;
        request.input_format = &in;
        request.input = frame;
        ASSERT_EQ(compress(encoder, request), 0);
        const std::span<const uint8_t> bytes(coded.data(), coded_format.image_size);
        const bool key = (request.flags & kFrameKeyFlag) != 0;

        // One picture in, one out: a coder that held a frame back or packed two together would
        // give a count of 0 or 2.
        EXPECT_EQ(videotest::PictureCount(bytes), 1);
        EXPECT_EQ(key, videotest::IntraPicture(bytes));
        if (n == 0 || n == kForcedKey) {
            EXPECT_TRUE(key);
        }
        if (key) {
            // The stream header comes again with every key frame.
            ASSERT_GE(bytes.size(), 4u);
            EXPECT_EQ(bytes[0], 0);
            EXPECT_EQ(bytes[1], 0);
            EXPECT_EQ(bytes[2], 1);
            EXPECT_EQ(bytes[3], 0xB0);
            last_key = int(n);
        } else {
            // Other frames begin with the picture start code itself, with no header before it.
            EXPECT_EQ(videotest::PictureStart(bytes), 0);
        }
        // After a key frame at 0, frame 24 is still within the limit, but frame 25 must be a key
        // frame itself.
        EXPECT_LE(int(n) - last_key, 24) << "no key frame within 25 frames";

        // The coded length can differ from frame to frame, so the decoder's input format is
        // brought up to date before each call.
        announced.image_size = coded_format.image_size;
        FrameFormat got;
        FrameCodecRequest back;
        back.output_format = &got;
        back.output = picture;
        back.input_format = &announced;
        back.input = bytes;
        ASSERT_EQ(decompress(decoder, back), 0);
        EXPECT_EQ(got.width, 320);
        EXPECT_EQ(got.height, 240);
        EXPECT_EQ(got.image_size, 230400u);
        EXPECT_EQ((back.flags & kFrameKeyFlag) != 0, key);
        const double psnr = videotest::Psnr(frame, picture);
        // 30 dB is a mean square error of 255 * 255 / 1000, about 65, or roughly 8 levels per
        // byte.
        EXPECT_GE(psnr, 30.0);
        worst_psnr = std::min(worst_psnr, psnr);
    }
    // The limit alone does not tell how close the worst frame came to it, so the figure goes into
    // the test report.
    RecordProperty("worst_psnr_db", std::to_string(worst_psnr));
    compress_end(encoder);
    decompress_end(decoder);
    EXPECT_EQ(encoder.coder, nullptr);
    compress_end(encoder);  // ending what is not open is harmless
    decompress_end(decoder);
}

// The largest size, 1920 by 1080, is itself taken, and one pixel more in either direction is
// refused.
TEST(Framepress, DecoderRefusesStreamsOutOfBounds) {
    const struct {
        FrameFormat announced;
        bool taken;
    } rows[] = {
        {Announced(320, 240, 24), true},
        {Announced(1920, 1080, 24), true},
        {Announced(1, 1, 24), true},
        {Announced(0, 0, 24), false},
        {Announced(65535, 65535, 24), false},
        {Announced(1921, 1080, 24), false},
        {Announced(1920, 1081, 24), false},
        {Announced(320, -240, 24), false},
        {Announced(320, 240, 0), false},
        {Announced(320, 240, 32), false},
        {Announced(320, 240, 24, 0x58564944 /* DIVX */), false},
        {Announced(320, 240, 24, 0), false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.announced.width << "x" << r.announced.height << "x"
                                        << r.announced.bits << " " << r.announced.compression);
        FrameCodecState state;
        FrameFormat out;
        EXPECT_EQ(decompress_get_format(state, r.announced, &out) == 0, r.taken);
        if (!r.taken) {
            // Even with a made-up output format nothing is set up.
            out = CameraFormat(r.announced.width, r.announced.height);
            EXPECT_NE(decompress_begin(state, r.announced, out), 0);
            EXPECT_EQ(state.coder, nullptr);
            continue;
        }
        EXPECT_EQ(out.image_size, FrameImageSize(r.announced.width, r.announced.height, 24));
        ASSERT_EQ(decompress_begin(state, r.announced, out), 0);
        decompress_end(state);
    }
}

// Each call must refuse by itself: an error for the format, 0 for the buffer size, an error from
// begin and no coder left behind. A caller that ignores the first answer still gets no coder.
TEST(Framepress, EncoderRefusesWhatTheCameraCannotGive) {
    for (const FrameFormat& f : {CameraFormat(0, 0), CameraFormat(320, 0), CameraFormat(1921, 240)}) {
        FrameCodecState state;
        FrameFormat out;
        EXPECT_NE(compress_get_format(state, f, &out), 0);
        EXPECT_EQ(compress_get_size(state, f), 0u);
        EXPECT_NE(compress_begin(state, f, out), 0);
        EXPECT_EQ(state.coder, nullptr);
    }
    // The size is a good one here, so only the depth can cause the refusal.
    FrameFormat wrong_bits = CameraFormat();
    wrong_bits.bits = 32;
    FrameCodecState state;
    FrameFormat out;
    EXPECT_NE(compress_get_format(state, wrong_bits, &out), 0);
}

TEST(Framepress, ImageSizeWithoutOverflow) {
    const int64_t big = std::numeric_limits<int64_t>::max();
    // A size of 0 stands both for an empty picture and for one that cannot be given. 321 pixels
    // take 963 bytes, padded to 964. 65535 by 65535 needs 12884705280 bytes, which would wrap in
    // 32 bits to a plausible 4294770688. The lowest int64 has no positive counterpart, so that
    // height cannot simply be negated.
    const struct {
        int64_t width, height, bits;
        uint64_t size;
    } rows[] = {
        {320, 240, 24, 230400},
        {320, -240, 24, 230400},
        {321, 1, 24, 964},  // rows padded to four bytes
        {1920, 1080, 24, 6220800},
        {0, 240, 24, 0},
        {65535, 65535, 24, 0},  // past 32 bits
        {int64_t(1) << 32, 1, 24, 0},
        {-1, 1, 24, 0},
        {big, big, big, 0},
        {1, std::numeric_limits<int64_t>::min(), 24, 0},
    };
    for (const auto& r : rows)
        EXPECT_EQ(FrameImageSize(r.width, r.height, r.bits), r.size)
            << r.width << "x" << r.height << "x" << r.bits;
}

}  // namespace
