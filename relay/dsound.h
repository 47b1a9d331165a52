// The voice engine's sound device: one playback stream and one capture stream of PCM blocks.
//
// The playback thread writes exactly one block each time the stream takes one: the next block
// queued on the device (or silence), with every attached per-speaker player mixed in, so the
// one output stream carries all voices. Each written block is kept as the echo reference. The
// capture thread hands whole captured blocks to the callback, each with the samples that were
// played over the same span, so the engine can cancel their echo.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "common/sysutil.h"
#include "relay/pcmqueue.h"
#include "relay/soundbackend.h"
#include "relay/voicemath.h"

class CPlaySound;

// What the sound device calls with captured sound (on its capture thread).
class CAudioRecBufferCall {
public:
    // `pcm`: `length` bytes, a whole number of blocks. `played`: as many samples of what was
    // played out over the same span, aligned so that their echo lags them; null when the
    // device keeps no reference.
    virtual void OnCapturedAudio(const uint8_t* pcm, uint32_t length, const int16_t* played) = 0;

protected:
    ~CAudioRecBufferCall() = default;
};

class CDSound {
public:
    // Blocks of output kept ahead of the play position: the output delay is about this many.
    static constexpr uint32_t kPlaybackLead = 2;
    // How far the echo reference may run ahead of the capture before its oldest part is dropped.
    static constexpr uint32_t kReferenceSlack = 4;

    // `backend` null: PulseAudio.
    explicit CDSound(std::unique_ptr<SoundBackend> backend = nullptr);
    ~CDSound();
    CDSound(const CDSound&) = delete;
    CDSound& operator=(const CDSound&) = delete;

    void SetCallback(CAudioRecBufferCall* callback) { callback_ = callback; }
    void SetDeviceChoice(const SoundDeviceChoice& choice) { choice_ = choice; }
    void SetFormat(uint32_t rate, uint16_t bits, uint16_t channels);
    // Unchanged values do nothing; false while running or when the items cannot be had.
    bool SetPlaybackBuffer(uint32_t block_bytes, uint32_t block_count);
    bool SetCaptureBuffer(uint32_t block_bytes, uint32_t block_count);

    // Opens the streams once; true when open. Fails whole: nothing stays open on failure.
    bool OpenSoundDevice();
    // Starts both threads and the streams; false when not open, already running, or failing.
    bool Start();
    // Stops the threads and releases the streams (also for a device opened but not started).
    bool CloseSoundDevice();
    bool opened() const { return opened_; }
    bool running() const { return !stopped_; }

    PcmItem* GetPlaybackItem() { return playback_.GetItem(); }
    // False (and the item back in the pool) when muted, empty or not open.
    bool QueuePlayback(PcmItem* item);
    size_t queued_playback() const { return playback_.queued(); }

    // 0..100; false when not open.
    bool SetVolume(int volume);
    // 0..100; 0 when not open.
    int GetVolume() const;

    // Captured blocks are read and dropped while capture is off. Turning it off waits for a
    // block being handed over at that moment, so none arrives after this returns.
    void SetCaptureOff(bool off);
    bool capture_off() const { return capture_off_; }
    // Waits until no captured block is being handed over.
    void FenceCapture();
    // Muted playback drops queued blocks and plays silence (attached players still sound).
    void SetMuted(bool muted) { muted_ = muted; }
    bool muted() const { return muted_; }

    // The per-speaker players mixed into the output. Detach returns only once the playback
    // thread no longer touches the player.
    bool AttachVoice(CPlaySound* voice);
    void DetachVoice(CPlaySound* voice);

    uint32_t rate() const { return rate_; }
    uint16_t bits() const { return bits_; }
    uint16_t channels() const { return channels_; }
    uint32_t playback_block_bytes() const { return playback_block_; }

private:
    void PlaybackLoop();
    void CaptureLoop();
    void StopThreads();

    std::unique_ptr<SoundBackend> backend_;
    SoundDeviceChoice choice_;
    CAudioRecBufferCall* callback_ = nullptr;

    uint32_t rate_ = 8000;
    uint16_t bits_ = 16;
    uint16_t channels_ = 1;
    uint32_t playback_block_ = 0;
    uint32_t playback_count_ = 0;
    uint32_t capture_block_ = 0;
    uint32_t capture_count_ = 0;

    std::atomic<bool> opened_{false};
    std::atomic<bool> stopped_{true};
    std::atomic<bool> capture_off_{true};
    std::atomic<bool> muted_{false};
    std::atomic<int32_t> level_{kLevelFull};
    std::atomic<int32_t> gain_q15_{kUnityGainQ15};

    PcmBlockQueue playback_;
    std::mutex voices_lock_;
    std::vector<CPlaySound*> voices_;

    // What was played and not yet matched with a captured block.
    std::mutex reference_lock_;
    SampleRing reference_;
    size_t reference_limit_ = 0;

    std::mutex delivery_lock_;
    ThreadHandle playback_thread_;
    ThreadHandle capture_thread_;
};
