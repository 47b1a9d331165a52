// The relay service's voice engine.
//
// Capture: the sound device hands whole blocks (with the matching played samples) to
// OnCapturedAudio; they wait in the capture queue for the encode thread, which cancels the echo,
// runs the preprocessor (noise suppression, gain control, speech detection) and codes the blocks
// that hold speech with G.729 Annex A, handing each block's frames to the service.
//
// Playback: frames received per remote speaker wait in that speaker's queue; the decode thread
// decodes one block per speaker per pass into the device's own queue while one member speaks,
// and into each speaker's CPlaySound while several do. The device mixes them all into one
// output stream.
//
// Lock order: the speaker lock (table, count, free slots), then the active-list lock, then a
// speaker's own lock; the pass lock is held by the decode thread over a whole pass and taken by
// removal only while holding none of the others.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "common/hashtable.h"
#include "common/intrusivequeue.h"
#include "common/itempool.h"
#include "common/sysutil.h"
#include "platform/sync.h"
#include "relay/dsound.h"
#include "relay/playsound.h"
#include "relay/ports.h"
#include "relay/voicecodec.h"

struct SpeexPreprocessState_;

class CAudio final : public VoiceEngine, private CAudioRecBufferCall {
public:
    static constexpr int kMaxSpeakers = 30;
    static constexpr size_t kFrameItems = 50;
    // The echo canceller and the preprocessor work in 10 ms frames (two per 20 ms block): the
    // preprocessor's overlapping windows hold its output back by one frame, so a block-long
    // frame would add a whole block to the voice's delay.
    static constexpr uint32_t kProcessFrameSamples = kG729FrameSamples;
    // Echo modelled behind the canceller's own alignment hold (which finds echoes up to about
    // twice this far back).
    static constexpr int kEchoTailMs = 150;
    // QueueSpeakerFrames results.
    static constexpr int kNewSpeaker = 0;
    static constexpr int kDropped = 1;
    static constexpr int kKnownSpeaker = 2;

    // `sink` receives the coded voice on the encode thread; `backend` null: PulseAudio.
    explicit CAudio(IAudioRecEncodedBufferCall* sink,
                    std::unique_ptr<SoundBackend> backend = nullptr);
    ~CAudio() override;
    CAudio(const CAudio&) = delete;
    CAudio& operator=(const CAudio&) = delete;

    // Sound server and devices; takes effect at the next SetupAudio.
    void SetDeviceChoice(const SoundDeviceChoice& choice);
    // Speakers are made only for user ids that this answers true for (unset: any id). It is
    // called on the receiving thread with none of the engine's locks held.
    void SetMemberCheck(std::function<bool(uint32_t)> is_member);

    void SetPreprocessSettings(int noise_suppress, int agc_level, int agc_increment,
                               int agc_decrement) override;
    bool SetupAudio(const AudioFormat& format) override;
    bool StartAudio() override;
    bool StopAudio() override;
    void EnableCapture(bool on) override;
    void SetSpeakerVolume(int volume) override;
    int GetVolume() override;
    int QueueSpeakerFrames(uint32_t user_id, const uint8_t* frames, int length) override;
    void RemoveSpeaker(uint32_t user_id) override;
    void MarkEndOfSpeech() override;

    bool running() const { return running_; }
    uint32_t block_bytes() const { return block_bytes_; }
    uint32_t encoded_bytes() const { return encoded_bytes_; }
    size_t capture_pool_items() const { return capture_pool_.allocated_count(); }
    size_t frame_pool_free() const { return frame_pool_.free_count(); }
    size_t frame_pool_items() const { return frame_pool_.allocated_count(); }
    size_t frame_item_bytes() const { return frame_pool_.buffer_size(); }
    int speaker_count() const;
    bool HasSpeaker(uint32_t user_id) const;
    // The player of a current speaker (tests look at its mute and volume); null when none.
    const CPlaySound* SpeakerPlayer(uint32_t user_id) const;
    CDSound& device() { return device_; }

private:
    struct FrameItem;
    struct CaptureItem;
    struct Speaker;

    void OnCapturedAudio(const uint8_t* pcm, uint32_t length, const int16_t* played) override;
    void EncodeLoop();
    void EncodeBlock(CaptureItem* item);
    void DecodeLoop();
    bool DecodePass();
    void StopRunning();
    void ReleaseSpeaker(Speaker* speaker);
    void ReleaseAllSpeakers();
    void DrainCaptureQueue();
    Speaker* FindSpeaker(uint32_t user_id) const;  // under the speaker lock
    bool CreatePreprocessor();
    void AppendCapture(CaptureItem* item);

    IAudioRecEncodedBufferCall* sink_;
    CDSound device_;

    std::atomic<bool> running_{false};
    bool set_up_ = false;
    AudioFormat format_{};
    uint32_t block_bytes_ = 0;
    uint32_t encoded_bytes_ = 0;

    int noise_suppress_ = 15;
    int agc_level_ = 24000;
    int agc_increment_ = 12;
    int agc_decrement_ = -40;

    // Encode side (encode thread only, but for set-up and stop).
    G729Encoder encoder_;
    EchoCanceller echo_;
    SpeexPreprocessState_* preprocess_ = nullptr;
    std::vector<uint8_t> encode_buffer_;
    std::vector<int16_t> echo_out_;

    std::mutex capture_lock_;
    IntrusiveQueue<CaptureItem> capture_queue_;
    AutoResetEvent capture_event_;
    ItemPool capture_pool_;
    ThreadHandle encode_thread_;

    // Receive side.
    mutable std::mutex speaker_lock_;
    HashTable* speaker_table_ = nullptr;
    int speaker_count_ = 0;
    std::unique_ptr<Speaker[]> speakers_;
    std::vector<Speaker*> free_speakers_;
    bool speakers_muted_ = false;  // under the speaker lock
    int speaker_volume_ = kVolumeMax;
    std::mutex active_lock_;
    std::vector<Speaker*> active_;  // arrival order
    std::mutex pass_lock_;
    std::atomic<bool> pending_{false};
    AutoResetEvent decode_event_;
    ItemPool frame_pool_;
    ThreadHandle decode_thread_;
    std::vector<int16_t> decode_scratch_;

    std::mutex member_check_lock_;
    std::function<bool(uint32_t)> is_member_;
};
