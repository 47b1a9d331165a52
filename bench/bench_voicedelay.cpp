// Delay of voice from the sink that one member's relay records from to the sink that the other
// member's relay plays into, through two relay services and the testbed room server on
// loopback, against a minimal pipe (capture -> G.729 -> UDP -> decode -> playback) with the same
// device buffering, on the same private PulseAudio daemon in the same run, the two taking turns.
//
// Both sinks are the two halves of one stereo sink, so one recording of it holds the sound going
// in (left) and coming out (right) on one clock; the delay is the lag of the best correlation
// of their envelopes. Goal: ours at most 1.3 times the pipe's delay; exits 1 when it is missed.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/benchmode.h"
#include "proto/messages.h"
#include "proto/values.h"
#include "relay/dsound.h"
#include "relay/support/voicefakes.h"
#include "relay/voicecodec.h"
#include "support/pulsedaemon.h"
#include "support/voicemember.h"
#include "testbed/roomserver/launcher.h"

namespace {

using namespace voicetest;

constexpr double kGoalRatio = 1.3;
const int kRounds = benchmode::Count(15, 1);
constexpr uint32_t kRate = 8000;
constexpr uint32_t kBlockBytes = 320;  // 20 ms, as the room server's login reply gives
constexpr uint32_t kBlockSamples = kBlockBytes / 2;
constexpr uint32_t kDeviceBlocks = 10;  // its playback and capture block counts
constexpr uint32_t kRoom = 100;
constexpr uint32_t kTalkerId = 1;
constexpr uint32_t kListenerId = 2;
constexpr int kEnvelopeSamples = 8;  // 1 ms
constexpr int kSmoothing = 5;        // ms
constexpr int kMaxDelayMs = 800;
constexpr double kMinPeak = 0.5;  // a weaker best match is no measurement
constexpr auto kTail = std::chrono::milliseconds(kMaxDelayMs + 200);
constexpr auto kSettle = std::chrono::milliseconds(400);

using Ms = std::chrono::milliseconds;

// Records interleaved stereo.
class StereoRecorder final : public CAudioRecBufferCall {
public:
    void OnCapturedAudio(const uint8_t* pcm, uint32_t length, const int16_t*) override {
        std::lock_guard<std::mutex> g(mutex_);
        const int16_t* s = reinterpret_cast<const int16_t*>(pcm);
        samples_.insert(samples_.end(), s, s + length / 2);
    }
    size_t size() {
        std::lock_guard<std::mutex> g(mutex_);
        return samples_.size();
    }
    std::vector<int16_t> From(size_t start) {
        std::lock_guard<std::mutex> g(mutex_);
        return std::vector<int16_t>(samples_.begin() + std::min(start, samples_.size()),
                                    samples_.end());
    }

private:
    std::mutex mutex_;
    std::vector<int16_t> samples_;
};

std::unique_ptr<CDSound> OpenDevice(const std::string& server, const std::string& sink,
                                    const std::string& source, uint16_t channels,
                                    CAudioRecBufferCall* callback,
                                    uint32_t playback_blocks = kDeviceBlocks) {
    auto device = std::make_unique<CDSound>();
    device->SetDeviceChoice({server, sink, source});
    device->SetFormat(kRate, 16, channels);
    device->SetPlaybackBuffer(kBlockBytes * channels, playback_blocks);
    device->SetCaptureBuffer(kBlockBytes * channels, kDeviceBlocks);
    device->SetCallback(callback);
    if (!device->OpenSoundDevice() || !device->Start()) return nullptr;
    return device;
}

// The baseline: captured blocks are coded on the capture thread and sent over UDP; the receiving
// thread decodes each datagram straight into the playback queue.
class VoicePipe final : public CAudioRecBufferCall {
public:
    ~VoicePipe() { Stop(); }

    bool Start(const std::string& server, const std::string& source, const std::string& sink) {
        rx_ = socket(AF_INET, SOCK_DGRAM, 0);
        tx_ = socket(AF_INET, SOCK_DGRAM, 0);
        if (rx_ < 0 || tx_ < 0) return false;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        timeval slice{0, 100000};
        setsockopt(rx_, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof slice);
        if (bind(rx_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            getsockname(rx_, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
            connect(tx_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            return false;
        play_ = OpenDevice(server, sink, "spare.monitor", 1, nullptr);
        capture_ = OpenDevice(server, "spare", source, 1, this);
        if (!play_ || !capture_) return false;
        receiver_ = std::thread([this] { Receive(); });
        return true;
    }
    void Stop() {
        stop_ = true;
        if (receiver_.joinable()) receiver_.join();
        capture_.reset();
        play_.reset();
        for (int* fd : {&rx_, &tx_})
            if (*fd >= 0) {
                close(*fd);
                *fd = -1;
            }
    }
    void SetOn(bool on) { capture_->SetCaptureOff(!on); }

    void OnCapturedAudio(const uint8_t* pcm, uint32_t length, const int16_t*) override {
        uint8_t coded[kBlockBytes];
        for (uint32_t at = 0; at + kBlockBytes <= length; at += kBlockBytes) {
            const size_t n =
                encoder_.Encode(reinterpret_cast<const int16_t*>(pcm + at), kBlockSamples, coded);
            send(tx_, coded, n, MSG_NOSIGNAL);
        }
    }

private:
    void Receive() {
        uint8_t coded[kBlockBytes];
        while (!stop_) {
            const ssize_t n = recv(rx_, coded, sizeof coded, 0);
            if (n <= 0) continue;
            PcmItem* item = play_->GetPlaybackItem();
            if (!item) continue;
            item->length = static_cast<uint32_t>(
                decoder_.Decode(coded, static_cast<size_t>(n), item->samples()) * 2);
            play_->QueuePlayback(item);
        }
    }

    G729Encoder encoder_;
    G729Decoder decoder_;
    std::unique_ptr<CDSound> capture_, play_;
    int rx_ = -1, tx_ = -1;
    std::atomic<bool> stop_{false};
    std::thread receiver_;
};

// Mean absolute value per millisecond, smoothed.
std::vector<double> FineEnvelope(const std::vector<int16_t>& s) {
    std::vector<double> raw;
    for (size_t i = 0; i + kEnvelopeSamples <= s.size(); i += kEnvelopeSamples) {
        double sum = 0;
        for (int k = 0; k < kEnvelopeSamples; ++k) sum += std::abs(static_cast<double>(s[i + k]));
        raw.push_back(sum / kEnvelopeSamples);
    }
    std::vector<double> out(raw.size(), 0);
    for (size_t i = 0; i < raw.size(); ++i) {
        double sum = 0;
        int n = 0;
        for (int k = -kSmoothing / 2; k <= kSmoothing / 2; ++k) {
            const long j = static_cast<long>(i) + k;
            if (j < 0 || j >= static_cast<long>(raw.size())) continue;
            sum += raw[j];
            ++n;
        }
        out[i] = sum / n;
    }
    return out;
}

// The lag (ms, refined between the envelope's steps) at which `out` best matches `in`; negative
// when nothing matched well.
double EstimateDelayMs(const std::vector<int16_t>& in, const std::vector<int16_t>& out) {
    const std::vector<double> a = FineEnvelope(in), b = FineEnvelope(out);
    std::vector<double> score(kMaxDelayMs + 1, -1);
    for (int lag = 0; lag <= kMaxDelayMs && static_cast<size_t>(lag) + 2 < b.size(); ++lag)
        score[lag] = Correlation(a, std::vector<double>(b.begin() + lag, b.end()));
    const int best = static_cast<int>(std::max_element(score.begin(), score.end()) - score.begin());
    if (score[best] < kMinPeak) return -1;
    double shift = 0;
    if (best > 0 && best < kMaxDelayMs) {
        const double l = score[best - 1], c = score[best], r = score[best + 1];
        const double denom = l - 2 * c + r;
        if (denom < 0) shift = 0.5 * (l - r) / denom;
    }
    return best + shift;
}

// The sound server, the room server, two relays, the pipe, and the test's mouth and
// recorder; made once, on the thread that runs the benchmarks (the room server ends with the
// thread that started it).
class DelayRig {
public:
    bool Start(std::string& error) {
        clip_ = MakeSpeech("Please join the meeting.");
        if (clip_.empty()) return Fail(error, "espeak-ng or sox missing");
        daemon_ = std::make_unique<PulseDaemon>(std::vector<std::string>{
            "module-null-sink sink_name=scope rate=8000 channels=2 format=s16le "
            "channel_map=front-left,front-right",
            "module-remap-sink sink_name=a_mic master=scope channels=1 channel_map=mono "
            "master_channel_map=front-left remix=no",
            "module-remap-sink sink_name=b_out master=scope channels=1 channel_map=mono "
            "master_channel_map=front-right remix=no",
            PulseDaemon::NullSink("a_out"), PulseDaemon::NullSink("b_mic"),
            PulseDaemon::NullSink("spare")});
        if (!daemon_->ready()) return Fail(error, "no PulseAudio daemon could be started");
        if (!server_.Start(std::string(KATO_PROG_DIR) + "/roomserver", serverdir_.path(),
                           "room 100\nuser 1 rights=95 room=100 name=Talker\n"
                           "user 2 rights=94 room=100 name=Listener\n",
                           error))
            return false;
        error = a_.Enter(*daemon_, server_.tcp_port(), kTalkerId, kRoom, "a_out", "a_mic.monitor");
        if (error.empty())
            error = b_.Enter(*daemon_, server_.tcp_port(), kListenerId, kRoom, "b_out",
                             "b_mic.monitor");
        if (!error.empty()) return false;
        if (!a_.link().WaitFor(proto::local_out::kUserEnter, nullptr, VoiceMember::kWaitMs))
            return Fail(error, "the talker never saw the listener");
        recorder_ = OpenDevice(daemon_->server(), "spare", "scope.monitor", 2, &recorded_);
        // The mouth queues the whole clip at once: room for 20 s.
        mouth_ = OpenDevice(daemon_->server(), "a_mic", "spare.monitor", 1, nullptr, 500);
        if (!recorder_ || !mouth_) return Fail(error, "the test's own sound devices did not open");
        recorder_->SetCaptureOff(false);
        if (!pipe_.Start(daemon_->server(), "a_mic.monitor", "b_out"))
            return Fail(error, "the baseline pipe did not start");
        pipe_.SetOn(false);
        // A null sink renders far ahead until its first clients ask for less; let it settle.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        return true;
    }

    double RoomDelay() {
        if (!a_.OpenMicrophone()) return -1;
        std::this_thread::sleep_for(kSettle);
        const double delay = Measure();
        a_.CloseMicrophone();
        std::this_thread::sleep_for(kSettle);
        return delay;
    }
    double PipeDelay() {
        pipe_.SetOn(true);
        std::this_thread::sleep_for(kSettle);
        const double delay = Measure();
        pipe_.SetOn(false);
        std::this_thread::sleep_for(kSettle);
        return delay;
    }

private:
    static bool Fail(std::string& error, const char* what) {
        error = what;
        return false;
    }
    double Measure() {
        const size_t start = recorded_.size();
        for (size_t i = 0; i + kBlockSamples <= clip_.size(); i += kBlockSamples) {
            PcmItem* item = mouth_->GetPlaybackItem();
            if (!item) return -1;
            std::copy(clip_.begin() + i, clip_.begin() + i + kBlockSamples, item->samples());
            item->length = kBlockBytes;
            mouth_->QueuePlayback(item);
        }
        std::this_thread::sleep_for(Ms(clip_.size() * 1000 / kRate) + kTail);
        const std::vector<int16_t> both = recorded_.From(start);
        std::vector<int16_t> in, out;
        for (size_t i = 0; i + 1 < both.size(); i += 2) {
            in.push_back(both[i]);
            out.push_back(both[i + 1]);
        }
        return EstimateDelayMs(in, out);
    }

    std::vector<int16_t> clip_;
    std::unique_ptr<PulseDaemon> daemon_;
    TempProgramDir serverdir_;
    roomserver::RoomServerProcess server_;
    VoiceMember a_, b_;
    StereoRecorder recorded_;
    std::unique_ptr<CDSound> recorder_, mouth_;
    VoicePipe pipe_;
};

std::vector<double> room_delays, pipe_delays;

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Each iteration plays the clip once through the room and once through the pipe; the time of
// an iteration is the room's delay.
void BM_VoiceDelay(benchmark::State& state) {
    DelayRig rig;
    std::string error;
    if (!rig.Start(error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    // The speech detector and gain control find their levels (not in the short mode, whose
    // figures are not judged).
    if (!benchmode::ShortMode()) {
        rig.RoomDelay();
        rig.PipeDelay();
    }
    for (auto _ : state) {
        const double room = rig.RoomDelay();
        const double pipe = rig.PipeDelay();
        if (room < 0 || pipe < 0) {
            state.SkipWithError("the clip was not found in the recording");
            return;
        }
        room_delays.push_back(room);
        pipe_delays.push_back(pipe);
        state.SetIterationTime(room / 1000.0);
    }
    state.counters["room_ms"] = Median(room_delays);
    state.counters["pipe_ms"] = Median(pipe_delays);
}

BENCHMARK(BM_VoiceDelay)->Iterations(kRounds)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmode::Args args(argc, argv);
    benchmark::Initialize(args.argc(), args.argv());
    if (benchmark::ReportUnrecognizedArguments(*args.argc(), args.argv())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (room_delays.empty() || pipe_delays.empty()) return benchmode::kNoFigures;
    const double room = Median(room_delays), pipe = Median(pipe_delays);
    std::printf("  each round, relays / pipe:");
    for (size_t i = 0; i < room_delays.size(); ++i)
        std::printf(" %.1f/%.1f", room_delays[i], pipe_delays[i]);
    const double ratio = pipe > 0 ? room / pipe : 0;
    std::printf(
        "\nvoice delay, capture sink to far playback sink (median of %zu): through the "
        "relays and the room server %.1f ms, minimal pipe %.1f ms: ratio %.2f (goal at "
        "most %.1f) %s\n",
        room_delays.size(), room, pipe, ratio, kGoalRatio, ratio <= kGoalRatio ? "met" : "NOT met");
    if (pipe <= 0) return benchmode::kNoFigures;
    return benchmode::ExitCode(ratio <= kGoalRatio);
}
