/*
 * Turns a WAV file into raw samples and plays them, on one worker thread when asked through
 * SoundPlayer. Play puts a path into the single pending_ slot and wakes Run, which takes it out
 * and calls PlayWavFile; that has DecodeWav check and cut the file, then blocks until the sound is
 * over. lock_ guards the slot and stop_, and is not held during playback.
 */
#include "platform/soundplay.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <cstring>
#include <fstream>

#include "platform/debuglog.h"

namespace {

constexpr uint16_t kWaveFormatPcm = 1;
constexpr uint32_t kMaxSoundRate = 192000;
constexpr size_t kRiffHeaderSize = 12;
constexpr size_t kChunkHeaderSize = 8;
constexpr size_t kFmtMinimum = 16;
// The largest file read: ten seconds of the richest format accepted, plus its headers.
constexpr size_t kMaxWavFileSize = size_t{kMaxSoundRate} * 2 * 2 * kMaxSoundSeconds + 4096;

uint32_t U32At(const uint8_t* p) {
    // The casts come first because p[3] << 24 in plain int would overflow for bytes of 128 and up.
    // 44 AC 00 00 gives 0xAC44, which is 44100.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t U16At(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

}  // namespace

bool DecodeWav(const uint8_t* bytes, size_t size, WavSound& out) {
    if (!bytes || size < kRiffHeaderSize) return false;
    if (std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0) return false;
    bool have_format = false;
    size_t pos = kRiffHeaderSize;
    // pos never passes size, so the subtraction cannot wrap; the step check at the end of the loop
    // keeps it so.
    while (size - pos >= kChunkHeaderSize) {
        const uint8_t* chunk = bytes + pos;
        const uint64_t length = U32At(chunk + 4);
        const uint8_t* body = chunk + kChunkHeaderSize;
        const uint64_t left = size - pos - kChunkHeaderSize;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (length < kFmtMinimum || length > left) return false;
            if (U16At(body) != kWaveFormatPcm) return false;
            // out is filled before the values are checked, so after a false return it may hold
            // refused ones.
            out.channels = U16At(body + 2);
            out.rate = U32At(body + 4);
            out.bits = U16At(body + 14);
            if ((out.channels != 1 && out.channels != 2) || out.rate == 0 ||
                out.rate > kMaxSoundRate || (out.bits != 8 && out.bits != 16))
                return false;
            have_format = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!have_format) return false;
            // A writer that never came back to fill in the length leaves it too long: take what
            // is there.
            uint64_t n = length < left ? length : left;
            // At least 1 once the format checks have passed, so the remainder below is defined. At
            // 44100 Hz, stereo, 16 bits, a frame is 4 bytes and the cap 1764000; 1003 bytes are
            // cut to 1000.
            const uint64_t frame = uint64_t{out.channels} * (out.bits / 8);
            const uint64_t cap = uint64_t{out.rate} * frame * kMaxSoundSeconds;
            if (n > cap) n = cap;
            n -= n % frame;
            if (n == 0) return false;
            out.samples.assign(body, body + n);
            return true;
        }
        // Chunks are padded to even lengths.
        const uint64_t step = kChunkHeaderSize + length + (length & 1);
        // A length of 5 makes a step of 8 + 5 + 1 = 14.
        if (step > size - pos) return false;
        pos += static_cast<size_t>(step);
    }
    return false;
}

bool PlayWavFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::vector<uint8_t> bytes;
    bytes.resize(kMaxWavFileSize);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(in.gcount()));
    WavSound sound;
    if (!DecodeWav(bytes.data(), bytes.size(), sound)) return false;

    pa_sample_spec sample_format{};
    sample_format.format = sound.bits == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE;
    sample_format.rate = sound.rate;
    sample_format.channels = static_cast<uint8_t>(sound.channels);
    int error = 0;
    pa_simple* stream = pa_simple_new(nullptr, "kato", PA_STREAM_PLAYBACK, nullptr, "notification",
                                      &sample_format, nullptr, nullptr, &error);
    if (!stream) {
        DebugLog("sound: no sound server for %s: %s", path.c_str(), pa_strerror(error));
        return false;
    }
    // The write returns once the samples are handed over, so the drain is needed: freeing the
    // stream earlier would cut off the end.
    bool played =
        pa_simple_write(stream, sound.samples.data(), sound.samples.size(), &error) == 0 &&
        pa_simple_drain(stream, &error) == 0;
    pa_simple_free(stream);
    return played;
}

SoundPlayer::~SoundPlayer() {
    {
        // Set under the lock so that Run cannot test stop_ just before and then sleep through the
        // wake-up. The join is outside it, as Run needs the lock to return from its wait.
        std::lock_guard<std::mutex> guard(lock_);
        stop_ = true;
        pending_.clear();
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void SoundPlayer::Play(const std::string& path) {
    if (path.empty()) return;
    std::lock_guard<std::mutex> guard(lock_);
    if (stop_) return;
    pending_ = path;
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread(&SoundPlayer::Run, this);
        } catch (...) {
            // The path is dropped rather than played late; the next Play tries to start a thread
            // again.
            pending_.clear();
            return;
        }
    }
    wake_.notify_all();
}

void SoundPlayer::Run() {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        wake_.wait(guard, [this] { return stop_ || !pending_.empty(); });
        if (stop_) return;
        std::string path = std::move(pending_);
        // A moved-from string has unspecified contents, and the wait above tests for empty.
        pending_.clear();
        guard.unlock();
        PlayWavFile(path);
        guard.lock();
    }
}
