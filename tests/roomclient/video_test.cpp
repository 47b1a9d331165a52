// The video wall's widgets over the shipped skin: where the cells stand, pictures decoded on
// another thread reaching their cell (unscaled at the stream's size), the cell's buttons and
// gestures, the zoom window's sizes, and snapshots with their line in the chat.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPointer>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "proto/codec.h"
#include "proto/linkmessages.h"
#include "roomclient/panels/video/ownvideomodel.h"
#include "roomclient/panels/video/videomodel.h"
#include "roomclient/panels/video/videopanel.h"
#include "roomclient/panels/video/zoomvideo.h"
#include "roomclient/room/callback.h"
#include "roomclient/room/roomparts.h"
#include "roomclient/room/roomsender.h"
#include "roomclient/room/roomsession.h"
#include "roomclient/roommessages.h"
#include "roomclient/roomsettings.h"
#include "roomclient/skin/imagecache.h"
#include "roomclient/support/post_recorder.h"
#include "roommodels/support/fakeroom.h"
#include "support/qt/qt_app.h"

namespace {

const std::string kUi = std::string(KATO_PROG_DIR) + "/ui";
constexpr uint32_t kRoom = 3;
constexpr uint32_t kXvid = 0x44495658;

// Coded frames of the test pattern, as the own camera sends them.
std::vector<std::vector<uint8_t>> CameraFrames(size_t count) {
    // Runs the sending side with the pattern source and takes the encoded frames from what the
    // fake room was asked to send, so the tests decode real coded pictures without a camera.
    FakeRoom room;
    RoomSender sender(room);
    CaptureSettings settings;
    settings.source = CameraSource::kPattern;
    OwnVideoModel own(sender, settings);
    EXPECT_TRUE(own.StartOwnVideo(0, true, true));
    std::vector<std::vector<uint8_t>> frames;
    // Frames turn up in their own time, so the loop polls. After 30 seconds it returns what it
    // has, and SetUp then fails on the short list.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (frames.size() < count && std::chrono::steady_clock::now() < give_up) {
        for (FakeRoom::Sent& s : room.TakeSent())
            if (s.type == proto::to_relay::VideoFrame::kType) frames.push_back(std::move(s.body));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Turns the video off before own, sender and room go out of scope.
    own.StartOwnVideo(0, false, false);
    return frames;
}

// Stands a wall over a real session and model, with a recording parent window and a fake room to
// catch what it asks for. Watch binds a member to a cell, Deliver feeds that member frames from a
// second thread, and Settle lets the widgets catch up.
class VideoWall : public ::testing::Test {
protected:
    // Captured once for the whole suite, because waiting for encoded frames takes real time.
    static void SetUpTestSuite() { frames_ = new auto(CameraFrames(4)); }
    static void TearDownTestSuite() {
        delete frames_;
        frames_ = nullptr;
    }

    void SetUp() override {
        TestApp();
        ASSERT_GE(frames_->size(), 4u);
        ASSERT_GT(cache_.Load(kUi), 0);
        session_.SetOwnIds(1, kRoom);
        context_.skin_folder = kUi;
        context_.pictures = &cache_;
        context_.colours = &colours_;
        context_.text = [](const char* key) {
            // Just the snapshot line gets a real format, with places for name and path. Other keys
            // come back as themselves, which is why captions are compared with "kpc_msg_58".
            return std::string(key) == "kpc_fmt_capture_2" ? std::string("saved %s at %s")
                                                           : std::string(key);
        };
        context_.language = [] { return 0; };
        folder_ = std::filesystem::temp_directory_path() /
                  ("kato_wall_" + std::to_string(::getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier run with the same process id may have left behind.
        std::filesystem::remove_all(folder_);
        window_ = std::make_unique<PostRecorder>();
        // The window is the wall's parent and deletes it, so wall_ is a plain pointer.
        wall_ = new CVideo(window_.get(), model_, context_, room_);
        wall_->SetSnapshotFolder(folder_.string());
        wall_->resize(400, 300);
        window_->show();
    }
    void TearDown() override {
        // Takes the wall down first, while the model, cache and room it refers to still exist.
        window_.reset();
        std::filesystem::remove_all(folder_);
    }

    // Everything posted so far, handled.
    void Settle() {
        // No event loop runs in these tests, so work posted to the widgets, also from the link's
        // thread, waits until this call.
        for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents();
    }
    // Binds the member with a 320 by 240 stream and returns the cell the model chose. The name is
    // built from the id, so user 21 shows as "m21".
    int Watch(uint32_t user) {
        proto::MemberInfo info{};
        info.user_id = user;
        std::snprintf(info.name, sizeof info.name, "m%u", user);
        info.video_fourcc = kXvid;
        info.video_width = 320;
        info.video_height = 240;
        info.video_bits = 24;
        EXPECT_TRUE(wall_->AttachUserVideo(0, user, &info));
        return model_.CellOf(user, kRoom);
    }
    // Frames of the member, from the link's thread.
    void Deliver(uint32_t user, size_t first, size_t count) {
        // The frames go in on another thread, and the join makes sure all of them are in the model
        // before Settle runs the widgets' side.
        std::thread link([&] {
            for (size_t i = first; i < first + count; ++i) {
                proto::VideoFrame frame;
                ASSERT_TRUE(proto::Decode((*frames_)[i], frame));
                // The captured frames carry the camera's own ids; the model needs the member's id
                // and room to find the cell.
                frame.sender = user;
                frame.room_id = kRoom;
                model_.ShowVideoFrame(frame);
            }
        });
        link.join();
        Settle();
    }
    QRect Place(int cell) const { return wall_->Cell(cell)->geometry(); }

    static std::vector<std::vector<uint8_t>>* frames_;
    ImageCache cache_;
    ColourSettings colours_;
    RoomContext context_;
    RoomSession session_;
    // Built from session_, so it must stay declared below it.
    VideoWallModel model_{session_};
    FakeRoom room_;
    std::filesystem::path folder_;
    std::unique_ptr<PostRecorder> window_;
    CVideo* wall_ = nullptr;
};
std::vector<std::vector<uint8_t>>* VideoWall::frames_ = nullptr;

TEST_F(VideoWall, BoundCellsTakeTheFirstPlaces) {
    ASSERT_EQ(model_.cell_count(), 25);
    EXPECT_EQ(wall_->Cell(0)->objectName(), "CVideoItem");
    EXPECT_EQ(Place(0), QRect(0, 0, 182, 163));
    // Before SetColumns the cells stand in one column at a fixed size: cell 3 starts at 3 * 163 =
    // 489.
    EXPECT_EQ(Place(3), QRect(0, 489, 182, 163));
    EXPECT_EQ(wall_->Cell(0)->Caption(), "kpc_msg_58");

    wall_->SetColumns(2);
    const int a = Watch(20), b = Watch(21), c = Watch(22);
    Settle();
    // Two columns share the width of 400, so each cell is 200 wide and the third bound one starts
    // the second row.
    EXPECT_EQ(Place(a), QRect(0, 0, 200, 150));
    EXPECT_EQ(Place(b), QRect(200, 0, 200, 150));
    EXPECT_EQ(Place(c), QRect(0, 150, 200, 150));
    EXPECT_EQ(wall_->Cell(b)->Caption(), "m21");

    // The first member leaves (from the link's thread): the others move up on the wall's turn.
    std::thread([&] { model_.ReleaseVideoCell(20, kRoom); }).join();
    Settle();
    EXPECT_EQ(Place(b), QRect(0, 0, 200, 150));
    EXPECT_EQ(Place(c), QRect(200, 0, 200, 150));
    EXPECT_EQ(wall_->Cell(a)->Caption(), "kpc_msg_58");
    // Place 24 is the last of the 25. The freed cell keeps its index and changes only its place.
    const CellPlace last = CellRect(24, 2, 400, 300);
    EXPECT_EQ(Place(a), QRect(last.x, last.y, last.width, last.height))
        << "the freed cell goes behind every free one";
}

TEST_F(VideoWall, PicturesReachTheirCellUnscaledAtTheStreamSize) {
    // The picture area starts below the cell's tool strip. Adding that height to 240 leaves
    // exactly the stream's 320 by 240 for the picture.
    const int tool = wall_->Cell(0)->VideoArea().y();
    wall_->resize(320, 240 + tool);
    wall_->SetColumns(1);
    const int cell = Watch(7);
    Settle();
    ASSERT_EQ(Place(cell), QRect(0, 0, 320, 240 + tool));
    Deliver(7, 0, 2);
    CVideoItem* item = wall_->Cell(cell);
    EXPECT_EQ(item->picture().width, 320);
    // grab() makes the item paint, so unscaled() is read after it, here and again after the
    // resize.
    const QImage shot = item->grab().toImage();
    EXPECT_TRUE(item->unscaled());
    // The pattern's bars, not the background, fill the video area.
    const QImage empty = wall_->Cell(model_.Arrangement()[1])->grab().toImage();
    EXPECT_NE(shot.pixel(160, tool + 120), empty.pixel(5, tool + 5));

    wall_->resize(300, 200);
    Settle();
    item->grab();
    EXPECT_FALSE(item->unscaled()) << "any other size is stretched";

    // Another member's frames draw nothing here.
    Picture before = item->picture();
    // User 8 was not given a cell, so the frame has nowhere to go and the picture of member 7 must
    // stay as it was.
    Deliver(8, 2, 1);
    EXPECT_EQ(item->picture().bgr, before.bgr);
}

TEST_F(VideoWall, ButtonsAndGestures) {
    const int cell = Watch(30);
    Settle();
    CVideoItem* item = wall_->Cell(cell);
    // Empties the recorder, so the next Take holds only what the close button posts.
    window_->Take();
    item->OnCommand(CVideoItem::kCloseId);
    // The first parameter carries the member's user id, not the cell's index.
    EXPECT_EQ(window_->Take(), (std::vector<PostedMessage>{{WM_USER_COMMAND, 30, 0}}))
        << "the room window stops watching the member";
    wall_->Cell(model_.Arrangement()[1])->OnCommand(CVideoItem::kCloseId);
    EXPECT_TRUE(window_->Take().empty()) << "a free cell asks nothing";

    wall_->OnCellGesture(CellGesture::kLeft);
    ASSERT_EQ(room_.Count(cmd::kViewPage), 1);
    // A left swipe while the wall is a single column asks the room for view page 1.
    EXPECT_EQ(room_.calls.back().value, 1);
    wall_->OnCellGesture(CellGesture::kRight);
    // With two columns even a left swipe asks for nothing, so the count below stays at 1.
    wall_->SetColumns(2);
    wall_->OnCellGesture(CellGesture::kLeft);
    EXPECT_EQ(room_.Count(cmd::kViewPage), 1) << "only a left swipe in the column";
}

TEST_F(VideoWall, ZoomWindowSteps) {
    CVideoItem* free_cell = wall_->Cell(0);
    free_cell->ToggleZoom();
    EXPECT_EQ(free_cell->zoom(), nullptr) << "no decoder, no zoom";

    const int cell = Watch(40);
    CVideoItem* item = wall_->Cell(cell);
    item->ToggleZoom();
    CZoomVideo* zoom = item->zoom();
    ASSERT_NE(zoom, nullptr);
    // The window opens at level 0, the stream's own size plus the tool strip.
    EXPECT_EQ(zoom->size(), QSize(320, 240 + zoom->tool_height()));
    // Already at the lowest level, so zooming out changes nothing.
    zoom->OnZoomOut();
    EXPECT_EQ(zoom->level(), 0);
    // One step more than there are levels to climb: the fifth stays at 4.
    for (int i = 0; i < 5; ++i) zoom->OnZoomIn();
    EXPECT_EQ(zoom->level(), 4);
    // Escape goes back one level, from 4 to 3, and leaves the window open.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(zoom, &escape);
    EXPECT_EQ(zoom->level(), 3);
    EXPECT_EQ(zoom->size(), QSize(800, 600 + zoom->tool_height()));

    // Pictures go to the zoom window while it is open.
    Deliver(40, 0, 1);
    EXPECT_FALSE(zoom->shown().isNull());

    // The member's cell is freed: its zoom window closes.
    QPointer<CZoomVideo> watch(zoom);
    std::thread([&] { model_.ReleaseVideoCell(40, kRoom); }).join();
    Settle();
    EXPECT_EQ(item->zoom(), nullptr);
    // Qt holds deferred deletes back from the general call in Settle when no event loop is
    // running, so they are asked for by type.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watch.isNull());
}

TEST_F(VideoWall, SnapshotIsWrittenAndReported) {
    const int cell = Watch(50);
    CVideoItem* item = wall_->Cell(cell);
    // The button only asks for a snapshot; the file is written when the next frame arrives, so the
    // command comes before Deliver.
    item->OnCommand(CVideoItem::kSnapshotId);
    Deliver(50, 0, 1);
    ASSERT_EQ(room_.Count(cmd::kSystemLine), 1);
    const std::string line = room_.calls.back().text;
    // Searching from position 0 only and finding a match there means the line starts with this
    // text.
    ASSERT_EQ(line.rfind("saved m50 at " + folder_.string() + "/", 0), 0u) << line;
    const std::string path = line.substr(std::string("saved m50 at ").size());
    // 320 * 240 pixels of 3 bytes make 230400, and 54 more bytes are the headers of a 24-bit BMP.
    // Rows of 960 bytes need no padding.
    EXPECT_EQ(std::filesystem::file_size(path), 230454u);

    // A folder that cannot be written: no file, no line.
    std::ofstream(folder_ / "blocked") << "x";
    // The path names a regular file, so no snapshot can be written below it.
    wall_->SetSnapshotFolder((folder_ / "blocked").string());
    item->OnCommand(CVideoItem::kSnapshotId);
    Deliver(50, 1, 1);
    // Still the one line from the first snapshot.
    EXPECT_EQ(room_.Count(cmd::kSystemLine), 1);
}

}  // namespace
