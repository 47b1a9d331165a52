// The media panel without windows: what its buttons and sliders ask of the room and of the
// system's mixer with the link up and down, the own camera's start and stop, and the own
// snapshot's file.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "proto/codec.h"
#include "proto/linkmessages.h"
#include "roomclient/capture/patternsource.h"
#include "roomclient/panels/video/mediamodel.h"
#include "roomclient/room/roomsender.h"
#include "support/fakeroom.h"

namespace {

using namespace std::chrono_literals;

// The room as the panel sees it: the link's state, the microphone that ToggleMic toggles, the
// camera that ToggleCamera toggles; the recording device and the system lines are the fake
// room's.
class MediaRoom : public FakeRoom {
public:
    // This flag alone answers LinkUp(); the base class has its own link_up, which has to be set
    // separately.
    bool up = true;
    bool mic_open = false;
    bool camera_on = false;

    bool LinkUp() const override { return up; }
    bool MicOpen() const override { return mic_open; }
    // The base is called first, so it hears of a refused toggle too. With the link down the
    // microphone keeps its state and the caller gets false.
    bool ToggleMic(std::optional<int32_t> device) override {
        FakeRoom::ToggleMic(device);
        if (!up) return false;
        mic_open = !mic_open;
        return true;
    }
    bool CameraOn() const override { return camera_on; }
    // Unlike the microphone, the camera flips whatever the link's state is.
    bool ToggleCamera(std::optional<int32_t> device) override {
        FakeRoom::ToggleCamera(device);
        camera_on = !camera_on;
        return true;
    }
    // Swapping empties the room's list, so each call returns only the lines shown since the last
    // one.
    std::vector<std::string> TakeLines() {
        std::vector<std::string> out;
        out.swap(lines);
        return out;
    }
};

// The mixer: what it was asked, and what it answers.
class FakeMixer : public MediaMixer {
public:
    // The two keys print as 0 for playback and 4 for recording in the call strings that the tests
    // expect.
    std::map<int, int> volume{{kPlaybackLine, 60}, {kRecordLine, 40}};
    std::map<int, bool> mute{{kPlaybackLine, false}, {kRecordLine, false}};
    std::vector<std::string> calls;
    // Starts at a value no test expects, so a model that never chooses a device is noticed.
    int32_t input = -99, output = -99;

    std::optional<int> GetVolume(int line) override {
        auto it = volume.find(line);
        return it == volume.end() ? std::nullopt : std::optional<int>(it->second);
    }
    // Stores and logs the value as given, without clamping, so a logged "volume 4 100" after a
    // slider value of 120 shows that the model did the limiting.
    bool SetVolume(int line, int v) override {
        calls.push_back("volume " + std::to_string(line) + " " + std::to_string(v));
        volume[line] = v;
        return true;
    }
    // Indexing the map adds an unknown line as unmuted, whereas GetVolume answers nullopt for one.
    std::optional<bool> GetMute(int line) override { return mute[line]; }
    bool SetMute(int line, bool m) override {
        calls.push_back("mute " + std::to_string(line) + (m ? " on" : " off"));
        mute[line] = m;
        return true;
    }
    void SetInputIndex(int32_t index) override { input = index; }
    void SetOutputIndex(int32_t index) override { output = index; }
    std::vector<std::string> Take() {
        std::vector<std::string> out;
        out.swap(calls);
        return out;
    }
};

// Stands in for the text lookup by returning the key itself, so the expected room lines are keys.
std::string Key(const char* key) {
    return key;
}

// Leaves the pattern as the one device, so index 0 is valid and index 5 is not.
CaptureSettings PatternOnly() {
    CaptureSettings s;
    s.source = CameraSource::kPattern;
    s.device_dir = "/nonexistent-kato-dev";  // no real camera joins the list
    return s;
}

// What went out, as "volume <apply> <volume>" or "stream <fourcc> <width>x<height>".
std::vector<std::string> Sent(FakeRoom& room) {
    std::vector<std::string> out;
    // TakeSent empties the room's list, so each call covers only what went out since the last.
    // Messages of other types are dropped here, so an empty result speaks only of volumes and
    // streams.
    for (const FakeRoom::Sent& s : room.TakeSent()) {
        if (s.type == proto::to_relay::SpeakerVolume::kType) {
            proto::SpeakerVolume v;
            EXPECT_TRUE(proto::Decode(s.body, v));
            out.push_back("volume " + std::to_string(v.apply) + " " + std::to_string(v.volume));
        } else if (s.type == proto::to_relay::VideoStreamInfo::kType) {
            proto::VideoStreamInfo v;
            EXPECT_TRUE(proto::Decode(s.body, v));
            out.push_back("stream " + std::to_string(v.fourcc) + " " + std::to_string(v.width) +
                          "x" + std::to_string(v.height));
        }
    }
    return out;
}

// The members are built in the order they are declared and destroyed in reverse. The model is
// constructed from room, sender and mixer, so it must stay declared after them. The maker argument
// lets a derived fixture swap in another camera while everything else stays the same.
class MediaModelTest : public ::testing::Test {
protected:
    explicit MediaModelTest(Camvideo::SourceMaker maker = Camvideo::MakeSource)
        : model(room, sender, mixer, PatternOnly(), Key, std::move(maker)) {}

    MediaRoom room;
    RoomSender sender{room};
    FakeMixer mixer;
    MediaModel model;
};

TEST_F(MediaModelTest, StartTakesTheRecordingDeviceAndTheMixersVolumes) {
    room.devices[kRecordingDevice] = 2;
    mixer.volume[MediaMixer::kPlaybackLine] = 130;  // amplified past the normal volume
    mixer.volume[MediaMixer::kRecordLine] = -5;
    mixer.mute[MediaMixer::kPlaybackLine] = true;
    model.Init();
    EXPECT_EQ(mixer.input, 2);
    EXPECT_EQ(mixer.output, 0);
    // The mixer's 130 and -5 are limited to the sliders' range of 0 to 100.
    EXPECT_EQ(model.SpeakerVolume(), 100);
    EXPECT_EQ(model.RecordVolume(), 0);
    EXPECT_TRUE(model.SpeakerMuted());
    EXPECT_EQ(model.SpeakerLook(), MediaModel::kLookOff);
    EXPECT_EQ(model.MicLook(), MediaModel::kLookOff);
    // The fake reports the recording line as unmuted, yet the model starts out muted, in keeping
    // with a microphone that is not open. No mixer call is made for this, so it is the model's own
    // state.
    EXPECT_TRUE(model.RecordMuted());
    EXPECT_TRUE(mixer.Take().empty()) << "the start changes nothing in the mixer";

    // The volume an accepted login reports moves only the slider.
    model.OnMediaVolume(250);
    EXPECT_EQ(model.SpeakerVolume(), 100);
    model.OnMediaVolume(35);
    EXPECT_EQ(model.SpeakerVolume(), 35);
    EXPECT_TRUE(model.SpeakerMuted());
    EXPECT_TRUE(Sent(room).empty());
    EXPECT_TRUE(mixer.Take().empty());
}

TEST_F(MediaModelTest, ButtonsAndSlidersWithTheLinkUpAndDown) {
    // The steps run on one model and build on each other, so their order matters. For example,
    // muting sends volume 0, moving the slider to 20 while muted sends nothing, and unmuting then
    // sends 20 rather than the 60 from the start. The last two fields are checked after every
    // step, including steps that should leave them alone.
    struct Step {
        const char* what;
        bool up;
        std::function<void(MediaModel&)> act;
        std::vector<std::string> mixer_calls;
        std::vector<std::string> sent;
        std::vector<std::string> lines;
        int mic_look;
        bool speaker_muted;
    };
    using V = std::vector<std::string>;
    const int on = MediaModel::kLookOn, off = MediaModel::kLookOff;
    // The speaker slider stands at 60 (the mixer's playback volume) after the start.
    const Step steps[] = {
        {"mic before login: the recording line only", false,
         [](MediaModel& m) { m.OnMicButton(); }, V{"mute 4 off"}, V{}, V{}, on, false},
        {"mic again before login", false, [](MediaModel& m) { m.OnMicButton(); },
         V{"mute 4 on"}, V{}, V{}, off, false},
        {"mic with the link up opens: unmuted first", true,
         [](MediaModel& m) { m.OnMicButton(); }, V{"mute 4 off"}, V{}, V{}, on, false},
        {"mic with the link up closes", true, [](MediaModel& m) { m.OnMicButton(); }, V{}, V{},
         V{}, off, false},
        {"speaker off: volume 0", true, [](MediaModel& m) { m.OnSpeakerButton(); }, V{},
         V{"volume 1 0"}, V{"kpc_speaker_mute"}, off, true},
        {"slider while muted: nothing", true, [](MediaModel& m) { m.OnSpeakerSlider(20); }, V{},
         V{}, V{}, off, true},
        {"speaker on: the slider's volume", true, [](MediaModel& m) { m.OnSpeakerButton(); },
         V{}, V{"volume 1 20"}, V{"kpc_speaker_open"}, off, false},
        {"slider with the link up: the relay's volume", true,
         [](MediaModel& m) { m.OnSpeakerSlider(75); }, V{}, V{"volume 1 75"}, V{}, off, false},
        {"slider with the link down: the system's playback line", false,
         [](MediaModel& m) { m.OnSpeakerSlider(30); }, V{"volume 0 30"}, V{}, V{}, off, false},
        {"speaker with the link down: the playback line's mute", false,
         [](MediaModel& m) { m.OnSpeakerButton(); }, V{"mute 0 on"}, V{}, V{}, off, true},
        {"recording slider", true, [](MediaModel& m) { m.OnRecordSlider(120); },
         V{"volume 4 100"}, V{}, V{}, off, true},
    };
    model.Init();
    for (const Step& s : steps) {
        // Both flags are switched together so that the overridden LinkUp() and the base room agree
        // about the link.
        room.up = s.up;
        room.link_up = s.up;
        s.act(model);
        EXPECT_EQ(mixer.Take(), s.mixer_calls) << s.what;
        EXPECT_EQ(Sent(room), s.sent) << s.what;
        EXPECT_EQ(room.TakeLines(), s.lines) << s.what;
        EXPECT_EQ(model.MicLook(), s.mic_look) << s.what;
        EXPECT_EQ(model.SpeakerMuted(), s.speaker_muted) << s.what;
    }
    // The mic button was pressed four times; the two presses with the link down changed only the
    // recording line's mute and never reached the room.
    EXPECT_EQ(room.Count(cmd::kToggleMic), 2) << "only the presses with the link up toggle";

    // An open microphone counts as closed once the room is lost.
    room.up = true;
    model.OnMicButton();
    EXPECT_EQ(model.MicLook(), MediaModel::kLookOn);
    // Leaving must turn the look off by itself, without another press of the button.
    model.OnRoomLeft();
    EXPECT_EQ(model.MicLook(), MediaModel::kLookOff);
}

TEST_F(MediaModelTest, SpeakerOnWhileTheSystemsPlaybackIsMutedSaysSo) {
    model.Init();
    model.OnSpeakerButton();
    // Drops the line shown for switching the speaker off, so that the check below sees only the
    // line for switching it on.
    room.TakeLines();
    // Muted without the model being told, so the model has to ask the mixer when the button is
    // pressed.
    mixer.mute[MediaMixer::kPlaybackLine] = true;
    model.OnSpeakerButton();
    // Both texts arrive as one line, joined without a separator because the lookup returns bare
    // keys.
    EXPECT_EQ(room.TakeLines(), (std::vector<std::string>{"kpc_speaker_openkpc_speaker_silent"}));
}

TEST_F(MediaModelTest, AnotherRecordingDeviceBringsItsVolume) {
    model.Init();
    // Changed after Init, which read 40, so 85 can only show up if choosing the device reads the
    // volume again.
    mixer.volume[MediaMixer::kRecordLine] = 85;
    model.SetRecordDevice(3);
    EXPECT_EQ(mixer.input, 3);
    EXPECT_EQ(model.RecordVolume(), 85);
}

TEST_F(MediaModelTest, TheOwnCameraStartsOnceAndStopsWithItsAnnouncement) {
    model.Init();
    EXPECT_EQ(model.CaptureDeviceCount(), 1) << "the test pattern";
    ASSERT_TRUE(model.StartOwnVideo(0, true, false));
    EXPECT_TRUE(model.StartOwnVideo(0, true, false)) << "a running camera starts again at once";
    // Two successful starts yield one announcement, because the second finds the camera already
    // running.
    EXPECT_EQ(Sent(room), (std::vector<std::string>{"stream 1145656920 320x240"}));
    ASSERT_TRUE(model.StartOwnVideo(0, false, false));
    EXPECT_FALSE(model.CameraRunning());
    // The stop is announced as a stream whose format and size are all zero.
    EXPECT_EQ(Sent(room), (std::vector<std::string>{"stream 0 0x0"}));
    // The third argument is false here and the failure shows no line; the small camera's test
    // passes true and gets one.
    EXPECT_FALSE(model.StartOwnVideo(5, true, false)) << "no device of that index";
    EXPECT_TRUE(room.TakeLines().empty()) << "the caller says why";

    // The close button switches a camera the room has on off through the room.
    room.camera_on = true;
    // The model asks CameraOn() before it toggles. The first press turns the fake's flag off, so
    // the second finds nothing to close and the count stays at 1.
    model.OnCloseCamera();
    EXPECT_EQ(room.Count(cmd::kToggleCamera), 1);
    model.OnCloseCamera();
    EXPECT_EQ(room.Count(cmd::kToggleCamera), 1) << "an off camera stays off";
}

TEST_F(MediaModelTest, ASnapshotOfTheOwnCameraIsWrittenUnderTheOwnName) {
    model.Init();
    EXPECT_FALSE(model.RequestSnapshot()) << "no camera, no snapshot";
    // The snapshot hook may run on the capture thread, so the picture is handed over under a mutex
    // and the test waits on a condition variable.
    std::mutex lock;
    std::condition_variable taken;
    std::optional<Picture> shot;
    MediaModel::ViewHooks hooks;
    hooks.snapshot = [&](const Picture& p) {
        std::lock_guard<std::mutex> g(lock);
        // Keeps the first picture, so a later call cannot replace the one being checked.
        if (!shot) shot = p;
        taken.notify_all();
    };
    model.SetViewHooks(hooks);
    ASSERT_TRUE(model.StartOwnVideo(0, true, false));
    ASSERT_TRUE(model.RequestSnapshot());
    {
        std::unique_lock<std::mutex> g(lock);
        // The predicate is tested before waiting, so a picture that arrived earlier is not missed,
        // and the 30 seconds keep a silent camera from hanging the test.
        ASSERT_TRUE(taken.wait_for(g, 30s, [&] { return shot.has_value(); }));
    }
    // The hook refers to locals of this test while the model belongs to the fixture and outlives
    // them. The camera is therefore stopped and the hook removed before the test body ends.
    model.StartOwnVideo(0, false, false);
    model.SetViewHooks({});

    // The process id keeps test runs that happen at the same time out of each other's folder.
    const auto folder = std::filesystem::temp_directory_path() /
                        ("kato-media-" + std::to_string(::getpid()));
    // Clears leftovers of an earlier run. As the folder is gone before the save, the check that
    // the file exists also shows that SaveOwnSnapshot creates the folder.
    std::filesystem::remove_all(folder);
    std::tm local{};
    // std::tm counts years from 1900 and months from 0, so 124 and 2 become 2024 and 03 in the
    // file name.
    local.tm_year = 124;
    local.tm_mon = 2;
    local.tm_mday = 5;
    local.tm_hour = 7;
    local.tm_min = 8;
    local.tm_sec = 9;
    const std::string path = model.SaveOwnSnapshot(folder.string(), local, 4242, *shot);
    EXPECT_EQ(std::filesystem::path(path).filename(), "20240305_070809_My_4242.bmp");
    ASSERT_TRUE(std::filesystem::exists(path));
    // A BMP has 54 bytes of headers, and 320 x 240 pixels of 3 bytes make 230400. A row is 960
    // bytes, a multiple of 4, so no padding is added.
    EXPECT_EQ(std::filesystem::file_size(path), 54u + 230400u);
    EXPECT_EQ(room.TakeLines(), (std::vector<std::string>{"kpc_fmt_capture"}))
        << "the key stands for its text here; the line is shown once written";
    std::filesystem::remove_all(folder);
}

// A device that only gives a size the coder is not set up for.
class SmallSource final : public FrameSource {
public:
    // Ignores the size asked for and reports success with 160 x 120 and rows of 160 x 3 = 480
    // bytes. Opening therefore works, and the start has to fail later, when the coder meets that
    // size.
    bool Open(int32_t, int32_t, int32_t, int32_t* w, int32_t* h, size_t* stride) override {
        *w = 160;
        *h = 120;
        *stride = 480;
        return true;
    }
    bool Start() override { return true; }
    // Never delivers a frame; it returns as if the wait had been interrupted.
    Result Next(Frame*) override { return Result::kWoken; }
    void Wake() override {}
    void Close() override {}
};

class MediaModelSmallCamera : public MediaModelTest {
protected:
    // The device list is still the pattern's, so index 0 exists; only the source made for it
    // differs.
    MediaModelSmallCamera()
        : MediaModelTest([](const CaptureDevice&) { return std::make_unique<SmallSource>(); }) {}
};

TEST_F(MediaModelSmallCamera, ACameraThatCannotBeCodedSaysSoAndStaysOff) {
    model.Init();
    EXPECT_FALSE(model.StartOwnVideo(0, true, true));
    EXPECT_FALSE(model.CameraRunning());
    EXPECT_EQ(room.TakeLines(), (std::vector<std::string>{"kpc_msg_56"}));
    // The stream may be announced only once the coder is set up, otherwise the room would wait for
    // a camera that never sends.
    EXPECT_TRUE(Sent(room).empty()) << "nothing announced";
}

}  // namespace
