// PulseAudio streams for the sound device, on a threaded main loop. The loop's thread only
// signals events; the device's own playback and capture threads do the writing and reading
// under the loop's lock, one block at a time.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "common/sysutil.h"
#include "platform/debuglog.h"
#include "platform/sync.h"
#include "relay/soundbackend.h"

namespace {

// Limits each AwaitState call, not the whole of Open: one wait for the context and up to two tries
// for each stream can add up to about 25 seconds.
constexpr uint32_t kConnectTimeoutMs = 5000;
constexpr uint32_t kPollMs = 5;
constexpr unsigned kWaitSliceMs = 100;
constexpr uint32_t kMinCaptureBlocks = 4;
// The device buffer is this share of the playback target.
constexpr uint32_t kDeviceShare = 4;

// Open builds both streams paused and Start lets them run; then the playback thread alternates
// WaitWritable and Write while the capture thread calls ReadBlock. Close frees the handles these
// calls use, so both threads must have left them first; Interrupt gets them out of their waits.
class PulseBackend final : public SoundBackend {
public:
    ~PulseBackend() override { Close(); }

    bool Open(const SoundStreamConfig& config) override;
    bool Start() override;
    void Close() override;
    bool WaitWritable() override;
    bool Write(const uint8_t* block, size_t bytes) override;
    bool ReadBlock(uint8_t* block, size_t bytes) override;
    void Interrupt() override {
        // The flag is set before the events, so a woken thread finds it when it rechecks its loop
        // condition. It stays set until the next Open, and until then further waits return false
        // at once.
        interrupted_ = true;
        play_event_.Set();
        capture_event_.Set();
    }

private:
    class Locked {
    public:
        explicit Locked(pa_threaded_mainloop* loop) : loop_(loop) {
            pa_threaded_mainloop_lock(loop_);
        }
        ~Locked() { pa_threaded_mainloop_unlock(loop_); }

    private:
        pa_threaded_mainloop* loop_;
    };

    bool Connect(const SoundStreamConfig& config);
    pa_stream* OpenStream(const SoundStreamConfig& config, bool playback, const std::string& name);
    // Polls (dropping the lock between looks) until ready() or failed() holds, or time runs out.
    template <typename Ready, typename Failed>
    bool AwaitState(Ready ready, Failed failed);
    // Holds a caller that retries on a dead stream to about one try per block. Call it without the
    // loop's lock, which would otherwise stay held through the sleep.
    void BrokenPause() { SleepMicros(block_ms_ * 1000); }

    static void OnContextState(pa_context*, void* self) {
        pa_threaded_mainloop_signal(static_cast<PulseBackend*>(self)->loop_, 0);
    }
    static void OnStreamState(pa_stream*, void* self) {
        pa_threaded_mainloop_signal(static_cast<PulseBackend*>(self)->loop_, 0);
    }
    static void OnWritable(pa_stream*, size_t, void* self) {
        static_cast<PulseBackend*>(self)->play_event_.Set();
    }
    static void OnReadable(pa_stream*, size_t, void* self) {
        static_cast<PulseBackend*>(self)->capture_event_.Set();
    }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* play_ = nullptr;
    pa_stream* capture_ = nullptr;
    AutoResetEvent play_event_;
    AutoResetEvent capture_event_;
    std::atomic<bool> interrupted_{false};
    size_t block_bytes_ = 0;
    uint32_t block_ms_ = 20;
    // Captured bytes not yet handed out as a whole block (capture thread only).
    std::vector<uint8_t> pending_;
    size_t pending_start_ = 0;
};

// The lock is released before each sleep because the loop's thread needs it to process the
// server's answers and so change the state. Steps of 5 ms give up to 1000 looks.
template <typename Ready, typename Failed>
bool PulseBackend::AwaitState(Ready ready, Failed failed) {
    for (uint32_t waited = 0; waited < kConnectTimeoutMs; waited += kPollMs) {
        {
            Locked lock(loop_);
            if (ready()) return true;
            if (failed()) return false;
        }
        SleepMicros(kPollMs * 1000);
    }
    return false;
}

// On failure, whatever was created stays in loop_ and context_ for Open to release through Close.
// The context is set up before the loop's thread starts, so these calls need no lock; from then on
// each access to it takes the lock.
bool PulseBackend::Connect(const SoundStreamConfig& config) {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return false;
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "katops");
    if (!context_) return false;
    pa_context_set_state_callback(context_, &PulseBackend::OnContextState, this);
    const char* server = config.device.server.empty() ? nullptr : config.device.server.c_str();
    if (pa_context_connect(context_, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
    if (pa_threaded_mainloop_start(loop_) < 0) return false;
    return AwaitState([&] { return pa_context_get_state(context_) == PA_CONTEXT_READY; },
                      [&] { return !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)); });
}

// Returns a connected, still corked stream that the caller must release, or null with nothing left
// to release. An empty name selects the server's default device.
pa_stream* PulseBackend::OpenStream(const SoundStreamConfig& config, bool playback,
                                    const std::string& name) {
    pa_sample_spec sample_format{};
    sample_format.format = PA_SAMPLE_S16LE;
    sample_format.rate = config.rate;
    sample_format.channels = static_cast<uint8_t>(config.channels);
    const StreamBuffering plan = PlanBuffering(config);

    pa_stream* stream = nullptr;
    {
        Locked lock(loop_);
        stream = pa_stream_new(context_, playback ? "voice playback" : "voice capture",
                               &sample_format, nullptr);
        if (!stream) return nullptr;
        pa_stream_set_state_callback(stream, &PulseBackend::OnStreamState, this);
        pa_buffer_attr attr;
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = static_cast<uint32_t>(-1);
        attr.prebuf = static_cast<uint32_t>(-1);
        attr.minreq = static_cast<uint32_t>(-1);
        attr.fragsize = static_cast<uint32_t>(-1);
        const auto flags =
            static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);
        const char* device = name.empty() ? nullptr : name.c_str();
        int result;
        if (playback) {
            pa_stream_set_write_callback(stream, &PulseBackend::OnWritable, this);
            // With latency adjusting the server gives the device (target - 2 x request) / 2.
            attr.tlength = plan.play_target;
            attr.minreq = plan.play_request;
            // Start playing once one block is in, so the lead does not add to the delay.
            attr.prebuf = plan.play_start;
            result = pa_stream_connect_playback(stream, device, &attr, flags, nullptr, nullptr);
        } else {
            pa_stream_set_read_callback(stream, &PulseBackend::OnReadable, this);
            attr.fragsize = plan.capture_fragment;
            attr.maxlength = plan.capture_max;
            result = pa_stream_connect_record(stream, device, &attr, flags);
        }
        if (result < 0) {
            // The connection never began, so dropping the reference is enough; after a failed wait
            // below, the stream must be disconnected as well.
            pa_stream_unref(stream);
            return nullptr;
        }
    }
    const bool ready = AwaitState([&] { return pa_stream_get_state(stream) == PA_STREAM_READY; },
                                  [&] { return !PA_STREAM_IS_GOOD(pa_stream_get_state(stream)); });
    if (!ready) {
        Locked lock(loop_);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        return nullptr;
    }
    return stream;
}

bool PulseBackend::Open(const SoundStreamConfig& config) {
    Close();
    // The byte arithmetic here assumes two-byte samples, and zero channels or a zero rate would
    // divide by zero in the block time below.
    if (config.bits != 16 || config.channels == 0 || config.block_bytes == 0 || config.rate == 0)
        return false;
    interrupted_ = false;
    block_bytes_ = config.block_bytes;
    // 320-byte mono blocks at 8000 Hz give 1000 x 320 / (2 x 1 x 8000) = 20 ms. The minimum of 1
    // keeps BrokenPause from becoming a zero sleep.
    block_ms_ =
        std::max<uint32_t>(1, static_cast<uint32_t>(1000ull * config.block_bytes /
                                                    (2ull * config.channels * config.rate)));
    pending_.clear();
    pending_start_ = 0;
    if (!Connect(config)) {
        DebugLog("sound: no sound server reachable");
        Close();
        return false;
    }
    play_ = OpenStream(config, true, config.device.sink);
    if (!play_ && !config.device.sink.empty()) {
        DebugLog("sound: sink %s not usable, using the default", config.device.sink.c_str());
        play_ = OpenStream(config, true, std::string());
    }
    capture_ = OpenStream(config, false, config.device.source);
    if (!capture_ && !config.device.source.empty()) {
        DebugLog("sound: source %s not usable, using the default", config.device.source.c_str());
        capture_ = OpenStream(config, false, std::string());
    }
    if (!play_ || !capture_) {
        DebugLog("sound: cannot open the %s stream", play_ ? "capture" : "playback");
        Close();
        return false;
    }
    return true;
}

bool PulseBackend::Start() {
    if (!play_ || !capture_) return false;
    Locked lock(loop_);
    for (pa_stream* stream : {play_, capture_}) {
        // Dropping the operation releases only this side's handle and does not cancel the request.
        // True therefore means that both requests were issued, not that the server has already
        // started the streams.
        if (pa_operation* op = pa_stream_cork(stream, 0, nullptr, nullptr))
            pa_operation_unref(op);
        else
            return false;
    }
    return true;
}

// Works from any partial state that Open leaves, and may be repeated because each handle is nulled
// once released. Streams go before their context. The lock must be released before the stop, which
// waits for the loop's thread, and that thread may need the lock to finish.
void PulseBackend::Close() {
    if (loop_) {
        {
            Locked lock(loop_);
            for (pa_stream** stream : {&play_, &capture_}) {
                if (!*stream) continue;
                pa_stream_disconnect(*stream);
                pa_stream_unref(*stream);
                *stream = nullptr;
            }
            if (context_) {
                pa_context_disconnect(context_);
                pa_context_unref(context_);
                context_ = nullptr;
            }
        }
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
    } else if (context_) {
        pa_context_unref(context_);
        context_ = nullptr;
    }
}

// True once a whole block fits, false after an interrupt or on a broken stream. Waiting in slices
// of 100 ms lets the loop notice a stream that broke without a writable event.
bool PulseBackend::WaitWritable() {
    while (!interrupted_) {
        size_t writable;
        bool good;
        {
            Locked lock(loop_);
            good = pa_stream_get_state(play_) == PA_STREAM_READY;
            writable = good ? pa_stream_writable_size(play_) : 0;
        }
        // The value -1 is PulseAudio's error result; as the largest size_t it would otherwise pass
        // the size test below.
        if (!good || writable == static_cast<size_t>(-1)) {
            BrokenPause();
            return false;
        }
        if (writable >= block_bytes_) return true;
        play_event_.WaitFor(kWaitSliceMs);
    }
    return false;
}

// With no free callback given, PulseAudio copies the data, so the caller may reuse the block as
// soon as this returns.
bool PulseBackend::Write(const uint8_t* block, size_t bytes) {
    Locked lock(loop_);
    return pa_stream_write(play_, block, bytes, nullptr, 0, PA_SEEK_RELATIVE) == 0;
}

// Fragments need not match the block size, so bytes gather in pending_. If 800 bytes arrive for
// 320-byte blocks, two calls hand out 640 of them, and the third moves the last 160 to the front
// and reads on.
bool PulseBackend::ReadBlock(uint8_t* block, size_t bytes) {
    while (!interrupted_) {
        if (pending_.size() - pending_start_ >= bytes) {
            std::memcpy(block, pending_.data() + pending_start_, bytes);
            pending_start_ += bytes;
            if (pending_start_ == pending_.size()) {
                pending_.clear();
                pending_start_ = 0;
            }
            return true;
        }
        if (pending_start_) {
            pending_.erase(pending_.begin(), pending_.begin() + pending_start_);
            pending_start_ = 0;
        }
        bool good;
        {
            Locked lock(loop_);
            good = pa_stream_get_state(capture_) == PA_STREAM_READY;
            while (good && pa_stream_readable_size(capture_) > 0) {
                const void* data = nullptr;
                size_t length = 0;
                if (pa_stream_peek(capture_, &data, &length) < 0) {
                    good = false;
                    break;
                }
                // Zero length means that nothing is buffered, and then there is nothing to drop. A
                // hole has null data but a real length, and must be dropped like data or the next
                // peek would return it again.
                if (length == 0) break;
                const uint8_t* bytes_in = static_cast<const uint8_t*>(data);
                if (bytes_in)
                    pending_.insert(pending_.end(), bytes_in, bytes_in + length);
                else  // a hole in the stream: keep the timing with silence
                    pending_.insert(pending_.end(), length, 0);
                pa_stream_drop(capture_);
            }
        }
        if (!good) {
            BrokenPause();
            return false;
        }
        if (pending_.size() < bytes) capture_event_.WaitFor(kWaitSliceMs);
    }
    return false;
}

}  // namespace

// For 8000 Hz mono, 320-byte blocks and a lead of 3, the target is 960, the request 240, the start
// 320 and the device buffer 480 - 240 = 240 bytes. Products are formed in 64 bits and capped
// before narrowing, so large settings cannot wrap.
StreamBuffering PlanBuffering(const SoundStreamConfig& config) {
    const uint32_t frame = 2u * std::max<uint32_t>(config.channels, 1);
    // 10 ms, rounded up to whole frames.
    const uint64_t min_frames = (uint64_t{config.rate} * kMinSoundBufferMs + 999) / 1000;
    const uint64_t min_bytes = min_frames * frame;
    const uint64_t block = config.block_bytes;
    StreamBuffering plan;
    // The second term keeps the device buffer, about a quarter of the target, from falling below
    // 10 ms. In the 8000 Hz example a lead of 1 raises the target from 320 to 640, leaving the
    // device 160 bytes.
    const uint64_t target = std::max<uint64_t>(block * std::max<uint32_t>(config.playback_lead, 1),
                                               kDeviceShare * min_bytes);
    plan.play_target = static_cast<uint32_t>(std::min<uint64_t>(target, UINT32_MAX / 2));
    // Rounded down to whole frames but never below one: with 4-byte stereo frames a target of 1000
    // gives 250, then 248.
    plan.play_request = std::max<uint32_t>(frame, plan.play_target / kDeviceShare / frame * frame);
    plan.play_start = static_cast<uint32_t>(std::min<uint64_t>(block, plan.play_target));
    plan.device_buffer = plan.play_target / 2 - plan.play_request;
    plan.capture_fragment =
        static_cast<uint32_t>(std::min<uint64_t>(std::max(block, min_bytes), UINT32_MAX / 2));
    plan.capture_max = static_cast<uint32_t>(std::min<uint64_t>(
        block * std::max(config.capture_blocks, kMinCaptureBlocks), UINT32_MAX / 2));
    return plan;
}

std::unique_ptr<SoundBackend> MakePulseBackend() {
    return std::make_unique<PulseBackend>();
}
