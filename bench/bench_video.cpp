// Coding and decoding of one 320 x 240 camera frame on our path (the camera's frame handling
// with the coder, the frame wrapped for the link, the watcher's checked decoder into a picture)
// against a bare libxvidcore encode and decode loop with the same settings on the same frames,
// in the same run.
// Goal: ours at most 1.3 times the bare loop's time per frame; exits 1 when it is missed.
#include <benchmark/benchmark.h>
#include <xvid.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/benchmode.h"
#include "proto/locallink.h"
#include "proto/messages.h"
#include "roomclient/capture/celldecoder.h"
#include "roomclient/capture/ownvideo.h"
#include "roomclient/capture/patternsource.h"

namespace {

// Upper limit for our time divided by the bare loop's: 2400 us against 2000 us is 1.2 and passes,
// 2800 us is 1.4 and misses.
constexpr double kGoalRatio = 1.3;
constexpr int32_t kWidth = 320, kHeight = 240;
// Three bytes a pixel and no row padding: 960 bytes a row, 230400 a frame. The sources, the bare
// encoder's input and its decoder's output all count on this same layout.
constexpr size_t kStride = kWidth * 3;
constexpr size_t kFrameBytes = kStride * kHeight;
constexpr uint32_t kFrames = 100;  // five seconds of camera

// Pattern frames as the capture thread hands them on: bottom-up rows.
const std::vector<std::vector<uint8_t>>& Frames() {
    // Built once, on the first call, and then shared by both benchmarks. Each calls Frames()
    // before its timed loop, so the rendering is not counted.
    static const auto frames = [] {
        std::vector<std::vector<uint8_t>> out;
        std::vector<uint8_t> top_down(kFrameBytes);
        for (uint32_t n = 0; n < kFrames; ++n) {
            RenderPattern(n, kWidth, kHeight, top_down.data(), kStride);
            auto& frame = out.emplace_back(kFrameBytes);
            // Turns the picture upside down row by row: the top row, y = 0, lands in row 239, at
            // byte 229440.
            for (int32_t y = 0; y < kHeight; ++y)
                std::memcpy(frame.data() + size_t(kHeight - 1 - y) * kStride,
                            top_down.data() + size_t(y) * kStride, kStride);
        }
        return out;
    }();
    return frames;
}

// A camera that never delivers: the benchmark hands the frames in itself.
class IdleSource final : public FrameSource {
public:
    // Takes whatever size is asked for and reports tightly packed rows, the layout Frames()
    // produces.
    bool Open(int32_t w, int32_t h, int32_t, int32_t* width, int32_t* height,
              size_t* stride) override {
        *width = w;
        *height = h;
        *stride = size_t(w) * 3;
        return true;
    }
    bool Start() override { return true; }
    // Blocks until Wake() and never fills in a frame. The flag keeps a wake that comes before the
    // wait, and clearing it lets each wait use it up once.
    Result Next(Frame*) override {
        std::unique_lock<std::mutex> g(lock_);
        wake_.wait(g, [this] { return woken_; });
        woken_ = false;
        return Result::kWoken;
    }
    void Wake() override {
        // The flag changes under the lock, so a waiter cannot miss the wake between testing the
        // flag and going to sleep.
        std::lock_guard<std::mutex> g(lock_);
        woken_ = true;
        wake_.notify_all();
    }
    void Close() override {}

private:
    std::mutex lock_;
    std::condition_variable wake_;
    bool woken_ = false;
};

// The link straight into a watcher's cell.
class LoopbackPort final : public VideoPort {
public:
    // Stream information sets up the decoder, so it has to come before the first frame; any other
    // type is taken as a coded frame and decoded within the call.
    bool SendVideo(uint16_t type, std::span<const uint8_t> body) override {
        if (type == proto::local_in::kVideoStreamInfo) {
            proto::VideoStreamInfo info;
            if (proto::Decode(body, info))
                cell.BeginCellDecoder(info.fourcc, info.width, info.height, info.bits);
            return true;
        }
        decoded += cell.Decode(body, picture);
        return true;
    }
    CellDecoder cell;
    Picture picture;
    int64_t decoded = 0;
};

void BM_VideoOurs(benchmark::State& state) {
    const auto& frames = Frames();
    // Declared before the video object that is given it, so it is destroyed after it.
    LoopbackPort port;
    CaptureSettings settings;
    settings.source = CameraSource::kPattern;
    settings.device_dir = "/nonexistent";
    OwnVideo video(settings, port, {}, [](const CaptureDevice&) {
        return std::make_unique<IdleSource>();
    });
    if (video.StartOwnVideo(0, true, true) != VideoStartResult::kDone) {
        state.SkipWithError("camera did not start");
        return;
    }
    Picture preview;
    size_t n = 0;
    for (auto _ : state) {
        const auto& frame = frames[n++ % frames.size()];
        video.camera().OnCapturedFrame(frame.data(), frame.size());
        video.TakePreview(preview);  // what the panel's thread does with each frame
    }
    video.StartOwnVideo(0, false, false);
    // Each iteration must end in one decoded picture. A run marked as failed here is left out by
    // the reporter, so no ratio comes out and main returns kNoFigures.
    if (port.decoded != int64_t(state.iterations())) state.SkipWithError("frames were lost");
}

void BM_VideoBareXvid(benchmark::State& state) {
    const auto& frames = Frames();
    xvid_gbl_init_t init;
    // Every xvid structure is zeroed first, which leaves unset fields at the library's defaults,
    // and then given the version the library checks.
    std::memset(&init, 0, sizeof init);
    init.version = XVID_VERSION;
    xvid_global(nullptr, XVID_GBL_INIT, &init, nullptr);

    xvid_plugin_single_t rate;
    std::memset(&rate, 0, sizeof rate);
    rate.version = XVID_VERSION;
    // Bits per second: at 20 frames a second this leaves 19200 bits, or 2400 bytes, for an average
    // frame.
    rate.bitrate = 384000;
    xvid_enc_plugin_t plugin = {xvid_plugin_single, &rate};
    xvid_enc_create_t create;
    std::memset(&create, 0, sizeof create);
    create.version = XVID_VERSION;
    create.profile = XVID_PROFILE_S_L3;
    create.width = kWidth;
    create.height = kHeight;
    create.plugins = &plugin;
    create.num_plugins = 1;
    create.num_threads = 1;
    // Frame time is fincr / fbase, 1/20 s, so the key frame limit of 25 frames below is 1.25 s.
    create.fincr = 1;
    create.fbase = 20;
    create.max_key_interval = 25;
    // The encoder comes back in create.handle, which the loop and the final destroy use.
    xvid_encore(nullptr, XVID_ENC_CREATE, &create, nullptr);

    xvid_dec_create_t dcreate;
    std::memset(&dcreate, 0, sizeof dcreate);
    dcreate.version = XVID_VERSION;
    dcreate.width = kWidth;
    dcreate.height = kHeight;
    dcreate.num_threads = 1;
    xvid_decore(nullptr, XVID_DEC_CREATE, &dcreate, nullptr);

    std::vector<uint8_t> coded(1 << 20), picture(kFrameBytes);
    size_t n = 0;
    int64_t decoded = 0;
    for (auto _ : state) {
        const auto& frame = frames[n++ % frames.size()];
        xvid_enc_frame_t f;
        std::memset(&f, 0, sizeof f);
        f.version = XVID_VERSION;
        // The input rows are bottom-up, so the encoder is told to flip them; the decoder then
        // writes the picture top-down.
        f.input.csp = XVID_CSP_BGR | XVID_CSP_VFLIP;
        f.input.plane[0] = const_cast<uint8_t*>(frame.data());
        f.input.stride[0] = int(kStride);
        f.motion = XVID_ME_ADVANCEDDIAMOND16;
        f.bitstream = coded.data();
        f.length = int(coded.size());
        // A negative length means failure: the decode loop is then not entered, and the count
        // check at the end reports the lost frame.
        const int length = xvid_encore(create.handle, XVID_ENC_ENCODE, &f, nullptr);

        xvid_dec_frame_t d;
        std::memset(&d, 0, sizeof d);
        d.version = XVID_VERSION;
        // Makes the decoder give out each picture at once instead of holding it back for
        // reordering.
        d.general = XVID_LOWDELAY;
        d.output.csp = XVID_CSP_BGR;
        d.output.plane[0] = picture.data();
        d.output.stride[0] = int(kStride);
        int at = 0;
        // One call may consume only the stream header, reported with a negative type. If that
        // takes 40 bytes, the next call starts at byte 40 and yields the picture, whose type is
        // positive.
        while (at < length) {
            d.bitstream = coded.data() + at;
            d.length = length - at;
            xvid_dec_stats_t stats;
            std::memset(&stats, 0, sizeof stats);
            stats.version = XVID_VERSION;
            const int used = xvid_decore(dcreate.handle, XVID_DEC_DECODE, &d, &stats);
            // Without progress the loop would never end.
            if (used <= 0) break;
            at += used;
            if (stats.type > 0) {
                ++decoded;
                break;
            }
        }
        benchmark::DoNotOptimize(picture.data());
    }
    xvid_encore(create.handle, XVID_ENC_DESTROY, nullptr, nullptr);
    xvid_decore(dcreate.handle, XVID_DEC_DESTROY, nullptr, nullptr);
    if (decoded != int64_t(state.iterations())) state.SkipWithError("frames were lost");
}

// The unit set here is what GetAdjustedRealTime() returns, so both benchmarks need the same one
// for the ratio and the printed "us" to hold.
BENCHMARK(BM_VideoOurs)->Unit(benchmark::kMicrosecond)->MinTime(benchmode::Count(2.0, 0.05));
BENCHMARK(BM_VideoBareXvid)->Unit(benchmark::kMicrosecond)->MinTime(benchmode::Count(2.0, 0.05));

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type == Run::RT_Aggregate) continue;
            // Wall time per iteration, that is per frame. A later run of the same benchmark
            // replaces the earlier figure.
            micros_[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
    }
    // The ratio needs both benchmarks, so it is worked out once all runs are over. If one is
    // missing, filtered out or failed, ratio_ stays 0.
    void Finalize() override {
        ConsoleReporter::Finalize();
        auto a = micros_.find("BM_VideoOurs");
        auto b = micros_.find("BM_VideoBareXvid");
        if (a == micros_.end() || b == micros_.end() || b->second <= 0) return;
        ratio_ = a->second / b->second;
        std::printf(
            "encode + decode per 320 x 240 frame: ours %.0f us, bare libxvidcore %.0f us: ratio "
            "%.2f (goal at most %.1f) %s\n",
            a->second, b->second, ratio_, kGoalRatio, ratio_ <= kGoalRatio ? "met" : "NOT met");
    }
    double ratio() const { return ratio_; }

private:
    std::map<std::string, double> micros_;
    double ratio_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    benchmode::Args args(argc, argv);
    // Removes the flags it knows from the arguments, so whatever is left over is reported as
    // unrecognized.
    benchmark::Initialize(args.argc(), args.argv());
    if (benchmark::ReportUnrecognizedArguments(*args.argc(), args.argv())) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Zero means that no ratio was formed, which is kept apart from a missed goal.
    if (reporter.ratio() <= 0) return benchmode::kNoFigures;
    return benchmode::ExitCode(reporter.ratio() <= kGoalRatio);
}
