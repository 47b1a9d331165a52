// The media panel without its widgets: the own microphone and speaker buttons, their volume
// sliders, and the own camera with its snapshot. The buttons act on the room through its
// services while the link to the relay service is up, and on the system's mixer while it is
// down; the speaker's volume goes to the relay service as SpeakerVolume. The own camera (the
// sending half, OwnVideoModel) is started and stopped here for the room flows.
//
// Threads: everything runs on the user-interface thread but the camera's frame hooks, which run
// on the capture thread and only hand over to the view under the model's lock (SetViewHooks).
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "proto/locallink.h"
#include "roomclient/capture/picture.h"
#include "roomclient/panels/video/ownvideomodel.h"

class RoomSender;
class RoomServices;

// The system's sound mixer as the media panel uses it: line 0 the playback device, line 4 the
// recording device; volumes 0 to 100.
class MediaMixer {
public:
    static constexpr int kPlaybackLine = 0;
    static constexpr int kRecordLine = 4;
    virtual ~MediaMixer() = default;
    // Nothing when the line cannot be read (no sound server, no device).
    virtual std::optional<int> GetVolume(int line) = 0;
    virtual bool SetVolume(int line, int volume) = 0;
    virtual std::optional<bool> GetMute(int line) = 0;
    virtual bool SetMute(int line, bool mute) = 0;
    // The recording and playback device, numbered as the sound setup dialog numbers them.
    virtual void SetInputIndex(int32_t index) = 0;
    virtual void SetOutputIndex(int32_t index) = 0;
};

inline constexpr int32_t kMediaVolumeMin = 0;
inline constexpr int32_t kMediaVolumeMax = 100;

class MediaModel {
public:
    // Button looks: 0 on (open, sounding), 1 off (closed, muted).
    static constexpr int kLookOn = 0;
    static constexpr int kLookOff = 1;

    // text: a language text in the current language (the key itself when there is none). The
    // own camera is made here from the capture settings (its frames go out through out).
    MediaModel(RoomServices& services, RoomSender& out, MediaMixer& mixer, CaptureSettings capture,
               std::function<std::string(const char* key)> text,
               Camvideo::SourceMaker maker = Camvideo::MakeSource);
    ~MediaModel();
    MediaModel(const MediaModel&) = delete;
    MediaModel& operator=(const MediaModel&) = delete;

    // The panel's start: the recording device from the room, both volumes and the speaker's
    // mute from the mixer; the microphone starts muted.
    void Init();

    // ---- the user's intents
    void OnMicButton();
    void OnSpeakerButton();
    // The recording slider moved or was released at position.
    void OnRecordSlider(int32_t position);
    // The speaker slider: nothing while the speaker is muted; the relay's playback volume
    // while the link is up, the system's playback line while it is down.
    void OnSpeakerSlider(int32_t position);
    // The close button without an enlarged window: the own camera goes off.
    void OnCloseCamera();
    // The snapshot button: the next frame is written (only while the camera runs).
    bool RequestSnapshot();

    // ---- the room's calls
    // The room was lost: the microphone counts as closed.
    void OnRoomLeft();
    // The playback volume of an accepted login: only the slider moves.
    void OnMediaVolume(uint32_t volume);
    void SetRecordDevice(int32_t index);
    // Starts (index: the capture device) or stops the own camera. False when it could not
    // start; a camera whose frames cannot be coded also says so as a system line.
    bool StartOwnVideo(int32_t index, bool start, bool send);
    int32_t CaptureDeviceCount();
    void SetCameraSend(bool on) { camera_->SetSending(on); }

    // ---- the snapshot, on the user-interface thread: written into folder under the own
    // name pattern; the path, or "" when nothing was written. A written one is announced as a
    // system line.
    std::string SaveOwnSnapshot(const std::string& folder, const std::tm& local, uint32_t tick,
                                const Picture& picture);

    // ---- what the view shows
    bool SpeakerMuted() const { return speaker_muted_; }
    bool RecordMuted() const { return record_muted_; }
    int MicLook() const { return mic_look_; }
    int SpeakerLook() const { return speaker_muted_ ? kLookOff : kLookOn; }
    int32_t RecordVolume() const { return record_volume_; }
    int32_t SpeakerVolume() const { return speaker_volume_; }
    bool CameraRunning() const { return camera_->running(); }
    OwnVideoModel& camera() { return *camera_; }

    // The view is told when the looks or the volumes change (user-interface thread).
    std::function<void()> on_change;

    // The view's hands for the capture thread: a new preview frame waits (TakePreview), and
    // the frame a snapshot asked for. Set and cleared by the view; a hook that is running
    // finishes before a clear returns.
    struct ViewHooks {
        std::function<void()> preview_ready;
        std::function<void(const Picture&)> snapshot;
    };
    void SetViewHooks(ViewHooks hooks);
    // Capture thread (OwnVideo's hooks).
    void PreviewReady();
    void SnapshotTaken(const Picture& picture);

private:
    void Changed();
    static int32_t Clamp(int64_t v);

    RoomServices& services_;
    RoomSender& out_;
    MediaMixer& mixer_;
    std::function<std::string(const char*)> text_;

    bool speaker_muted_ = false;
    bool record_muted_ = true;  // only while the link is down
    int mic_look_ = kLookOff;
    int32_t record_volume_ = 0;
    int32_t speaker_volume_ = 0;

    std::mutex view_lock_;
    ViewHooks view_;
    // Last: its capture thread ends before the hooks' state goes.
    std::unique_ptr<OwnVideoModel> camera_;
};

// The speaker volume a SpeakerVolume carries: 0 while muted, else the slider's position.
proto::SpeakerVolume SpeakerVolumeRecord(bool muted, int32_t position);
