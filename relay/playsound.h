// One remote speaker's playback: its own queue, mute and volume, mixed by the sound device's
// playback thread into the one output stream (so the echo canceller sees the real output).
#pragma once

#include <atomic>
#include <cstdint>

#include "relay/pcmqueue.h"
#include "relay/voicemath.h"

class CDSound;

class CPlaySound {
public:
    CPlaySound() = default;
    ~CPlaySound();
    CPlaySound(const CPlaySound&) = delete;
    CPlaySound& operator=(const CPlaySound&) = delete;

    // The device whose output this player joins.
    void SetDevice(CDSound* device) { device_ = device; }
    void SetFormat(uint32_t rate, uint16_t bits, uint16_t channels);
    // Unchanged values do nothing; else refills the items (only while stopped).
    bool SetBuffers(uint32_t block_bytes, uint32_t block_count);
    // True when the device is open with the same format and block size; a player that was not
    // created stays silent and refuses blocks.
    bool Create();
    // Joins the device's mix; false when already running or not created.
    bool Start();
    // Leaves the mix and empties the queue; false when already stopped.
    bool Stop();
    bool running() const { return !stopped_; }

    PcmItem* GetItem() { return queue_.GetItem(); }
    // False (and the item back in the pool) when muted, empty or not created.
    bool Queue(PcmItem* item);
    size_t queued() const { return queue_.queued(); }
    size_t free_items() const { return queue_.free_count(); }

    // 0..100, mapped as the device's volume.
    bool SetVolume(int volume);
    int volume() const { return LevelToVolume(level_); }
    void SetMuted(bool muted) { muted_ = muted; }
    bool muted() const { return muted_; }

    // Device playback thread, once per output block: adds the next queued block (nothing when
    // none is queued) to `mix`.
    void MixNext(int32_t* mix, size_t samples);

private:
    CDSound* device_ = nullptr;
    uint32_t rate_ = 0;
    uint16_t bits_ = 0;
    uint16_t channels_ = 0;
    uint32_t block_bytes_ = 0;
    uint32_t block_count_ = 0;
    PcmBlockQueue queue_;
    std::atomic<bool> created_{false};
    std::atomic<bool> stopped_{true};
    std::atomic<bool> muted_{false};
    std::atomic<int32_t> level_{kLevelFull};
    std::atomic<int32_t> gain_q15_{kUnityGainQ15};
};
