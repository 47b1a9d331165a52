// Test equipment for the voice path: a sound backend clocked by the test, a recording sink for
// coded voice, speech clips made with espeak-ng, and envelope arithmetic.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "relay/ports.h"
#include "relay/soundbackend.h"

extern char** environ;

namespace voicetest {

using Clock = std::chrono::steady_clock;
inline constexpr auto kWait = std::chrono::seconds(20);

// Playback advances one block per Tick (or freely, every `free_period`); capture hands out the
// samples fed to it. The device's two threads each wait on a condition of their own, so neither
// is woken for the other's events (the voice benchmark counts the whole process's processor time).
class FakeSoundBackend final : public SoundBackend {
public:
    bool open_result = true;
    bool start_result = true;

    bool Open(const SoundStreamConfig& config) override {
        std::lock_guard<std::mutex> g(mutex_);
        ++opens;
        config_ = config;
        interrupted_ = false;
        open_ = open_result;
        return open_result;
    }
    bool Start() override { return start_result; }
    void Close() override {
        std::lock_guard<std::mutex> g(mutex_);
        open_ = false;
        ++closes;
    }
    bool WaitWritable() override {
        std::unique_lock<std::mutex> lock(mutex_);
        playback_cond_.wait(lock, [&] { return credits_ > 0 || interrupted_ || free_running_; });
        if (interrupted_) return false;
        if (free_running_) {
            lock.unlock();
            std::this_thread::sleep_for(free_period_);
            return true;
        }
        --credits_;
        return true;
    }
    bool Write(const uint8_t* block, size_t bytes) override {
        std::lock_guard<std::mutex> g(mutex_);
        const int16_t* samples = reinterpret_cast<const int16_t*>(block);
        written_.emplace_back(samples, samples + bytes / 2);
        if (credits_ == 0) cond_.notify_all();  // the last block a Tick waited for
        return true;
    }
    bool ReadBlock(uint8_t* block, size_t bytes) override {
        std::unique_lock<std::mutex> lock(mutex_);
        processed_ = consumed_;  // the caller is back: the last block was handled
        cond_.notify_all();
        capture_cond_.wait(lock, [&] { return capture_.size() * 2 >= bytes || interrupted_; });
        if (interrupted_) return false;
        int16_t* out = reinterpret_cast<int16_t*>(block);
        for (size_t i = 0; i < bytes / 2; ++i) {
            out[i] = capture_.front();
            capture_.pop_front();
        }
        consumed_ += bytes / 2;
        return true;
    }
    void Interrupt() override {
        std::lock_guard<std::mutex> g(mutex_);
        interrupted_ = true;
        cond_.notify_all();
        playback_cond_.notify_all();
        capture_cond_.notify_all();
    }

    // ---- the test's side
    SoundStreamConfig config() {
        std::lock_guard<std::mutex> g(mutex_);
        return config_;
    }
    bool open() {
        std::lock_guard<std::mutex> g(mutex_);
        return open_;
    }
    int opens = 0;
    int closes = 0;

    void SetFreeRunning(std::chrono::milliseconds period) {
        std::lock_guard<std::mutex> g(mutex_);
        free_running_ = true;
        free_period_ = period;
        playback_cond_.notify_all();
    }
    // Lets one block play; returns what the device wrote for it.
    std::optional<std::vector<int16_t>> Tick() {
        std::unique_lock<std::mutex> lock(mutex_);
        const size_t target = written_.size() + 1;
        ++credits_;
        playback_cond_.notify_all();
        if (!cond_.wait_for(lock, kWait, [&] { return written_.size() >= target; }))
            return std::nullopt;
        return written_[target - 1];
    }
    // Lets `count` blocks play and waits until they were written.
    bool TickMany(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        const size_t target = written_.size() + count;
        credits_ += count;
        playback_cond_.notify_all();
        return cond_.wait_for(lock, kWait, [&] { return written_.size() >= target; });
    }
    void ForgetWritten() {
        std::lock_guard<std::mutex> g(mutex_);
        written_.clear();
    }
    size_t written_count() {
        std::lock_guard<std::mutex> g(mutex_);
        return written_.size();
    }
    void Feed(const std::vector<int16_t>& samples) {
        std::lock_guard<std::mutex> g(mutex_);
        capture_.insert(capture_.end(), samples.begin(), samples.end());
        fed_ += samples.size();
        capture_cond_.notify_all();
    }
    // Waits until every fed whole block was read and handed on by the device.
    bool WaitCaptureHandled() {
        std::unique_lock<std::mutex> lock(mutex_);
        const size_t block = config_.block_bytes / 2;
        const size_t whole = block ? fed_ / block * block : fed_;
        return cond_.wait_for(lock, kWait, [&] { return processed_ >= whole; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;           // the test's waits
    std::condition_variable playback_cond_;  // the playback thread's
    std::condition_variable capture_cond_;   // the capture thread's
    SoundStreamConfig config_;
    bool open_ = false;
    bool interrupted_ = false;
    bool free_running_ = false;
    std::chrono::milliseconds free_period_{20};
    size_t credits_ = 0;
    std::vector<std::vector<int16_t>> written_;
    std::deque<int16_t> capture_;
    size_t fed_ = 0;
    size_t consumed_ = 0;
    size_t processed_ = 0;
};

// Collects what the encode thread hands over.
class RecordingVoiceSink final : public IAudioRecEncodedBufferCall {
public:
    void OnEncodedAudio(const uint8_t* bytes, int length) override {
        std::lock_guard<std::mutex> g(mutex_);
        packets_.emplace_back(bytes, bytes + length);
    }
    void OnSpeechEnded() override {
        std::lock_guard<std::mutex> g(mutex_);
        ++ends_;
        events_.push_back(packets_.size());
        cond_.notify_all();
    }
    bool WaitEnds(int count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, kWait, [&] { return ends_ >= count; });
    }
    std::vector<std::vector<uint8_t>> packets() {
        std::lock_guard<std::mutex> g(mutex_);
        return packets_;
    }
    // Packets received before each end of speech.
    std::vector<size_t> ends() {
        std::lock_guard<std::mutex> g(mutex_);
        return events_;
    }
    void Clear() {
        std::lock_guard<std::mutex> g(mutex_);
        packets_.clear();
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    std::vector<std::vector<uint8_t>> packets_;
    std::vector<size_t> events_;
    int ends_ = 0;
};

inline bool RunTool(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Spoken text as 8 kHz 16-bit mono samples; empty when the tools are missing.
inline std::vector<int16_t> MakeSpeech(const std::string& text) {
    char dir[] = "/tmp/kato_speech_XXXXXX";
    if (!mkdtemp(dir)) return {};
    const std::string wav = std::string(dir) + "/speech.wav";
    const std::string raw = std::string(dir) + "/speech.raw";
    std::vector<int16_t> samples;
    if (RunTool({"espeak-ng", "-w", wav, text}) &&
        RunTool({"sox", wav, "-r", "8000", "-c", "1", "-b", "16", "-e", "signed-integer", "-L",
                 "-t", "raw", raw})) {
        if (FILE* f = std::fopen(raw.c_str(), "rb")) {
            int16_t buffer[4096];
            size_t n;
            while ((n = std::fread(buffer, sizeof(int16_t), 4096, f)) > 0)
                samples.insert(samples.end(), buffer, buffer + n);
            std::fclose(f);
        }
    }
    std::remove(wav.c_str());
    std::remove(raw.c_str());
    rmdir(dir);
    return samples;
}

// One sentence, made once per test program.
inline const std::vector<int16_t>& SpeechClip() {
    static const std::vector<int16_t> clip =
        MakeSpeech("The quick brown fox jumps over the lazy dog. Please join the meeting at nine.");
    return clip;
}

inline std::vector<int16_t> Silence(size_t count) {
    return std::vector<int16_t>(count, 0);
}

// Deterministic white noise of the given peak.
inline std::vector<int16_t> Noise(size_t count, int peak, uint32_t seed = 1) {
    std::vector<int16_t> out(count);
    for (auto& s : out) {
        seed = seed * 1664525u + 1013904223u;
        s = static_cast<int16_t>(static_cast<int32_t>((seed >> 16) % (2 * peak + 1)) - peak);
    }
    return out;
}

inline double Energy(const int16_t* s, size_t n) {
    double e = 0;
    for (size_t i = 0; i < n; ++i) e += static_cast<double>(s[i]) * s[i];
    return e;
}

// Root-mean-square per block.
inline std::vector<double> Envelope(const std::vector<int16_t>& s, size_t block) {
    std::vector<double> env;
    for (size_t i = 0; i + block <= s.size(); i += block)
        env.push_back(std::sqrt(Energy(&s[i], block) / block));
    return env;
}

inline double Correlation(const std::vector<double>& a, const std::vector<double>& b) {
    const size_t n = std::min(a.size(), b.size());
    if (n < 2) return 0;
    double ma = 0, mb = 0;
    for (size_t i = 0; i < n; ++i) ma += a[i], mb += b[i];
    ma /= n;
    mb /= n;
    double sab = 0, saa = 0, sbb = 0;
    for (size_t i = 0; i < n; ++i) {
        sab += (a[i] - ma) * (b[i] - mb);
        saa += (a[i] - ma) * (a[i] - ma);
        sbb += (b[i] - mb) * (b[i] - mb);
    }
    return (saa > 0 && sbb > 0) ? sab / std::sqrt(saa * sbb) : 0;
}

// Best envelope correlation of `got` against `want` over lags of 0..max_lag blocks.
inline double EnvelopeMatch(const std::vector<double>& want, const std::vector<double>& got,
                            size_t max_lag) {
    double best = -1;
    for (size_t lag = 0; lag <= max_lag && lag < got.size(); ++lag)
        best = std::max(best, Correlation(want, std::vector<double>(got.begin() + lag, got.end())));
    return best;
}

// The best correlation of each chunk of `want` (one second by default) against `got` at its own
// lag of 0..max_lag blocks: a stream that slipped a little somewhere (a late block on a busy
// machine) still matches chunk by chunk.
inline std::vector<double> EnvelopeChunkMatches(const std::vector<double>& want,
                                                const std::vector<double>& got, size_t max_lag,
                                                size_t chunk = 50) {
    std::vector<double> out;
    for (size_t start = 0; start + chunk <= want.size(); start += chunk) {
        const std::vector<double> part(want.begin() + start, want.begin() + start + chunk);
        double best = -1;
        for (size_t lag = 0; lag <= max_lag && start + lag + chunk <= got.size(); ++lag) {
            const auto from = got.begin() + start + lag;
            best = std::max(best, Correlation(part, std::vector<double>(from, from + chunk)));
        }
        out.push_back(best);
    }
    return out;
}

// Their average.
inline double ChunkedEnvelopeMatch(const std::vector<double>& want, const std::vector<double>& got,
                                   size_t max_lag, size_t chunk = 50) {
    const std::vector<double> matches = EnvelopeChunkMatches(want, got, max_lag, chunk);
    double sum = 0;
    for (double m : matches) sum += m;
    return matches.empty() ? 0 : sum / matches.size();
}

// Their median: a few chunks spoilt by slips do not count, a broken stream does.
inline double MedianEnvelopeMatch(const std::vector<double>& want, const std::vector<double>& got,
                                  size_t max_lag, size_t chunk) {
    std::vector<double> matches = EnvelopeChunkMatches(want, got, max_lag, chunk);
    if (matches.empty()) return 0;
    std::sort(matches.begin(), matches.end());
    const size_t n = matches.size();
    return n % 2 ? matches[n / 2] : (matches[n / 2 - 1] + matches[n / 2]) / 2;
}

template <typename Pred>
bool WaitUntil(Pred pred) {
    const auto deadline = Clock::now() + kWait;
    while (!pred()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace voicetest
