// The media panel, the status bar and the device setup dialogs over the shipped skin: the
// sliders beside their buttons and their moves reaching the mixer, the microphone button's look,
// the own camera's preview and its zoom window, the snapshot's file and line; the status bar's
// labels and menus; the dialogs' lists, their answers and the adjust buttons.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "proto/codec.h"
#include "proto/linkmessages.h"
#include "roomclient/controlid.h"
#include "roomclient/controls/bitmapslider.h"
#include "roomclient/controls/lxstatic.h"
#include "roomclient/controls/menuxp.h"
#include "roomclient/panels/status/setupdialogs.h"
#include "roomclient/panels/status/statuspanel.h"
#include "roomclient/panels/video/mediapanel.h"
#include "roomclient/room/callback.h"
#include "roomclient/room/roomparts.h"
#include "roomclient/room/roomrouter.h"
#include "roomclient/room/roomsender.h"
#include "roomclient/room/roomsession.h"
#include "roomclient/roomsettings.h"
#include "roomclient/skin/imagecache.h"
#include "roommodels/support/fakeroom.h"
#include "support/qt/qt_app.h"

namespace {

// Builds the media panel, the status bar and the setup dialogs over a real skin folder, with fakes
// for the room and the mixer and a test pattern for the camera. Clicks, keys and hooks that stand
// in for menus and dialogs go in at the widgets; the results are read back from the fakes' logs,
// the labels and the geometry. The widgets refer to models that the fixtures own, so the window
// with its child widgets is destroyed before the model. Posted events and frames from the capture
// thread arrive through the event loop, which is why the tests call Settle or PumpUntil before
// they look.
const std::string kUi = std::string(KATO_PROG_DIR) + "/ui";

// The room's answers the panels ask for.
class PanelRoom : public FakeRoom {
public:
    // Stays false in these tests, which sends the speaker slider to the mixer.
    bool up = false;
    // Set by hand in a test; ToggleCamera below does not change it.
    bool camera_on = false;
    std::vector<std::string> log;

    // Nothing else is granted: the microphone is closed and stays so, this member is no
    // teacher.
    bool LinkUp() const override { return up; }
    bool MicOpen() const override { return false; }
    bool ToggleMic(std::optional<int32_t> device) override {
        FakeRoom::ToggleMic(device);
        return false;
    }
    bool IsOwnTeacher() const override { return false; }
    bool ApplyToSpeak() override {
        FakeRoom::ApplyToSpeak();
        return false;
    }
    bool CameraOn() const override { return camera_on; }
    bool ToggleCamera(std::optional<int32_t> device) override {
        FakeRoom::ToggleCamera(device);
        log.push_back("camera");
        return true;
    }
    bool SetViewPage(int32_t page) override {
        FakeRoom::SetViewPage(page);
        log.push_back("page " + std::to_string(page));
        return true;
    }
    // Logs writes but not reads, as kind and then value: choosing entry 2 for kind 0 gives "set 0
    // 2". FakeRoom still handles the request, so a later read can return what was stored.
    bool DeviceSetting(DeviceOp op, uint32_t kind, int32_t& value) override {
        if (op == DeviceOp::kSet)
            log.push_back("set " + std::to_string(kind) + " " + std::to_string(value));
        return FakeRoom::DeviceSetting(op, kind, value);
    }
};

// Answers with fixed volumes that SetVolume does not change. The two values differ, so a slider's
// first position shows which line it was read from: 70 for playback, 30 for the other.
class FakeMixer : public MediaMixer {
public:
    std::vector<std::string> calls;
    std::optional<int> GetVolume(int line) override { return line == kPlaybackLine ? 70 : 30; }
    bool SetVolume(int line, int v) override {
        calls.push_back("volume " + std::to_string(line) + " " + std::to_string(v));
        return true;
    }
    std::optional<bool> GetMute(int) override { return false; }
    bool SetMute(int line, bool m) override {
        calls.push_back("mute " + std::to_string(line) + (m ? " on" : " off"));
        return true;
    }
    void SetInputIndex(int32_t) override {}
    void SetOutputIndex(int32_t) override {}
};

// Selects the generated picture and a device folder that does not exist, so the result does not
// depend on cameras attached to the machine.
CaptureSettings PatternOnly() {
    CaptureSettings s;
    s.source = CameraSource::kPattern;
    s.device_dir = "/nonexistent-kato-dev";
    return s;
}

// Runs several rounds, because handling one event can post another that a single round might leave
// waiting.
void Settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// Pumps until done holds (frames come from the capture thread).
bool PumpUntil(const std::function<bool()>& done) {
    // The limit is generous for slow machines and costs nothing when frames come quickly, since
    // the loop returns as soon as done holds. On a timeout the result is false, which callers must
    // assert on.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
        // Queued frames are delivered before the condition is tested.
        Settle();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Shared set-up: skin, colours, texts, a fake room and a parent window. The derived fixtures add a
// model and a widget and must call this SetUp first, since they use context_ and window_.
class PanelsTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        ASSERT_GT(cache_.Load(kUi), 0);
        context_.skin_folder = kUi;
        context_.pictures = &cache_;
        context_.colours = &colours_;
        // Gives real text for the three formats the tests fill in and returns any other key
        // unchanged, so a label can be compared with its key.
        context_.text = [](const char* key) {
            const std::string k = key;
            if (k == "kpc_fmt_roomcnt") return std::string("Members online: %d");
            if (k == "kpc_fmt_speaker") return std::string("Teacher: %s");
            if (k == "kpc_fmt_capture") return std::string("saved %s");
            return k;
        };
        context_.language = [] { return 0; };
        // Process id and test name keep tests that run at the same time apart; whatever an earlier
        // run left under the same name is removed.
        folder_ = std::filesystem::temp_directory_path() /
                  ("kato_media_" + std::to_string(::getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder_);
        window_ = std::make_unique<QWidget>();
        window_->resize(600, 400);
    }
    void TearDown() override {
        // The widgets go first, so that none is alive while its snapshot folder is deleted.
        window_.reset();
        std::filesystem::remove_all(folder_);
    }

    ImageCache cache_;
    ColourSettings colours_;
    RoomContext context_;
    PanelRoom room_;
    RoomSender sender_{room_};
    std::filesystem::path folder_;
    std::unique_ptr<QWidget> window_;
};

class MediaPanelTest : public PanelsTest {
protected:
    void SetUp() override {
        PanelsTest::SetUp();
        model_ = std::make_unique<MediaModel>(room_, sender_, mixer_, PatternOnly(),
                                              context_.text);
        // The parent window owns the panel and deletes it; panel_ must not be used after window_
        // is reset.
        panel_ = new CMediaDlg(window_.get(), *model_, context_);
        panel_->SetSnapshotFolder(folder_.string());
        panel_->setGeometry(0, 0, 182, 260);
        window_->show();
        Settle();
    }
    void TearDown() override {
        window_.reset();  // the panel goes before its model
        model_.reset();
        PanelsTest::TearDown();
    }
    // A failed assertion here leaves this helper but not the calling test, so the id is printed to
    // show which button was missing.
    void Click(int id) {
        auto* button = qobject_cast<QPushButton*>(FindControl(panel_, id));
        ASSERT_NE(button, nullptr) << id;
        button->click();
        Settle();
    }

    FakeMixer mixer_;
    std::unique_ptr<MediaModel> model_;
    CMediaDlg* panel_ = nullptr;
};

TEST_F(MediaPanelTest, SlidersStandBesideTheirButtonsAndReachTheMixer) {
    const SkinButton& mic = panel_->Buttons().buttons[CMediaDlg::kMicSlot];
    CBitmapSlider* record = panel_->RecordSlider();
    // The slider starts 3 pixels right of the button's right edge and 3 below its top.
    EXPECT_EQ(record->geometry().topLeft(), QPoint(mic.left + mic.width + 3, mic.top + 3));
    EXPECT_EQ(record->GetPos(), 30) << "the mixer's recording volume";
    EXPECT_EQ(panel_->SpeakerSlider()->GetPos(), 70);
    EXPECT_EQ(record->GetPageStep(), 5);

    QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::NoModifier);
    QApplication::sendEvent(record, &end);
    Settle();
    QKeyEvent page(QEvent::KeyPress, Qt::Key_PageUp, Qt::NoModifier);
    QApplication::sendEvent(panel_->SpeakerSlider(), &page);
    Settle();
    EXPECT_EQ(mixer_.calls, (std::vector<std::string>{"volume 4 100", "volume 0 65"}))
        << "with the link down the speaker slider sets the system's playback line";
}

TEST_F(MediaPanelTest, TheMicrophoneButtonsLookFollowsItsState) {
    EXPECT_EQ(panel_->Buttons().buttons[CMediaDlg::kMicSlot].state, 1) << "muted at the start";
    Click(CMediaDlg::kMicId);
    EXPECT_EQ(panel_->Buttons().buttons[CMediaDlg::kMicSlot].state, 0);
    Click(CMediaDlg::kMicId);
    EXPECT_EQ(panel_->Buttons().buttons[CMediaDlg::kMicSlot].state, 1);
    EXPECT_EQ(mixer_.calls, (std::vector<std::string>{"mute 4 off", "mute 4 on"}));
    Click(CMediaDlg::kSpeakerId);
    EXPECT_EQ(panel_->Buttons().buttons[CMediaDlg::kSpeakerSlot].state, 1);
}

TEST_F(MediaPanelTest, TheOwnCameraShowsInThePanelAndInItsZoomWindow) {
    Click(CMediaDlg::kZoomId);
    EXPECT_EQ(panel_->zoom(), nullptr) << "no zoom without a camera";
    // The second argument switches the video on; the same call with false at the end of the test
    // stops it.
    ASSERT_TRUE(model_->StartOwnVideo(0, true, false));
    ASSERT_TRUE(PumpUntil([&] { return panel_->HasPicture(); }));
    // The picture starts below the volume strip and the tool bar. The bar's height is taken from
    // the loaded bitmap, so a skin with another height still passes.
    EXPECT_EQ(panel_->VideoArea().top(), CMediaDlg::kVolumeStrip + cache_.Find("videotool.bmp")->image.height());

    Click(CMediaDlg::kZoomId);
    ASSERT_NE(panel_->zoom(), nullptr);
    // The window exists at once, but its picture has to wait for the next frame.
    ASSERT_TRUE(PumpUntil([&] { return !panel_->zoom()->shown().isNull(); }));
    // The close button closes the zoom window first, then the camera (through the room).
    room_.camera_on = true;
    Click(CMediaDlg::kCloseId);
    EXPECT_EQ(panel_->zoom(), nullptr);
    EXPECT_TRUE(room_.log.empty());
    Click(CMediaDlg::kCloseId);
    // The fake room logs the request and the model's video keeps running, so the snapshot below
    // still gets a frame.
    EXPECT_EQ(room_.log, (std::vector<std::string>{"camera"}));

    // A snapshot: written from the next frame, announced with its path.
    Click(CMediaDlg::kSnapshotId);
    ASSERT_TRUE(PumpUntil([&] { return !room_.lines.empty(); }));
    ASSERT_EQ(room_.lines.size(), 1u);
    // The text was built from "saved %s", so cutting off the prefix leaves the path.
    const std::string path = room_.lines[0].substr(std::string("saved ").size());
    EXPECT_EQ(std::filesystem::path(path).parent_path(), folder_);
    EXPECT_NE(std::filesystem::path(path).filename().string().find("_My_"), std::string::npos);
    // The exact size, 230454 bytes, also catches a file that was cut short.
    EXPECT_EQ(std::filesystem::file_size(path), 54u + 230400u);
    model_->StartOwnVideo(0, false, false);
    Settle();
    EXPECT_FALSE(panel_->HasPicture());
}

// Puts the status bar over a real session and router, so members arrive as encoded messages. Wire
// has to run before the first Dispatch for the session to see them.
class StatusBarTest : public PanelsTest {
protected:
    void SetUp() override {
        PanelsTest::SetUp();
        session_.SetOwnIds(7, 100);
        session_.Wire(router_);
        model_ = std::make_unique<StatusModel>(session_, sender_, room_, context_.text);
        // The device lists are callbacks with fixed names, independent of the machine's hardware;
        // true asks for the recording devices.
        StatusDevices devices;
        devices.sound = [](bool capture) {
            return capture ? std::vector<std::string>{"Mic A", "Mic B"}
                           : std::vector<std::string>{"Speakers"};
        };
        devices.cameras = [] { return std::vector<std::string>{"Test pattern", "Cam"}; };
        bar_ = new CStatusDlg(window_.get(), *model_, context_, devices);
        // The bar fills the bottom of the 400 pixel high window: 364 + 36 = 400.
        bar_->setGeometry(0, 364, 600, 36);
        window_->show();
        Settle();
    }
    void TearDown() override {
        window_.reset();
        model_.reset();
        PanelsTest::TearDown();
    }
    std::string Label(int id) { return bar_->Label(id)->text().toStdString(); }

    RoomRouter router_;
    RoomSession session_;
    std::unique_ptr<StatusModel> model_;
    CStatusDlg* bar_ = nullptr;
};

TEST_F(StatusBarTest, LabelsShowTheRoom) {
    EXPECT_EQ(Label(CStatusDlg::kTimeId), "00:00");
    EXPECT_EQ(Label(CStatusDlg::kServiceId), "kpc_service_call");
    EXPECT_EQ(Label(CStatusDlg::kCountId), "Members online: 0");
    // Zeroed first, because the whole structure is turned into bytes for the message.
    proto::MemberInfo teacher{};
    teacher.user_id = 1;
    teacher.rights = proto::kRightTeacher;
    std::snprintf(teacher.name, sizeof teacher.name, "Ada");
    router_.Dispatch(proto::to_client::UserPresent::kType, proto::ToBytes(teacher));
    EXPECT_EQ(Label(CStatusDlg::kCountId), "Members online: 1");
    EXPECT_EQ(Label(CStatusDlg::kTeacherId), "Teacher: Ada");
    session_.LeaveRoom();
    EXPECT_EQ(Label(CStatusDlg::kCountId), "Members online: 0");
    // Without a teacher the format is still applied, with an empty name.
    EXPECT_EQ(Label(CStatusDlg::kTeacherId), "Teacher: ");
    bar_->ShowSubject("Physics");
    EXPECT_EQ(Label(CStatusDlg::kSubjectId), "Physics");
    EXPECT_EQ(bar_->Timer()->interval(), CStatusDlg::kMinuteMs);
    // The ticks are called directly instead of waiting for the timer. One tick counts a minute, so
    // 61 of them show one hour and one minute.
    for (int i = 0; i < 61; ++i) bar_->OnTimer();
    EXPECT_EQ(Label(CStatusDlg::kTimeId), "01:01");
    // The two slots the layout places but never shows.
    EXPECT_FALSE(FindControl(bar_, CStatusDlg::kHidden1Id)->isVisible());
    EXPECT_FALSE(FindControl(bar_, CStatusDlg::kHidden2Id)->isVisible());
}

TEST_F(StatusBarTest, MenusAreMarkedAndTheirChoiceGoesToTheRoom) {
    // Takes the place of the popup and returns the id of the item to choose.
    bar_->run_menu = [](CMenuXP& menu) {
        EXPECT_TRUE(menu.IsItemChecked(300)) << "the standard view is marked first";
        EXPECT_FALSE(menu.IsItemChecked(302));
        return 302;
    };
    bar_->OnButton(CStatusDlg::kViewMenuId);
    EXPECT_EQ(room_.log, (std::vector<std::string>{"page 2"}));
    // The menu is built anew here, so the mark on 302 shows that the choice was remembered.
    auto view = bar_->MakeViewMenu();
    EXPECT_TRUE(view->IsItemChecked(302));
    auto control = bar_->MakeControlMenu();
    EXPECT_TRUE(control->IsItemChecked(401)) << "control is off";
    EXPECT_FALSE(control->IsItemChecked(400));
}

TEST_F(StatusBarTest, SetupDialogsListTheDevicesAndTheirAnswersAreStored) {
    // One hook serves both dialogs and tells them apart by cast. It changes the lists as a user
    // would, then finishes the dialog itself, since nothing else runs it.
    bar_->run_dialog = [](QDialog& dialog) {
        if (auto* audio = qobject_cast<CAudioSetup*>(&dialog)) {
            QComboBox* rec = audio->RecordList();
            // The default entry comes before the two microphones: 1 + 2 = 3, which puts "Mic B" at
            // index 2. The playback list has 1 + 1 = 2 entries.
            EXPECT_EQ(rec->count(), 3);
            EXPECT_EQ(rec->itemText(0).toStdString(), "kpc_default_device");
            EXPECT_EQ(rec->itemText(2).toStdString(), "Mic B");
            EXPECT_EQ(rec->currentIndex(), 0) << "index 0 is the default entry";
            EXPECT_EQ(audio->PlayList()->count(), 2);
            rec->setCurrentIndex(2);
        } else if (auto* video = qobject_cast<CVideoSetup*>(&dialog)) {
            // Cameras have no default entry, so an unset choice appears as index -1.
            EXPECT_EQ(video->CameraList()->count(), 2);
            EXPECT_EQ(video->CameraList()->currentIndex(), -1) << "-1 selects nothing";
            video->CameraList()->setCurrentIndex(1);
        }
        dialog.accept();
        return int(QDialog::Accepted);
    };
    bar_->OnButton(CStatusDlg::kSoundSetupId);
    bar_->OnButton(CStatusDlg::kCameraSetupId);
    // The playback choice was left at 0 and produces no entry; the recording device went from 0 to
    // 2 and the camera from -1 to 1.
    EXPECT_EQ(room_.log, (std::vector<std::string>{"set 0 2", "set 2 1"}));
    room_.log.clear();
    // Cancel changes nothing.
    bar_->run_dialog = [](QDialog& dialog) {
        if (auto* video = qobject_cast<CVideoSetup*>(&dialog)) {
            EXPECT_EQ(video->CameraList()->currentIndex(), 1) << "the stored camera";
            video->CameraList()->setCurrentIndex(0);
        }
        dialog.reject();
        return int(QDialog::Rejected);
    };
    bar_->OnButton(CStatusDlg::kCameraSetupId);
    EXPECT_TRUE(room_.log.empty());
}

TEST_F(PanelsTest, TheAdjustButtonsOpenTheDesktopsSoundSettingsOrSaySoWithout) {
    CAudioSetup dialog(window_.get(), context_, {"Mic"}, {"Speakers"});
    // Must be set before OnInitDialog, which selects the entry. The list has two entries, so index
    // 5 matches none and the selection stays empty.
    dialog.record_index = 5;  // a device since unplugged
    dialog.OnInitDialog();
    EXPECT_EQ(dialog.RecordList()->currentIndex(), -1);
    std::vector<std::string> started, notices;
    // The three hooks record or fake what would reach the desktop, so no program starts and no
    // message box waits for an answer.
    dialog.start_program = [&](const std::string& program, const std::vector<std::string>& args) {
        started.push_back(program + " " + (args.empty() ? "" : args[0]));
        return true;
    };
    dialog.notice = [&](const std::string& text) { notices.push_back(text); };
    // An empty path means the program was not found; OnAdjust then returns an empty name and gives
    // a notice.
    dialog.find_program = [](const std::string&) { return std::string(); };
    EXPECT_EQ(dialog.OnAdjust(true), "");
    EXPECT_EQ(notices, (std::vector<std::string>{"kpc_no_sound_settings"}));
    dialog.find_program = [](const std::string& p) {
        return p == "pavucontrol" ? "/usr/bin/pavucontrol" : std::string();
    };
    // The result is the bare program name, while the program is started by the full path that
    // find_program returned. True opens tab 4 and false tab 3.
    EXPECT_EQ(dialog.OnAdjust(true), "pavucontrol");
    EXPECT_EQ(dialog.OnAdjust(false), "pavucontrol");
    EXPECT_EQ(started,
              (std::vector<std::string>{"/usr/bin/pavucontrol --tab=4", "/usr/bin/pavucontrol --tab=3"}));
    // OK without a choice keeps the unplugged device's index; Enter does not close.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(&dialog, &enter);
    // A dialog starts with result 0, and accepting it on Enter would have made that 1.
    EXPECT_EQ(dialog.result(), 0);
    dialog.accept();
    EXPECT_EQ(dialog.record_index, 5);
    EXPECT_EQ(dialog.play_index, 0);
}

}  // namespace
