// The echo canceller on a synthetic echo: the far end's sound comes back delayed and weaker,
// with some room noise on top.
#include <gtest/gtest.h>

#include <cmath>

#include "relay/caudio.h"
#include "relay/voicecodec.h"
#include "support/voicefakes.h"

using namespace voicetest;

namespace {

constexpr int kRate = 8000;
// As the voice engine runs it.
constexpr int kFrame = CAudio::kProcessFrameSamples;
constexpr int kTailMs = CAudio::kEchoTailMs;

// An echo path: taps of {delay in samples, gain}.
struct Tap {
    size_t delay;
    double gain;
};

// Runs the far-end sound through the echo path (with room noise added) and the canceller;
// answers how many decibels it removed over the second after the first `settle` seconds. From
// `change_at` seconds on the echo takes the path `later` instead; `hold`, when given, receives
// how far the canceller held its reference back at the end.
double EchoReduction(const std::vector<int16_t>& far_source, const std::vector<Tap>& path,
                     double settle = 2.0, double change_at = 0, const std::vector<Tap>& later = {},
                     int* hold = nullptr) {
    const size_t total = static_cast<size_t>((settle + 1) * kRate) / kFrame * kFrame;
    const size_t change = change_at > 0 ? static_cast<size_t>(change_at * kRate) : total;
    std::vector<int16_t> far(total);
    for (size_t i = 0; i < total; ++i) far[i] = far_source[i % far_source.size()];
    const std::vector<int16_t> noise = Noise(total, 40, 7);
    std::vector<int16_t> mic(total);
    for (size_t i = 0; i < total; ++i) {
        double echo = 0;
        for (const Tap& tap : i < change ? path : later)
            if (i >= tap.delay) echo += tap.gain * far[i - tap.delay];
        mic[i] = static_cast<int16_t>(std::lround(echo) + noise[i]);
    }
    EchoCanceller canceller;
    EXPECT_TRUE(canceller.Init(kFrame, kRate, kTailMs));
    std::vector<int16_t> out(total);
    for (size_t i = 0; i < total; i += kFrame) canceller.Process(&mic[i], &far[i], &out[i]);
    if (hold) *hold = canceller.reference_delay();
    const size_t from = static_cast<size_t>(settle * kRate);
    return 10 * std::log10((Energy(&mic[from], total - from) + 1) /
                           (Energy(&out[from], total - from) + 1));
}

// Noise shaped a little, as a voice's spectrum falls off.
std::vector<int16_t> VoiceLikeNoise() {
    std::vector<int16_t> far = Noise(kRate * 4, 8000, 3);
    for (size_t i = far.size() - 1; i > 0; --i)
        far[i] = static_cast<int16_t>((far[i] + far[i - 1]) / 2);
    return far;
}

constexpr size_t k40ms = kRate * 40 / 1000;

TEST(EchoCanceller, RemovesTwentyDecibelsOfEchoWithinTwoSeconds) {
    struct Case {
        const char* name;
        std::vector<Tap> path;
        double min_db;
    };
    const std::vector<Case> cases = {
        {"37 ms, half gain, with a little room reverberation",
         {{k40ms - 24, 0.5}, {k40ms, 0.15}, {k40ms + 66, -0.08}},
         20},
        {"35 ms, half gain", {{k40ms - 40, 0.5}}, 20},
        {"70 ms, half gain", {{k40ms + 240, 0.5}}, 20},
        // A strong echo within a sample or two of a whole number of frames is the filter's weak
        // spot (it settles near 17 dB there); the canceller moves it into the first frame.
        {"exactly 40 ms, half gain", {{k40ms, 0.5}}, 20},
        {"exactly 20 ms, half gain", {{k40ms / 2, 0.5}}, 20},
    };
    const std::vector<int16_t> far = VoiceLikeNoise();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_GE(EchoReduction(far, c.path), c.min_db);
    }
}

// The canceller holds its reference back so that the main echo sits half a frame into its
// filter; echoes beyond the filter are looked for behind it, and an echo that moves ahead of
// the hold is found again.
TEST(EchoCanceller, LinesTheMainEchoUpWithTheStartOfItsFilter) {
    struct Case {
        const char* name;
        size_t delay;
        double settle;
    };
    const size_t filter = kRate * kTailMs / 1000;
    const std::vector<int16_t> far = VoiceLikeNoise();
    for (const Case& c :
         {Case{"at the start", 0, 2.0}, Case{"on a frame boundary", 2 * kFrame, 2.0},
          Case{"late in the filter", filter - 3 * kFrame / 2, 2.0},
          Case{"beyond the filter", filter + filter / 2, 6.0}}) {
        SCOPED_TRACE(c.name);
        int hold = -1;
        EXPECT_GE(EchoReduction(far, {{c.delay, 0.5}}, c.settle, 0, {}, &hold), 20);
        const int lands = static_cast<int>(c.delay) - hold;
        EXPECT_GE(lands, 0);
        EXPECT_LT(lands, kFrame);
    }
    int hold = -1;
    EXPECT_GE(EchoReduction(far, {{filter - kFrame, 0.5}}, 8.0, 3.0, {{kFrame / 2, 0.5}}, &hold),
              20)
        << "the echo moved ahead of the hold";
    EXPECT_LE(hold, kFrame / 2);
}

TEST(EchoCanceller, RemovesSpeechEchoOnceSettled) {
    const std::vector<int16_t>& speech = SpeechClip();
    if (speech.empty()) GTEST_SKIP() << "espeak-ng or sox missing";
    // Speech excites the filter unevenly, so it takes longer than noise to settle.
    EXPECT_GE(EchoReduction(speech, {{k40ms - 24, 0.5}, {k40ms, 0.15}, {k40ms + 66, -0.08}}, 5.0),
              20.0);
}

}  // namespace
