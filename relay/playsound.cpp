/*
 * Plays one remote speaker's voice: Queue takes in filled blocks, and MixNext removes one per
 * output block, scales it by the gain and adds it to the device's mix. SetFormat and SetBuffers
 * must come before Create, which compares their values with the device's, and Start and Queue
 * refuse until Create has succeeded. Refused and mixed items both go back to the queue's pool.
 */
#include "relay/playsound.h"

#include <algorithm>

#include "relay/dsound.h"

CPlaySound::~CPlaySound() {
    Stop();
}

void CPlaySound::SetFormat(uint32_t rate, uint16_t bits, uint16_t channels) {
    rate_ = rate;
    bits_ = bits;
    channels_ = channels;
}

bool CPlaySound::SetBuffers(uint32_t block_bytes, uint32_t block_count) {
    if (block_bytes == block_bytes_ && block_count == block_count_) return true;
    if (!stopped_ || block_bytes == 0) return false;
    block_bytes_ = block_bytes;
    block_count_ = block_count;
    return queue_.Setup(block_bytes, 2 * std::max<uint32_t>(block_count, 1));
}

bool CPlaySound::Create() {
    created_ = device_ && device_->opened() && rate_ == device_->rate() &&
               bits_ == device_->bits() && channels_ == device_->channels() &&
               block_bytes_ == device_->playback_block_bytes();
    return created_;
}

bool CPlaySound::Start() {
    if (!stopped_ || !created_) return false;
    if (!device_->AttachVoice(this)) return false;
    stopped_ = false;
    return true;
}

bool CPlaySound::Stop() {
    if (stopped_) return false;
    device_->DetachVoice(this);
    stopped_ = true;
    queue_.Clear();
    return true;
}

bool CPlaySound::Queue(PcmItem* item) {
    if (!item) return false;
    if (muted_ || item->length == 0 || !created_) {
        queue_.Recycle(item);
        return false;
    }
    item->length = std::min(item->length, block_bytes_);
    queue_.Append(item);
    return true;
}

bool CPlaySound::SetVolume(int volume) {
    const int32_t level = VolumeToLevel(volume);
    level_ = level;
    gain_q15_ = LevelToGainQ15(level);
    return created_;
}

void CPlaySound::MixNext(int32_t* mix, size_t samples) {
    PcmItem* item = queue_.PopOldest();
    if (!item) return;
    // A block queued before muting is still taken out and recycled, so it is not heard late after
    // unmuting. Length counts bytes, two per sample.
    if (!muted_)
        MixScaled(mix, item->samples(), std::min<size_t>(item->length / 2, samples), gain_q15_);
    queue_.Recycle(item);
}
