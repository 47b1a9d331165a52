/*
 * Turns button presses, slider moves and room events into mixer calls, SpeakerVolume records and
 * own-camera calls, and keeps the looks and volumes that result. Whether a press acts on the room
 * or on the mixer is decided by LinkUp() at that moment. A handler stores its state first and then
 * calls Changed(), so the view reads the new values back through the getters. Camera frames take
 * another path: they come in on the capture thread and go to the view's hooks under view_lock_.
 */
#include "roomclient/panels/video/mediamodel.h"

#include <algorithm>
#include <utility>

#include "roomclient/panels/video/videomodel.h"
#include "roomclient/room/roomsender.h"
#include "roomclient/room/roomservices.h"

// Muting travels as volume 0, since the record is given no mute flag here. Unmuted, a position of
// 130 is sent as 100 and -5 as 0.
proto::SpeakerVolume SpeakerVolumeRecord(bool muted, int32_t position) {
    proto::SpeakerVolume m;
    m.apply = 1;
    m.volume = muted ? 0 : static_cast<uint32_t>(std::clamp(position, kMediaVolumeMin,
                                                             kMediaVolumeMax));
    return m;
}

MediaModel::MediaModel(RoomServices& services, RoomSender& out, MediaMixer& mixer,
                       CaptureSettings capture, std::function<std::string(const char*)> text,
                       Camvideo::SourceMaker maker)
    : services_(services), out_(out), mixer_(mixer), text_(std::move(text)) {
    OwnVideo::Hooks hooks;
    hooks.preview_ready = [this] { PreviewReady(); };
    hooks.snapshot = [this](const Picture& picture) { SnapshotTaken(picture); };
    camera_ = std::make_unique<OwnVideoModel>(out_, std::move(capture), std::move(hooks),
                                              std::move(maker));
}

MediaModel::~MediaModel() {
    camera_.reset();
}

// Takes 64 bits so that the unsigned login volume keeps its size: 4294967295 becomes 100 here,
// where a 32-bit parameter would have turned it into -1 and then 0.
int32_t MediaModel::Clamp(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, kMediaVolumeMin, kMediaVolumeMax));
}

void MediaModel::Changed() {
    if (on_change) on_change();
}

void MediaModel::Init() {
    int32_t record_device = 0;
    if (!services_.DeviceSetting(DeviceOp::kGet, kRecordingDevice, record_device))
        record_device = 0;
    mixer_.SetInputIndex(record_device);
    mixer_.SetOutputIndex(0);
    // A line that cannot be read counts as volume 0 and not muted.
    speaker_volume_ = Clamp(mixer_.GetVolume(MediaMixer::kPlaybackLine).value_or(0));
    record_volume_ = Clamp(mixer_.GetVolume(MediaMixer::kRecordLine).value_or(0));
    speaker_muted_ = mixer_.GetMute(MediaMixer::kPlaybackLine).value_or(false);
    mic_look_ = kLookOff;
    record_muted_ = true;
    Changed();
}

void MediaModel::OnMicButton() {
    if (services_.LinkUp()) {
        // Presses made while the link was down may have left the recording line muted, so it is
        // opened before the room's microphone is. The look is then read back from MicOpen(), so a
        // toggle that did not take effect is not shown as open.
        if (!services_.MicOpen()) mixer_.SetMute(MediaMixer::kRecordLine, false);
        services_.ToggleMic(std::nullopt);
        mic_look_ = services_.MicOpen() ? kLookOn : kLookOff;
    } else {
        record_muted_ = !record_muted_;
        mixer_.SetMute(MediaMixer::kRecordLine, record_muted_);
        mic_look_ = record_muted_ ? kLookOff : kLookOn;
    }
    Changed();
}

void MediaModel::OnSpeakerButton() {
    // With the link up the system's line is left alone: muting sends volume 0, and unmuting sends
    // the stored slider position again.
    speaker_muted_ = !speaker_muted_;
    if (!services_.LinkUp()) {
        mixer_.SetMute(MediaMixer::kPlaybackLine, speaker_muted_);
        Changed();
        return;
    }
    out_.Send(proto::to_relay::SpeakerVolume{SpeakerVolumeRecord(speaker_muted_, speaker_volume_)});
    if (speaker_muted_) {
        services_.AddSystemMessage(text_("kpc_speaker_mute"));
    } else {
        std::string line = text_("kpc_speaker_open");
        // The relay sounds again, but the system's own playback line may still be off.
        if (mixer_.GetMute(MediaMixer::kPlaybackLine).value_or(false))
            line += text_("kpc_speaker_silent");
        services_.AddSystemMessage(line);
    }
    Changed();
}

void MediaModel::OnRecordSlider(int32_t position) {
    record_volume_ = Clamp(position);
    mixer_.SetVolume(MediaMixer::kRecordLine, record_volume_);
}

void MediaModel::OnSpeakerSlider(int32_t position) {
    // Stored even while muted, so that unmuting over the link sends the latest position.
    speaker_volume_ = Clamp(position);
    if (speaker_muted_) return;
    if (services_.LinkUp())
        out_.Send(proto::to_relay::SpeakerVolume{SpeakerVolumeRecord(false, speaker_volume_)});
    else
        mixer_.SetVolume(MediaMixer::kPlaybackLine, speaker_volume_);
}

void MediaModel::OnCloseCamera() {
    // Without the check a toggle would be asked for while the camera is already off.
    if (services_.CameraOn()) services_.ToggleCamera(std::nullopt);
}

bool MediaModel::RequestSnapshot() {
    if (!camera_->running()) return false;
    camera_->video().RequestSnapshot();
    return true;
}

void MediaModel::OnRoomLeft() {
    mic_look_ = kLookOff;
    Changed();
}

void MediaModel::OnMediaVolume(uint32_t volume) {
    speaker_volume_ = Clamp(volume);
    Changed();
}

void MediaModel::SetRecordDevice(int32_t index) {
    // The device is switched before the volume is read, so that the slider shows the new device's
    // level.
    mixer_.SetInputIndex(index);
    record_volume_ = Clamp(mixer_.GetVolume(MediaMixer::kRecordLine).value_or(0));
    Changed();
}

bool MediaModel::StartOwnVideo(int32_t index, bool start, bool send) {
    const VideoStartResult result = camera_->video().StartOwnVideo(index, start, send);
    // Only an encoder failure gets a system line; other failures show just in the result.
    if (result == VideoStartResult::kEncoderFailed) services_.AddSystemMessage(text_("kpc_msg_56"));
    Changed();
    return result == VideoStartResult::kDone;
}

int32_t MediaModel::CaptureDeviceCount() {
    int32_t count = 0;
    camera_->video().camera().CountCaptureDevices(&count);
    return count;
}

std::string MediaModel::SaveOwnSnapshot(const std::string& folder, const std::tm& local,
                                        uint32_t tick, const Picture& picture) {
    const std::string path = SaveSnapshot(folder, local, tick, "My", picture);
    if (!path.empty()) services_.AddSystemMessage(FillText(text_("kpc_fmt_capture"), {path}));
    return path;
}

void MediaModel::SetViewHooks(ViewHooks hooks) {
    std::lock_guard<std::mutex> guard(view_lock_);
    view_ = std::move(hooks);
}

void MediaModel::PreviewReady() {
    // The hook runs with the lock held, which is what lets SetViewHooks wait for it. A hook must
    // therefore not call SetViewHooks itself, or it would block forever.
    std::lock_guard<std::mutex> guard(view_lock_);
    if (view_.preview_ready) view_.preview_ready();
}

void MediaModel::SnapshotTaken(const Picture& picture) {
    std::lock_guard<std::mutex> guard(view_lock_);
    if (view_.snapshot) view_.snapshot(picture);
}
