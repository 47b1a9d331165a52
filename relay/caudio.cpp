/*
 * Runs the voice engine's two paths: captured blocks go through a queue to an encode thread and
 * out to the sink, and received frames go through per-speaker queues to a decode thread and into
 * the playback queues. Calls go in the order SetupAudio, StartAudio, StopAudio; stopping closes
 * the device, so a restart needs SetupAudio again. Both threads and the capture callback watch
 * running_, which StopRunning clears before it wakes and joins the threads. Queued items come from
 * two pools and belong to whoever took them last, who must put them back. Speaker slots are
 * allocated once and move between the free list and the active list.
 */
#include "relay/caudio.h"

#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/debuglog.h"
#include "relay/voicemath.h"

namespace {
// Room in the encode buffer beyond the coded size of one block.
constexpr size_t kEncodeSlack = 1024;
constexpr uint32_t kMaxBlockMs = 1000;
constexpr int kUserIdBytes = 4;
// Preprocessor settings that the engine fixes.
constexpr int kProbStart = 80;
// Lower than the start threshold: speech needs a probability of 80 percent to begin but only 65 to
// go on, so a softer syllable does not cut it off.
constexpr int kProbContinue = 65;
constexpr int kAgcMaxGain = 90;
constexpr int kAgcIncrement = 12;
constexpr int kAgcDecrement = -40;
}  // namespace

// One received VoiceData's frames.
struct CAudio::FrameItem {
    FrameItem* next;
    uint32_t user_id;
    uint32_t length;
    // The coded bytes lie directly behind the header, in the same pool buffer; SetupAudio sizes
    // that buffer for one block's frames.
    uint8_t* bytes() { return reinterpret_cast<uint8_t*>(this + 1); }
};

// One captured block and the samples played over it; length 0 marks the end of speech.
struct CAudio::CaptureItem {
    CaptureItem* next;
    uint32_t length;
    uint32_t has_played;
    int16_t* pcm() { return reinterpret_cast<int16_t*>(this + 1); }
    // The played samples follow a full block of captured ones. The offset is in samples: with
    // 320-byte blocks they begin at pcm() + 160.
    int16_t* played(uint32_t block_bytes) { return pcm() + block_bytes / 2; }
};

// A slot that is used again for one user after another. The table, the free list and the active
// list hold pointers into the slot array, so that array must not move. The player stays with the
// slot, while the decoder is made anew for each speaker.
struct CAudio::Speaker {
    uint32_t user_id = 0;  // the table's key points here
    std::mutex lock;       // the frame queue
    IntrusiveQueue<FrameItem> queue;
    uint32_t count = 0;
    std::unique_ptr<G729Decoder> decoder;  // decode thread, but for creation and release
    CPlaySound player;

    // The caller owns the returned item and must put it back in frame_pool_; null means the queue
    // is empty.
    FrameItem* Pop() {
        std::lock_guard<std::mutex> guard(lock);
        FrameItem* item = queue.pop_front();
        if (!item) return nullptr;
        --count;
        return item;
    }
    void Append(FrameItem* item) {
        std::lock_guard<std::mutex> guard(lock);
        queue.push_back(item);
        ++count;
    }
};

CAudio::CAudio(IAudioRecEncodedBufferCall* sink, std::unique_ptr<SoundBackend> backend)
    : sink_(sink), device_(std::move(backend)) {
    device_.SetCallback(this);
    speaker_table_ = hash_init(kMaxSpeakers);
    speakers_ = std::make_unique<Speaker[]>(kMaxSpeakers);
    free_speakers_.reserve(kMaxSpeakers);
    // Filled backwards because slots are taken from the back: slot 0 is the first one handed out.
    for (int i = kMaxSpeakers - 1; i >= 0; --i) {
        speakers_[i].player.SetDevice(&device_);
        free_speakers_.push_back(&speakers_[i]);
    }
    // The list can hold every slot, so adding a speaker never has to reallocate it.
    active_.reserve(kMaxSpeakers);
}

// The threads must end first, since they use the queues and the preprocessor released below.
CAudio::~CAudio() {
    if (running_) StopRunning();
    device_.CloseSoundDevice();
    DrainCaptureQueue();
    if (preprocess_) speex_preprocess_state_destroy(preprocess_);
    // The table borrows its keys and values from the slot array, which is a member and so is still
    // alive here.
    hash_destroy(speaker_table_, 0, nullptr, nullptr);
}

void CAudio::SetDeviceChoice(const SoundDeviceChoice& choice) {
    device_.SetDeviceChoice(choice);
}

void CAudio::SetMemberCheck(std::function<bool(uint32_t)> is_member) {
    // QueueSpeakerFrames holds this lock while it calls the check, so replacing it waits for a
    // call in progress. The check itself must not call SetMemberCheck, or it would deadlock.
    std::lock_guard<std::mutex> guard(member_check_lock_);
    is_member_ = std::move(is_member);
}

// Nothing is passed to a live preprocessor here. The noise level and the gain target are read in
// CreatePreprocessor, so a running engine keeps its values until it has been stopped and started
// again.
void CAudio::SetPreprocessSettings(int noise_suppress, int agc_level, int agc_increment,
                                   int agc_decrement) {
    noise_suppress_ = noise_suppress;
    agc_level_ = agc_level;
    agc_increment_ = agc_increment;
    agc_decrement_ = agc_decrement;
}

static bool SameFormat(const AudioFormat& a, const AudioFormat& b) {
    return a.bits_per_sample == b.bits_per_sample && a.channels == b.channels &&
           a.sample_rate == b.sample_rate && a.block_ms == b.block_ms &&
           a.playback_blocks == b.playback_blocks && a.capture_blocks == b.capture_blocks;
}

// True means the device is open and StartAudio may follow. A running engine whose format changes
// is stopped and not restarted here, so the caller has to start it again.
bool CAudio::SetupAudio(const AudioFormat& format) {
    if (running_) {
        // A login repeated on a running engine: keep going when nothing changed.
        if (SameFormat(format, format_)) return true;
        // This comes before the format is checked, so an unusable format also ends the voice that
        // was running.
        StopRunning();
    }
    // The coder takes 8 kHz 16-bit mono in whole 80-sample frames; anything else would be
    // coded as noise, so the room runs without voice instead.
    const uint32_t block = format.block_ms <= kMaxBlockMs
                               ? BlockBytes(format.bits_per_sample, format.channels,
                                            format.sample_rate, format.block_ms)
                               : 0;
    // At 20 ms a block is 320 bytes, two 160-byte frames, and passes. At 25 ms it would be 400
    // bytes, which leaves a remainder of 80, and is refused.
    if (format.bits_per_sample != 16 || format.channels != 1 || format.sample_rate != 8000 ||
        block == 0 || block % kG729FramePcmBytes != 0) {
        DebugLog("CAudio: unusable voice format %u bits %u ch %u Hz %u ms", format.bits_per_sample,
                 format.channels, format.sample_rate, format.block_ms);
        set_up_ = false;
        return false;
    }
    device_.CloseSoundDevice();
    // Items still queued were sized for the old block, so they go back before the pool is filled
    // for the new one.
    DrainCaptureQueue();
    // A preprocessor can still exist here when StartAudio made one and the device then failed to
    // start.
    if (block != block_bytes_ && preprocess_) {
        speex_preprocess_state_destroy(preprocess_);
        preprocess_ = nullptr;
    }
    format_ = format;
    block_bytes_ = block;
    encoded_bytes_ = EncodedBytesPerBlock(block);

    // One item holds a header and one block's coded frames. QueueSpeakerFrames refuses anything
    // longer than encoded_bytes_, which keeps its copy within the item.
    frame_pool_.Fill(sizeof(FrameItem) + encoded_bytes_, kFrameItems,
                     ItemPool::kRaw | ItemPool::kGrow);
    bool ok = true;
    for (int i = 0; i < kMaxSpeakers; ++i) {
        speakers_[i].player.SetFormat(format.sample_rate, format.bits_per_sample, format.channels);
        // The call stands before "&& ok" so that it is made for each player, even after an earlier
        // one failed.
        ok = speakers_[i].player.SetBuffers(block, format.playback_blocks) && ok;
    }
    encode_buffer_.assign(encoded_bytes_ + kEncodeSlack, 0);
    echo_out_.assign(kProcessFrameSamples, 0);
    decode_scratch_.assign(block / 2, 0);
    // Two blocks behind the header: the captured samples, then the played ones.
    ok = capture_pool_.Fill(sizeof(CaptureItem) + 2 * block, CaptureItemCount(format.block_ms),
                            ItemPool::kRaw | ItemPool::kGrow) &&
         ok;

    device_.SetFormat(format.sample_rate, format.bits_per_sample, format.channels);
    ok = device_.SetPlaybackBuffer(block, format.playback_blocks) && ok;
    ok = device_.SetCaptureBuffer(block, format.capture_blocks) && ok;
    set_up_ = ok && device_.OpenSoundDevice();
    // The level and mute chosen earlier are applied again to the device just opened, under the
    // lock that SetSpeakerVolume changes them with.
    if (set_up_) {
        std::lock_guard<std::mutex> guard(speaker_lock_);
        device_.SetVolume(speaker_volume_);
        device_.SetMuted(speakers_muted_);
    }
    return set_up_;
}

bool CAudio::CreatePreprocessor() {
    const int frame = static_cast<int>(kProcessFrameSamples);
    const int rate = static_cast<int>(format_.sample_rate);
    // Without an echo canceller the capture still runs, plainly.
    if (!echo_.Init(frame, rate, kEchoTailMs)) DebugLog("CAudio: no echo canceller");
    preprocess_ = speex_preprocess_state_init(frame, rate);
    if (!preprocess_) return false;
    int on = 1;
    // The library reads each setting through the pointer during the call, so one variable can
    // serve several requests in turn.
    int value = kProbStart;
    speex_preprocess_ctl(preprocess_, SPEEX_PREPROCESS_SET_VAD, &on);
    speex_preprocess_ctl(preprocess_, SPEEX_PREPROCESS_SET_PROB_START, &value);
    value = kProbContinue;
    speex_preprocess_ctl(preprocess_, SPEEX_PREPROCESS_SET_PROB_CONTINUE, &value);
    speex_preprocess_ctl(preprocess_, SPEEX_PREPROCESS_SET_DENOISE, &on);
    // The sign is dropped: -15 and 15 both ask for 15.
    value = noise_suppress_ < 0 ? -noise_suppress_ : noise_suppress_;
    speex_preprocess_ctl(preprocess_, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &value);
    speex_preprocess_ctl(preprocess_, SPEEX_PREPROCESS_SET_AGC, &on);
    // This request reads a float, unlike its neighbours, which read an int.
    float level = static_cast<float>(agc_level_);
    speex_preprocess_ctl(preprocess_, SPEEX_PREPROCESS_SET_AGC_LEVEL, &level);
    value = kAgcMaxGain;
    speex_preprocess_ctl(preprocess_, SPEEX_PREPROCESS_SET_AGC_MAX_GAIN, &value);
    value = kAgcIncrement;
    speex_preprocess_ctl(preprocess_, SPEEX_PREPROCESS_SET_AGC_INCREMENT, &value);
    value = kAgcDecrement;
    speex_preprocess_ctl(preprocess_, SPEEX_PREPROCESS_SET_AGC_DECREMENT, &value);
    // The preprocessor keeps this pointer to damp the echo that the canceller leaves, so the echo
    // state must stay in place for as long as the preprocessor is used.
    if (echo_.valid())
        speex_preprocess_ctl(preprocess_, SPEEX_PREPROCESS_SET_ECHO_STATE, echo_.state());
    return true;
}

bool CAudio::StartAudio() {
    if (running_) return true;
    // Without a successful SetupAudio there is no open device and no sized buffer, so nothing is
    // started.
    if (!set_up_ || !device_.opened() || !encoder_.valid()) return false;
    if (!preprocess_ && !CreatePreprocessor()) {
        DebugLog("CAudio: no preprocessor");
        return false;
    }
    if (!device_.Start()) return false;
    // Set before the threads are spawned, because both loops test it on entry and would end at
    // once. Blocks that arrive between the device's start and this line are dropped by
    // OnCapturedAudio.
    running_ = true;
    encode_thread_ = SpawnThread([this] { EncodeLoop(); });
    decode_thread_ = SpawnThread([this] { DecodeLoop(); });
    if (!encode_thread_ || !decode_thread_) {
        // Undoes everything, including the thread that did start. The device is closed too, so
        // another attempt has to begin with SetupAudio.
        StopRunning();
        return false;
    }
    return true;
}

void CAudio::StopRunning() {
    // The flag falls before the events are set. The other way round, a woken loop could still find
    // it true and go back to waiting.
    running_ = false;
    decode_event_.Set();
    JoinThread(decode_thread_);
    capture_event_.Set();
    JoinThread(encode_thread_);
    ReleaseAllSpeakers();
    device_.CloseSoundDevice();
    // AppendCapture refuses items once running_ is false, so the queue stays empty after this. End
    // marks still waiting are reported to the sink.
    DrainCaptureQueue();
    // Only after the encode thread has been joined, since EncodeBlock runs on this state.
    if (preprocess_) speex_preprocess_state_destroy(preprocess_);
    preprocess_ = nullptr;
    set_up_ = false;
}

// The result tells whether a running engine was stopped; false means there was none.
bool CAudio::StopAudio() {
    if (!running_) {
        // A device opened but never started is released too.
        device_.CloseSoundDevice();
        set_up_ = false;
        return false;
    }
    StopRunning();
    return true;
}

void CAudio::EnableCapture(bool on) {
    device_.SetCaptureOff(!on);
}

void CAudio::SetSpeakerVolume(int volume) {
    // Both locks are held over the whole change, so a speaker being added meanwhile is either in
    // the list below or starts with the new values.
    std::lock_guard<std::mutex> guard(speaker_lock_);
    std::lock_guard<std::mutex> active(active_lock_);
    // The minimum or less counts as mute and leaves speaker_volume_ as it was.
    if (volume <= kVolumeMin) {
        speakers_muted_ = true;
        device_.SetMuted(true);
        for (Speaker* speaker : active_) speaker->player.SetMuted(true);
        return;
    }
    volume = std::min(volume, kVolumeMax);
    speakers_muted_ = false;
    speaker_volume_ = volume;
    for (Speaker* speaker : active_) {
        speaker->player.SetMuted(false);
        speaker->player.SetVolume(volume);
    }
    device_.SetMuted(false);
    device_.SetVolume(volume);
}

int CAudio::GetVolume() {
    return device_.GetVolume();
}

// ---- capture and encoding

void CAudio::AppendCapture(CaptureItem* item) {
    {
        std::lock_guard<std::mutex> guard(capture_lock_);
        // Tested under the queue's lock, which DrainCaptureQueue also takes after the flag has
        // fallen: an item is either queued in time to be drained or refused here.
        if (running_) {
            capture_queue_.push_back(item);
            item = nullptr;
        }
    }
    if (!item) {
        capture_event_.Set();
        return;
    }
    // Stopped: an end mark is still reported, in place; blocks are dropped.
    const bool end_mark = item->length == 0;
    // The item may be reused as soon as it is back in the pool, which is why its length was read
    // first.
    capture_pool_.Put(item);
    if (end_mark && sink_) sink_->OnSpeechEnded();
}

void CAudio::OnCapturedAudio(const uint8_t* pcm, uint32_t length, const int16_t* played) {
    // A block size of zero would keep the loop below from ever advancing.
    if (!running_ || block_bytes_ == 0) return;
    // Only whole blocks are taken. With 320-byte blocks, 700 bytes give blocks at 0 and 320, and
    // the last 60 bytes are dropped. The offset never passes the length, so the unsigned
    // subtraction cannot wrap.
    for (uint32_t offset = 0; length - offset >= block_bytes_; offset += block_bytes_) {
        void* raw = capture_pool_.Get();
        if (!raw) {
            DebugLog("CAudio: capture item==null");
            return;
        }
        CaptureItem* item = new (raw) CaptureItem{};
        item->length = block_bytes_;
        std::memcpy(item->pcm(), pcm + offset, block_bytes_);
        if (played) {
            // The offset counts bytes but played points to 16-bit samples: byte 320 is sample 160.
            std::memcpy(item->played(block_bytes_), played + offset / 2, block_bytes_);
            item->has_played = 1;
        }
        AppendCapture(item);
    }
}

// The mark travels through the same queue as the blocks, so the sink hears of the end only after
// the speech before it has been coded.
void CAudio::MarkEndOfSpeech() {
    // A block being handed over right now still goes ahead of the mark.
    device_.FenceCapture();
    void* raw = capture_pool_.Get();
    if (!raw) {
        // With no item to queue, the end is reported at once on the calling thread, possibly ahead
        // of blocks still waiting.
        if (sink_) sink_->OnSpeechEnded();
        return;
    }
    // Value-initialised, so its length is 0, which makes it an end mark.
    AppendCapture(new (raw) CaptureItem{});
}

void CAudio::DrainCaptureQueue() {
    IntrusiveQueue<CaptureItem> items;
    {
        std::lock_guard<std::mutex> guard(capture_lock_);
        // The whole queue is taken at once so that the sink is called below without the capture
        // lock held.
        items = capture_queue_.take_all();
    }
    while (CaptureItem* item = items.pop_front()) {
        const bool end_mark = item->length == 0;
        capture_pool_.Put(item);
        if (end_mark && sink_) sink_->OnSpeechEnded();
    }
}

void CAudio::EncodeLoop() {
    while (running_) {
        CaptureItem* item;
        {
            std::lock_guard<std::mutex> guard(capture_lock_);
            item = capture_queue_.pop_front();
        }
        // The thread sleeps only after finding the queue empty, so one signal is enough for
        // several queued items.
        if (!item) {
            capture_event_.Wait();
            continue;
        }
        if (item->length == 0) {
            if (sink_) sink_->OnSpeechEnded();
        } else {
            EncodeBlock(item);
        }
        capture_pool_.Put(item);
    }
}

// Works on the item's samples in place; the item stays the caller's to return to the pool.
void CAudio::EncodeBlock(CaptureItem* item) {
    int16_t* pcm = item->pcm();
    const int16_t* played = item->has_played ? item->played(block_bytes_) : nullptr;
    bool speech = false;
    // A 320-byte block holds 160 samples, so the passes start at samples 0 and 80.
    for (uint32_t at = 0; at + kProcessFrameSamples <= block_bytes_ / 2;
         at += kProcessFrameSamples) {
        if (echo_.valid() && played) {
            echo_.Process(pcm + at, played + at, echo_out_.data());
            // The canceller writes to a buffer of its own, and the result is copied back because
            // both the preprocessor and the encoder read from pcm.
            std::memcpy(pcm + at, echo_out_.data(), kProcessFrameSamples * 2);
        }
        // The block goes out when any of its frames holds speech.
        if (speex_preprocess_run(preprocess_, pcm + at)) speech = true;
    }
    if (!speech) return;  // no speech: nothing is sent
    // The block is coded whole, including frames in which no speech was found.
    const size_t bytes = encoder_.Encode(pcm, block_bytes_ / 2, encode_buffer_.data());
    if (bytes > 0 && sink_) sink_->OnEncodedAudio(encode_buffer_.data(), static_cast<int>(bytes));
}

// ---- receiving, decoding and playback

CAudio::Speaker* CAudio::FindSpeaker(uint32_t user_id) const {
    return static_cast<Speaker*>(hash_get(speaker_table_, &user_id, kUserIdBytes));
}

// Looks the speaker up first and asks the membership check only for an unknown id. The result
// tells a new speaker from a known one; kDropped means the frames were not queued and the item, if
// one was taken, is back in the pool.
int CAudio::QueueSpeakerFrames(uint32_t user_id, const uint8_t* frames, int length) {
    // A frame item holds one block's frames; shorter than a frame carries nothing to play.
    if (!running_ || !frames || length < static_cast<int>(kG729FrameBytes) ||
        static_cast<uint32_t>(length) > encoded_bytes_)
        return kDropped;
    void* raw = frame_pool_.Get();
    if (!raw) {
        DebugLog("eitem==null");
        return kDropped;
    }
    FrameItem* item = new (raw) FrameItem{};
    item->user_id = user_id;
    item->length = static_cast<uint32_t>(length);
    std::memcpy(item->bytes(), frames, item->length);

    int result = kKnownSpeaker;
    {
        std::lock_guard<std::mutex> guard(speaker_lock_);
        if (Speaker* speaker = FindSpeaker(user_id)) {
            speaker->Append(item);
            item = nullptr;
        }
    }
    if (item) {
        bool member = true;
        {
            std::lock_guard<std::mutex> guard(member_check_lock_);
            if (is_member_) member = is_member_(user_id);
        }
        std::lock_guard<std::mutex> guard(speaker_lock_);
        // Looked up again because the speaker lock was released during the membership check, and
        // another call may have added this speaker meanwhile.
        Speaker* speaker = member ? FindSpeaker(user_id) : nullptr;
        if (speaker) {
            speaker->Append(item);
        } else if (!member || free_speakers_.empty()) {
            frame_pool_.Put(item);
            return kDropped;
        } else {
            // The slot is only looked at here and leaves the free list once the table has accepted
            // it, so the failure paths need not put it back.
            speaker = free_speakers_.back();
            auto decoder = std::make_unique<G729Decoder>();
            if (!decoder->valid()) {
                frame_pool_.Put(item);
                return kDropped;
            }
            // The table's key points at this field, so it is set before hash_add and must not
            // change while the speaker is in the table.
            speaker->user_id = user_id;
            speaker->decoder = std::move(decoder);
            speaker->Append(item);
            if (hash_add(speaker_table_, &speaker->user_id, kUserIdBytes, speaker) != 0) {
                // Takes back the item appended just above. The slot is not in the active list yet,
                // so the decode thread cannot have taken it.
                speaker->Pop();
                speaker->decoder.reset();
                frame_pool_.Put(item);
                return kDropped;
            }
            free_speakers_.pop_back();
            // A new speaker plays at the level the user chose, muted when he muted.
            speaker->player.SetMuted(speakers_muted_);
            speaker->player.SetVolume(speaker_volume_);
            speaker->player.Create();
            speaker->player.Start();
            ++speaker_count_;
            std::lock_guard<std::mutex> active(active_lock_);
            // Comes last, because from here on a decode pass can use the speaker, whose decoder
            // and player must be ready by then.
            active_.push_back(speaker);
            result = kNewSpeaker;
        }
    }
    // Only the frame that raises the flag needs to wake the decode thread: it clears the flag
    // before each round of passes, so later frames are found by that round.
    if (!pending_.exchange(true)) decode_event_.Set();
    return result;
}

void CAudio::RemoveSpeaker(uint32_t user_id) {
    Speaker* speaker;
    {
        std::lock_guard<std::mutex> guard(speaker_lock_);
        speaker = static_cast<Speaker*>(hash_remove(speaker_table_, &user_id, kUserIdBytes));
        if (!speaker) return;
        --speaker_count_;
        std::lock_guard<std::mutex> active(active_lock_);
        active_.erase(std::remove(active_.begin(), active_.end(), speaker), active_.end());
    }
    ReleaseSpeaker(speaker);
}

// The caller must already have taken the speaker out of the table and the active list, and must
// hold none of the engine's locks.
void CAudio::ReleaseSpeaker(Speaker* speaker) {
    // A decode pass may still hold this speaker's frame, decoder and player: let it end. The
    // speaker is out of the lists, so no later pass finds it.
    { std::lock_guard<std::mutex> pass(pass_lock_); }
    while (FrameItem* item = speaker->Pop()) frame_pool_.Put(item);
    speaker->decoder.reset();
    speaker->player.Stop();
    std::lock_guard<std::mutex> guard(speaker_lock_);
    // Only now may QueueSpeakerFrames give the slot to another user; done earlier, the clean-up
    // above could hit the new speaker.
    free_speakers_.push_back(speaker);
}

void CAudio::ReleaseAllSpeakers() {
    std::vector<Speaker*> all;
    {
        std::lock_guard<std::mutex> guard(speaker_lock_);
        std::lock_guard<std::mutex> active(active_lock_);
        all.swap(active_);
        // The swap left active_ with the capacity of an empty vector, so the room is reserved
        // again.
        active_.reserve(kMaxSpeakers);
        for (Speaker* speaker : all) hash_remove(speaker_table_, &speaker->user_id, kUserIdBytes);
        speaker_count_ = 0;
    }
    // Outside the locks, since ReleaseSpeaker waits for the pass lock and then takes the speaker
    // lock itself.
    for (Speaker* speaker : all) ReleaseSpeaker(speaker);
}

int CAudio::speaker_count() const {
    std::lock_guard<std::mutex> guard(speaker_lock_);
    return speaker_count_;
}

bool CAudio::HasSpeaker(uint32_t user_id) const {
    std::lock_guard<std::mutex> guard(speaker_lock_);
    return FindSpeaker(user_id) != nullptr;
}

// The pointer leads into the slot array and outlives the speaker, but after a removal the same
// player may serve another user.
const CPlaySound* CAudio::SpeakerPlayer(uint32_t user_id) const {
    std::lock_guard<std::mutex> guard(speaker_lock_);
    const Speaker* speaker = FindSpeaker(user_id);
    return speaker ? &speaker->player : nullptr;
}

void CAudio::DecodeLoop() {
    while (running_) {
        // Clearing before the pass: a frame queued meanwhile sets it again, so none is missed.
        if (!pending_.exchange(false)) {
            decode_event_.Wait();
            continue;
        }
        // Passes repeat until one finds every queue empty, so a single wake-up plays out whatever
        // has built up.
        while (running_ && DecodePass()) {
        }
    }
}

// Takes at most one item from each active speaker, so that a long queue does not hold up the
// others. With 2, 1 and 0 items queued, the first pass takes two, the second one, and the third
// none, which returns false.
bool CAudio::DecodePass() {
    std::lock_guard<std::mutex> pass(pass_lock_);
    // Left uninitialised; only the first "taken" entries are valid.
    std::array<Speaker*, kMaxSpeakers> speakers;
    std::array<FrameItem*, kMaxSpeakers> items;
    size_t taken = 0;
    bool through_device;
    {
        std::lock_guard<std::mutex> active(active_lock_);
        // Decided once per pass by the number of active speakers, whether or not each has a frame
        // waiting.
        through_device = active_.size() == 1;
        for (Speaker* speaker : active_) {
            if (FrameItem* item = speaker->Pop()) {
                speakers[taken] = speaker;
                items[taken++] = item;
            }
        }
    }
    // Decoding runs without the active-list lock, so adding a speaker or changing the volume need
    // not wait for it. The pass lock keeps the collected speakers from being released meanwhile.
    for (size_t i = 0; i < taken; ++i) {
        Speaker* speaker = speakers[i];
        FrameItem* frames = items[i];
        PcmItem* out = through_device ? device_.GetPlaybackItem() : speaker->player.GetItem();
        // Without a free playback item the block is skipped undecoded, but its frames still go
        // back to the pool below.
        if (out) {
            const size_t samples =
                speaker->decoder->Decode(frames->bytes(), frames->length, out->samples());
            // The length is in bytes: 160 decoded samples make 320.
            out->length = static_cast<uint32_t>(samples * 2);
            if (through_device)
                device_.QueuePlayback(out);
            else
                speaker->player.Queue(out);
        }
        frame_pool_.Put(frames);
    }
    return taken > 0;
}
