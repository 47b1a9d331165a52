// Reading the notification sounds' RIFF WAVE files.
#include "platform/soundplay.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// RIFF numbers are stored with the low byte first, whatever the byte order of the machine.
void Put16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Copies exactly four characters and no NUL, so t must have at least four.
void Tag(std::vector<uint8_t>& b, const char* t) {
    b.insert(b.end(), t, t + 4);
}

// Builds a WAVE file from its fields without checking that they agree, so a test can state lengths
// that do not match the bytes present. The defaults give 50 bytes: 12 of RIFF header, 24 of format
// chunk, 8 of data header and 6 of samples.
struct Wav {
    uint16_t format = 1, channels = 1, bits = 16;
    uint32_t rate = 8000;
    uint32_t fmt_length = 16;
    std::vector<uint8_t> extra_chunk;  // an odd-length chunk before the data
    uint32_t data_length = 6;          // as written in the header
    size_t data_present = 6;           // bytes that follow

    std::vector<uint8_t> Bytes() const {
        std::vector<uint8_t> b;
        Tag(b, "RIFF");
        // The RIFF length is left 0 in files that must decode, so the decoder may not depend on
        // it.
        Put32(b, 0);
        Tag(b, "WAVE");
        Tag(b, "fmt ");
        Put32(b, fmt_length);
        Put16(b, format);
        Put16(b, channels);
        Put32(b, rate);
        Put32(b, rate * channels * bits / 8);
        Put16(b, static_cast<uint16_t>(channels * bits / 8));
        Put16(b, bits);
        for (uint32_t i = 16; i < fmt_length; ++i) b.push_back(0);
        if (!extra_chunk.empty()) {
            Tag(b, "LIST");
            Put32(b, static_cast<uint32_t>(extra_chunk.size()));
            b.insert(b.end(), extra_chunk.begin(), extra_chunk.end());
            // RIFF chunks start on even offsets. The filler byte is not counted in the chunk's
            // length: three bytes are stored with length 3 but take up 4.
            if (extra_chunk.size() % 2) b.push_back(0);
        }
        Tag(b, "data");
        Put32(b, data_length);
        for (size_t i = 0; i < data_present; ++i) b.push_back(static_cast<uint8_t>(i + 1));
        return b;
    }
};

TEST(SoundFile, DecodesPcmAndRefusesTheRest) {
    struct Case {
        const char* name;
        Wav wav;
        bool ok;
        // Counts bytes, not frames: 6 means three 16-bit mono frames or three 8-bit stereo frames.
        size_t samples;
    };
    Wav stereo8;
    stereo8.channels = 2;
    stereo8.bits = 8;
    Wav padded;
    padded.extra_chunk = {'a', 'b', 'c'};
    padded.fmt_length = 18;
    Wav short_data;  // the writer never filled in the length: what is there counts
    short_data.data_length = 0xFFFFFFFF;
    Wav odd;  // half a 16-bit frame at the end is cut
    odd.data_length = 7;
    odd.data_present = 7;
    Wav compressed;
    compressed.format = 3;
    Wav bits24;
    bits24.bits = 24;
    Wav no_rate;
    no_rate.rate = 0;
    Wav empty;
    empty.data_length = 0;
    empty.data_present = 0;
    const Case cases[] = {
        {"16-bit mono", Wav{}, true, 6},
        {"8-bit stereo", stereo8, true, 6},
        {"odd chunk before the data", padded, true, 6},
        {"data length past the end", short_data, true, 6},
        {"half a frame", odd, true, 6},
        {"not PCM", compressed, false, 0},
        {"24-bit", bits24, false, 0},
        {"rate 0", no_rate, false, 0},
        {"no samples", empty, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = c.wav.Bytes();
        WavSound sound;
        ASSERT_EQ(DecodeWav(bytes.data(), bytes.size(), sound), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(sound.samples.size(), c.samples);
        EXPECT_EQ(sound.channels, c.wav.channels);
        EXPECT_EQ(sound.bits, c.wav.bits);
        EXPECT_EQ(sound.rate, c.wav.rate);
    }
}

TEST(SoundFile, EveryTruncationIsRefusedOrCut) {
    const std::vector<uint8_t> bytes = Wav{}.Bytes();
    // Up to the data chunk's header nothing decodes; after it, only what arrived is taken.
    const size_t data_at = bytes.size() - 6;
    for (size_t n = 0; n < bytes.size(); ++n) {
        WavSound sound;
        const bool ok = DecodeWav(bytes.data(), n, sound);
        // One whole 16-bit frame is needed: at n = 45 half a frame has arrived and decoding fails,
        // at n = 46 it succeeds.
        EXPECT_EQ(ok, n >= data_at + 2) << n;
        if (ok) {
            EXPECT_LE(sound.samples.size(), n - data_at);
        }
    }
    // A format chunk that claims to run past the end.
    std::vector<uint8_t> bad = bytes;
    // Byte 16 is the low byte of the format chunk's length, after 12 bytes of RIFF header and the
    // 4-byte tag. It now claims 255 bytes where 30 are left.
    bad[16] = 0xFF;
    WavSound sound;
    EXPECT_FALSE(DecodeWav(bad.data(), bad.size(), sound));
}

TEST(SoundFile, MissingFileFailsQuietlyAndThePlayerEnds) {
    EXPECT_FALSE(PlayWavFile("/nonexistent/newuser.wav"));
    // The player goes out of scope right after two failing requests, so its destructor has to
    // finish with nothing played.
    SoundPlayer player;
    player.Play("/nonexistent/newuser.wav");
    player.Play("");
}

}  // namespace
