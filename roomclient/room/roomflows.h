// The room's flows without the window: opening and closing the own microphone, starting and
// stopping the own camera, the devices, raising the hand, the rights the teacher grants or
// withdraws, the view (the user's own changes and the teacher's, mirrored to everybody under
// teacher control), the video cells of watched members, and the texts after a language change.
// The decisions are made here; the window, the media panel, the video wall and the sound mixer
// are reached through small interfaces. Everything runs on the user-interface thread (the
// relay's records arrive here through the router).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "proto/linkmessages.h"
#include "roomclient/room/roomlayout.h"
#include "roomclient/room/roomservices.h"

class RoomRouter;
class RoomSession;
class RoomSender;

// The system's sound mixer, as the room uses it. Lines: 0 playback, 3 a monitor or loop-back of
// the microphone (none on some systems), 4 the recording line.
class RoomMixer {
public:
    static constexpr int kPlaybackLine = 0;
    static constexpr int kMonitorLine = 3;
    static constexpr int kRecordLine = 4;
    virtual ~RoomMixer() = default;
    // Makes the microphone the recording source; false when there is none.
    virtual bool SelectMic() = 0;
    // False when the line does not exist (nothing changes).
    virtual bool SetMute(int line, bool mute) = 0;
};

// What the flows need of the window and of the panels they cannot reach through the room's
// services.
class FlowHost {
public:
    // A language text (UTF-8) in the current language.
    virtual std::string Text(const char* key) const = 0;
    // The own camera (the media panel's): the capture devices there are, starting or stopping
    // it (true when done), and whether its frames go to watchers.
    virtual int32_t CaptureDeviceCount() = 0;
    virtual bool StartOwnVideo(int32_t index, bool start, bool send) = 0;
    virtual void SetCameraSendFlag(bool on) = 0;
    // The media panel's recording device.
    virtual void SetRecordDevice(int32_t index) = 0;
    // The media panel's microphone button, pressed by the room (entry, rights); false when no
    // media panel offers one, and the flows then do its work themselves.
    virtual bool PressMicButton() = 0;
    // The video wall's cells: one for the member (false when none is free), or its release.
    virtual bool BindVideoCell(uint32_t user_id, uint32_t room_id, const std::string& caption,
                               const proto::MemberInfo& info) = 0;
    virtual void ReleaseVideoCell(uint32_t user_id, uint32_t room_id) = 0;
    // The layout changed (the window repaints its borders).
    virtual void LaidOut() = 0;
    // After a language change: the window's title, then every panel's texts in the room's
    // order.
    virtual void RefreshTexts() = 0;

protected:
    ~FlowHost() = default;
};

// The devices of user.txt [media] as the flows keep them.
struct FlowDevices {
    int32_t record = 0;
    int32_t play = 0;
    int32_t camera = -1;
    bool camera_trans = false;
};

// Stops watching a member's video: the relay is told, the member's video cell released
// (AttachUserVideo) and the watching bit cleared.
void StopWatchingMember(RoomSession& session, RoomSender& out, RoomServices& services,
                        uint32_t user_id);

// The strips of the view that are never sent to the others.
enum class ViewStrip : uint8_t { kLeftColumn, kRightColumn, kStatusStrip };

// Replaces the first "%s" of a language text by the argument, which is taken as text and never
// read as a format; the result is cut to 259 bytes.
std::string FormatWithText(const std::string& format, const std::string& argument);

class RoomFlows {
public:
    // services: the room's (system lines, video cells, the link's state); user_txt: where the
    // device choices are written ([media]); empty writes nothing.
    RoomFlows(RoomSession& session, RoomSender& out, RoomServices& services, FlowHost& host,
              RoomMixer& mixer, LayoutState& layout, PanelHost& panels, FlowDevices devices,
              std::string user_txt);

    // Registers the flows' records: HandRaise, VideoStreamInfo, WatcherState, RightsChange,
    // MuteAll, ViewControl, and the steps of RoomInfo (entry, room flags) and UserLeave (a
    // leaving teacher ends teacher control).
    void Wire(RoomRouter& router);

    // ---- the user's intents and the panels' calls
    // False when the link is down (nothing changes), else true.
    bool ToggleMic(int32_t device);
    // True when the camera state changed.
    bool ToggleCamera(int32_t device);
    // kGet reads the kind's index into value; kSet sets it. Kinds 0 recording, 1 playback, 2
    // camera; false for another kind.
    bool DeviceSetting(DeviceOp op, uint32_t kind, int32_t& value);
    // True when the request was sent.
    bool ApplyToSpeak();
    // Sent only by the teacher while teacher control is on.
    void SendViewState(proto::ViewKind kind, uint8_t value);
    void ResendViewState();
    // The user's own change of the view (layout mode, chat strip, full screen, view page): sent
    // on (SendViewState), then applied here. Whether it is allowed is the caller's to decide.
    void ChangeView(proto::ViewKind kind, int32_t value);
    // A strip shown or hidden; nothing is sent.
    void ShowStrip(ViewStrip strip, bool shown);
    // The window's title and every panel's texts again.
    void RefreshTexts();
    // op 0 opens a cell for the member, 1 releases it; false on failure or another op.
    bool AttachUserVideo(uint32_t op, uint32_t user_id, const proto::MemberInfo* info);
    // The media panel's microphone button as the room presses it when no media panel is there.
    void MicButtonStandIn();

    // ---- the relay's reports and the window's messages
    void OnHandRaised(const proto::HandRaise& m);
    void OnUserCameraState(const proto::VideoStreamInfo& m);
    void OnWatcherState(const proto::WatcherState& m);
    void OnRightsChanged(const proto::RightsChange& m);
    void OnAllSpeakRightsCleared();
    void OnUserCommand(uint32_t user_id);
    void OnMediaEvent(proto::MediaEvent event, uint32_t value);
    void OnViewSync(uint32_t kind, uint32_t value);
    // The relay lost the room: the microphone counts as closed and the camera stops.
    void OnRoomLeft();

    bool MicOpen() const { return mic_open_; }
    bool CameraOn() const { return camera_on_; }
    bool CameraSending() const { return camera_send_; }
    const FlowDevices& Devices() const { return devices_; }
    // The stand-in button's state: the recording line muted while the link is down.
    bool RecordMuted() const { return record_muted_; }

    // Media events are posted: the window runs them on its next turn (a test may run them at
    // once). Unset, they run at once.
    std::function<void(proto::MediaEvent event, uint32_t value)> post_media_event;
    // The microphone opened or closed.
    std::function<void(bool open)> on_mic;

private:
    void SystemLine(const std::string& text);
    void SystemLineKey(const char* key) { SystemLine(host_.Text(key)); }
    void PostMediaEvent(proto::MediaEvent event, uint32_t value);
    // Applies a change of the view (the user's or the teacher's) and lets the window repaint.
    void ApplyView(proto::ViewKind kind, int32_t value);

    RoomSession& session_;
    RoomSender& out_;
    RoomServices& services_;
    FlowHost& host_;
    RoomMixer& mixer_;
    LayoutState& layout_;
    PanelHost& panels_;
    FlowDevices devices_;
    std::string user_txt_;
    bool mic_open_ = false;
    bool camera_on_ = false;
    bool camera_send_ = false;
    bool record_muted_ = false;
};

