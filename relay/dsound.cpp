/*
 * Runs PCM sound through a backend on two threads that share one echo reference. Sizes and format
 * are set while stopped, then OpenSoundDevice, Start and CloseSoundDevice follow in that order.
 * The playback loop mixes a queued block with the attached voices, saves the result in the
 * reference and writes it; the capture loop takes the matching span from the reference and passes
 * both to the callback. Separate locks guard the voices, the reference and the delivery, while
 * atomic flags steer both loops.
 */
#include "relay/dsound.h"

#include <algorithm>
#include <cstring>

#include "platform/debuglog.h"
#include "relay/playsound.h"

CDSound::CDSound(std::unique_ptr<SoundBackend> backend)
    : backend_(backend ? std::move(backend) : MakePulseBackend()) {}

// The loops run on this object, so they must be joined before its members go away.
CDSound::~CDSound() {
    CloseSoundDevice();
}

void CDSound::SetFormat(uint32_t rate, uint16_t bits, uint16_t channels) {
    rate_ = rate;
    bits_ = bits;
    channels_ = channels;
}

bool CDSound::SetPlaybackBuffer(uint32_t block_bytes, uint32_t block_count) {
    // Tested before stopped_, so repeating the current sizes succeeds even while running.
    if (block_bytes == playback_block_ && block_count == playback_count_) return true;
    if (!stopped_ || block_bytes == 0) return false;
    playback_block_ = block_bytes;
    playback_count_ = block_count;
    return playback_.Setup(block_bytes, 2 * std::max<uint32_t>(block_count, 1));
}

bool CDSound::SetCaptureBuffer(uint32_t block_bytes, uint32_t block_count) {
    if (block_bytes == capture_block_ && block_count == capture_count_) return true;
    if (!stopped_ || block_bytes == 0) return false;
    capture_block_ = block_bytes;
    capture_count_ = block_count;
    return true;
}

bool CDSound::OpenSoundDevice() {
    if (opened_) return true;
    // A block must hold whole 16-bit frames: with two channels a frame is 4 bytes, so 640 bytes
    // pass and 642 do not.
    if (bits_ != 16 || channels_ == 0 || rate_ == 0 || playback_block_ == 0 ||
        capture_block_ == 0 || playback_block_ % (2 * channels_) != 0 ||
        capture_block_ % (2 * channels_) != 0) {
        DebugLog("CDSound: unusable format");
        return false;
    }
    SoundStreamConfig config;
    config.rate = rate_;
    config.bits = bits_;
    config.channels = channels_;
    config.block_bytes = playback_block_;
    config.playback_lead = kPlaybackLead;
    config.capture_blocks = capture_count_;
    config.device = choice_;
    if (capture_block_ != playback_block_) {
        // The streams share one block size; the capture side keeps its own.
        config.block_bytes = capture_block_;
        // Restates the lead in capture blocks, rounded up so the delay never shrinks: 640-byte
        // playback and 320-byte capture blocks give (1280 + 319) / 320 = 4.
        config.playback_lead = std::max<uint32_t>(
            1, (kPlaybackLead * playback_block_ + capture_block_ - 1) / capture_block_);
    }
    if (!backend_->Open(config)) return false;
    {
        std::lock_guard<std::mutex> guard(reference_lock_);
        const size_t block_samples = std::max(playback_block_, capture_block_) / 2;
        // Counted in samples of the larger block: with 640 bytes that is (2 + 4) * 320 = 1920. The
        // ring gets twice this because PlaybackLoop pushes a block before it trims.
        reference_limit_ = (kPlaybackLead + kReferenceSlack) * block_samples;
        reference_.Reset(2 * reference_limit_);
    }
    opened_ = true;
    return true;
}

bool CDSound::Start() {
    if (!opened_ || !stopped_) return false;
    // Cleared before the threads start, since both loops end as soon as they see it set.
    stopped_ = false;
    playback_thread_ = SpawnThread([this] { PlaybackLoop(); });
    if (playback_thread_) capture_thread_ = SpawnThread([this] { CaptureLoop(); });
    if (!playback_thread_ || !capture_thread_ || !backend_->Start()) {
        StopThreads();
        return false;
    }
    return true;
}

void CDSound::StopThreads() {
    // Set before the interrupt, so a loop woken from its wait finds the flag and leaves instead of
    // waiting again.
    stopped_ = true;
    backend_->Interrupt();
    JoinThread(capture_thread_);
    JoinThread(playback_thread_);
}

bool CDSound::CloseSoundDevice() {
    if (!opened_) return false;
    // Both threads must be gone before the streams close and the queue is emptied. Voices are
    // forgotten too, so they have to be attached again after reopening.
    StopThreads();
    backend_->Close();
    playback_.Clear();
    {
        std::lock_guard<std::mutex> guard(voices_lock_);
        voices_.clear();
    }
    opened_ = false;
    return true;
}

// Takes the item over whatever the result; the caller must not use it afterwards.
bool CDSound::QueuePlayback(PcmItem* item) {
    if (!item) return false;
    if (muted_ || item->length == 0 || !opened_) {
        playback_.Recycle(item);
        return false;
    }
    // PlaybackLoop mixes the item's full length into a buffer of one block, so anything longer
    // would run past its end.
    item->length = std::min(item->length, playback_block_);
    playback_.Append(item);
    return true;
}

bool CDSound::SetVolume(int volume) {
    if (!opened_) return false;
    const int32_t level = VolumeToLevel(volume);
    level_ = level;
    gain_q15_ = LevelToGainQ15(level);
    return true;
}

int CDSound::GetVolume() const {
    return opened_ ? LevelToVolume(level_) : 0;
}

void CDSound::SetCaptureOff(bool off) {
    capture_off_ = off;
    if (off) FenceCapture();
}

void CDSound::FenceCapture() {
    // CaptureLoop tests capture_off_ and calls the callback under this lock, so once it is
    // obtained an earlier delivery has ended and a later one sees the new flag. Calling this from
    // the callback would deadlock, as that thread already holds the lock.
    std::lock_guard<std::mutex> guard(delivery_lock_);
}

bool CDSound::AttachVoice(CPlaySound* voice) {
    if (!opened_ || !voice) return false;
    std::lock_guard<std::mutex> guard(voices_lock_);
    // A voice listed twice would be mixed twice into each block.
    if (std::find(voices_.begin(), voices_.end(), voice) == voices_.end()) voices_.push_back(voice);
    return true;
}

void CDSound::DetachVoice(CPlaySound* voice) {
    std::lock_guard<std::mutex> guard(voices_lock_);
    voices_.erase(std::remove(voices_.begin(), voices_.end(), voice), voices_.end());
}

void CDSound::PlaybackLoop() {
    const size_t samples = playback_block_ / 2;
    // Sums are kept in 32 bits so that several loud voices can exceed the 16-bit range until
    // SaturateInto clips them.
    std::vector<int32_t> mix(samples);
    std::vector<int16_t> out(samples);
    while (!stopped_) {
        if (!backend_->WaitWritable()) continue;
        if (stopped_) break;
        std::fill(mix.begin(), mix.end(), 0);
        // The item is popped even when muted, so old sound does not play after unmuting. A short
        // or missing item leaves zeros, which is silence.
        if (PcmItem* item = playback_.PopOldest()) {
            if (!muted_) MixScaled(mix.data(), item->samples(), item->length / 2, gain_q15_);
            playback_.Recycle(item);
        }
        {
            std::lock_guard<std::mutex> guard(voices_lock_);
            for (CPlaySound* voice : voices_) voice->MixNext(mix.data(), samples);
        }
        SaturateInto(out.data(), mix.data(), samples);
        {
            // The reference goes first so that no captured echo can ever come ahead of it.
            std::lock_guard<std::mutex> guard(reference_lock_);
            reference_.Push(out.data(), samples);
            reference_.TrimTo(reference_limit_);
        }
        if (!backend_->Write(reinterpret_cast<const uint8_t*>(out.data()), playback_block_))
            DebugLog("CDSound::process_snd playback write error");
    }
}

void CDSound::CaptureLoop() {
    std::vector<uint8_t> block(capture_block_);
    std::vector<int16_t> played(capture_block_ / 2);
    while (!stopped_) {
        if (!backend_->ReadBlock(block.data(), block.size())) continue;
        if (stopped_) break;
        {
            // Every captured block takes its span of the reference, delivered or not, so the
            // two stay in step while capture is off.
            std::lock_guard<std::mutex> guard(reference_lock_);
            reference_.Pop(played.data(), played.size());
        }
        std::lock_guard<std::mutex> guard(delivery_lock_);
        if (!capture_off_ && callback_)
            callback_->OnCapturedAudio(block.data(), static_cast<uint32_t>(block.size()),
                                       played.data());
    }
}
