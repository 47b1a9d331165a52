// CPU per 20 ms block of the voice engine's capture path (echo canceller, preprocessor, coder,
// with the device's capture thread and the encode thread handing blocks on) and receive path
// (queueing, decoding, the device's playback thread mixing and writing), each against a bare
// speexdsp + bcg729 loop over the same samples in one thread.
// Goal: ours at most 1.5 times the bare loop's CPU per block on each path; exits 1 when it is
// missed.
#include <benchmark/benchmark.h>

extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <cstdio>
#include <map>
#include <string>

#include "bench/benchmode.h"
#include "relay/caudio.h"
#include "relay/voicecodec.h"
#include "tests/relay/support/voicefakes.h"

namespace {

using namespace voicetest;

constexpr double kGoalRatio = 1.5;
constexpr size_t kBlockSamples = 160;
constexpr size_t kBlocks = 250;  // five seconds a pass

const std::vector<int16_t>& Clip() {
    static const std::vector<int16_t> clip = [] {
        std::vector<int16_t> speech = SpeechClip();
        if (speech.empty()) speech = Noise(8000 * 5, 6000, 9);
        std::vector<int16_t> out(kBlocks * kBlockSamples);
        for (size_t i = 0; i < out.size(); ++i) out[i] = speech[i % speech.size()];
        return out;
    }();
    return clip;
}

const std::vector<std::vector<uint8_t>>& Packets() {
    static const std::vector<std::vector<uint8_t>> packets = [] {
        G729Encoder encoder;
        std::vector<std::vector<uint8_t>> out;
        const auto& clip = Clip();
        for (size_t i = 0; i < kBlocks; ++i) {
            std::vector<uint8_t> p(20);
            encoder.Encode(&clip[i * kBlockSamples], kBlockSamples, p.data());
            out.push_back(p);
        }
        return out;
    }();
    return packets;
}

// The device's blocks: the capture side's as a room usually gives them; the playback side as
// many as a room server may give (up to 64), for the receive path's batches below.
constexpr uint32_t kCaptureBlocks = 8;
constexpr uint32_t kPlaybackBlocks = 50;
static_assert(kBlocks % kPlaybackBlocks == 0);

AudioFormat Format() {
    AudioFormat f;
    f.block_ms = 20;
    f.playback_blocks = kPlaybackBlocks;
    f.capture_blocks = kCaptureBlocks;
    return f;
}

void BM_CaptureOurs(benchmark::State& state) {
    RecordingVoiceSink sink;
    auto backend = std::make_unique<FakeSoundBackend>();
    FakeSoundBackend* fake = backend.get();
    CAudio engine(&sink, std::move(backend));
    if (!engine.SetupAudio(Format()) || !engine.StartAudio()) {
        state.SkipWithError("engine did not start");
        return;
    }
    engine.EnableCapture(true);
    int ends = 0;
    for (auto _ : state) {
        fake->Feed(Clip());
        fake->WaitCaptureHandled();
        engine.MarkEndOfSpeech();
        sink.WaitEnds(++ends);
        state.PauseTiming();
        sink.Clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBlocks);
}

void BM_CaptureBare(benchmark::State& state) {
    // The engine's frames and tail.
    const int frame = static_cast<int>(CAudio::kProcessFrameSamples);
    SpeexEchoState* echo = speex_echo_state_init(frame, 8000 * CAudio::kEchoTailMs / 1000);
    int rate = 8000;
    speex_echo_ctl(echo, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    SpeexPreprocessState* pre = speex_preprocess_state_init(frame, 8000);
    int on = 1, value = 80;
    speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_VAD, &on);
    speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_PROB_START, &value);
    value = 65;
    speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_PROB_CONTINUE, &value);
    speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_DENOISE, &on);
    value = 15;
    speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &value);
    speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_AGC, &on);
    float level = 24000;
    speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_AGC_LEVEL, &level);
    value = 90;
    speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_AGC_MAX_GAIN, &value);
    speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_ECHO_STATE, echo);
    bcg729EncoderChannelContextStruct* encoder = initBcg729EncoderChannel(0);
    const auto& clip = Clip();
    const std::vector<int16_t> far(kBlockSamples, 0);  // nothing played, as in ours
    int16_t block[kBlockSamples], out[kBlockSamples];
    uint8_t bits[20];
    for (auto _ : state) {
        for (size_t b = 0; b < kBlocks; ++b) {
            std::memcpy(block, &clip[b * kBlockSamples], sizeof block);
            bool speech = false;
            for (int at = 0; at < static_cast<int>(kBlockSamples); at += frame) {
                speex_echo_cancellation(echo, block + at, far.data(), out + at);
                speech = speex_preprocess_run(pre, out + at) || speech;
            }
            if (!speech) continue;
            uint8_t length;
            bcg729Encoder(encoder, out, bits, &length);
            bcg729Encoder(encoder, out + 80, bits + 10, &length);
            benchmark::DoNotOptimize(bits);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBlocks);
    closeBcg729EncoderChannel(encoder);
    speex_preprocess_state_destroy(pre);
    speex_echo_state_destroy(echo);
}

void BM_ReceiveOurs(benchmark::State& state) {
    RecordingVoiceSink sink;
    auto backend = std::make_unique<FakeSoundBackend>();
    FakeSoundBackend* fake = backend.get();
    CAudio engine(&sink, std::move(backend));
    if (!engine.SetupAudio(Format()) || !engine.StartAudio()) {
        state.SkipWithError("engine did not start");
        return;
    }
    const auto& packets = Packets();
    // The device keeps only its newest blocks (sound far ahead of playback is skipped), so the
    // packets go in as the device can hold them: a device's worth is queued and decoded, then
    // played, and the next. The threads' hand-overs are thus spread over a device's worth of
    // blocks, as the bare loop has none: what is compared is the work per block.
    // Looks about as often as a device's worth takes to decode, so that the looking costs little.
    auto decoded = [&](size_t count) {
        for (int waited = 0; engine.device().queued_playback() < count; ++waited) {
            if (waited == 20000) return false;  // 20 s
            SleepMicros(1000);
        }
        return true;
    };
    for (auto _ : state) {
        for (size_t at = 0; at < packets.size(); at += kPlaybackBlocks) {
            const size_t count = std::min<size_t>(kPlaybackBlocks, packets.size() - at);
            for (size_t i = at; i < at + count; ++i)
                engine.QueueSpeakerFrames(5, packets[i].data(), int(packets[i].size()));
            if (!decoded(count) || !fake->TickMany(count)) {
                state.SkipWithError("the receive path stalled");
                return;
            }
        }
        state.PauseTiming();
        fake->ForgetWritten();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBlocks);
}

void BM_ReceiveBare(benchmark::State& state) {
    bcg729DecoderChannelContextStruct* decoder = initBcg729DecoderChannel();
    const auto& packets = Packets();
    int16_t pcm[kBlockSamples];
    std::vector<int16_t> output(kBlockSamples);
    for (auto _ : state) {
        for (const auto& p : packets) {
            bcg729Decoder(decoder, p.data(), 10, 0, 0, 0, pcm);
            bcg729Decoder(decoder, p.data() + 10, 10, 0, 0, 0, pcm + 80);
            std::memcpy(output.data(), pcm, sizeof pcm);
            benchmark::DoNotOptimize(output.data());
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBlocks);
    closeBcg729DecoderChannel(decoder);
}

// Our paths run on several threads: count the CPU of the whole process. The four take turns
// over repetitions (the medians count), so that a busy moment does not fall on one alone.
void Measured(benchmark::internal::Benchmark* b) {
    b->MeasureProcessCPUTime()
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(benchmode::Count(5, 1))
        ->ReportAggregatesOnly();
}
BENCHMARK(BM_CaptureOurs)->Apply(Measured);
BENCHMARK(BM_CaptureBare)->Apply(Measured);
BENCHMARK(BM_ReceiveOurs)->Apply(Measured);
BENCHMARK(BM_ReceiveBare)->Apply(Measured);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            // CPU seconds per block, from the process CPU time of the run.
            const std::string name = run.run_name.function_name;
            micros_[name] =
                run.GetAdjustedCPUTime() * 1000.0 / double(kBlocks);  // ms -> us per block
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        Print("capture", "BM_CaptureOurs", "BM_CaptureBare");
        Print("receive", "BM_ReceiveOurs", "BM_ReceiveBare");
    }
    bool printed_both() const { return printed_ == 2; }
    bool met() const { return met_; }

private:
    void Print(const char* what, const std::string& ours, const std::string& bare) {
        auto a = micros_.find(ours), b = micros_.find(bare);
        if (a == micros_.end() || b == micros_.end() || b->second <= 0) return;
        const double ratio = a->second / b->second;
        std::printf(
            "%s path: ours %.1f us CPU per 20 ms block, bare loop %.1f us: ratio %.2f "
            "(goal at most %.1f) %s\n",
            what, a->second, b->second, ratio, kGoalRatio, ratio <= kGoalRatio ? "met" : "NOT met");
        ++printed_;
        met_ = met_ && ratio <= kGoalRatio;
    }
    std::map<std::string, double> micros_;
    int printed_ = 0;
    bool met_ = true;
};

}  // namespace

int main(int argc, char** argv) {
    benchmode::Args args(argc, argv, {"--benchmark_enable_random_interleaving=true"});
    benchmark::Initialize(args.argc(), args.argv());
    if (benchmark::ReportUnrecognizedArguments(*args.argc(), args.argv())) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (!reporter.printed_both()) return benchmode::kNoFigures;
    return benchmode::ExitCode(reporter.met());
}
