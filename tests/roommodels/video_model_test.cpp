// The video wall without windows: which cell a member gets and where it stands, which frames
// reach a cell and which are refused, the snapshot's file, and the own camera's stream leaving
// through the room's sender and arriving, decoded, in a watcher's cell.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "proto/codec.h"
#include "proto/linkmessages.h"
#include "roomclient/capture/patternsource.h"
#include "roomclient/panels/video/ownvideomodel.h"
#include "roomclient/panels/video/videomodel.h"
#include "roomclient/room/roomrouter.h"
#include "roomclient/room/roomsender.h"
#include "roomclient/room/roomsession.h"
#include "support/fakeroom.h"

namespace {

constexpr uint32_t kRoom = 77;
constexpr uint32_t kXvid = 0x44495658;

// The session is declared before the wall because the wall is built from it. The own ids are set
// in the constructor's body, after the wall exists, so the wall has to look up the room when it
// needs it: AttachUserVideo is given no room, yet its cell is found under kRoom.
class VideoWallTest : public ::testing::Test {
protected:
    VideoWallTest() { session.SetOwnIds(1, kRoom); }

    RoomSession session;
    VideoWallModel wall{session};
};

TEST_F(VideoWallTest, CellsBindInOrderAndFreedCellsGoBehindTheFreeOnes) {
    EXPECT_EQ(wall.BindVideoCell(10, kRoom), 0);
    EXPECT_EQ(wall.BindVideoCell(11, kRoom), 1);
    EXPECT_EQ(wall.BindVideoCell(12, kRoom), 2);
    EXPECT_EQ(wall.BindVideoCell(10, kRoom), 0) << "watching twice gives the same cell";
    EXPECT_EQ(wall.BindVideoCell(10, kRoom + 1), 3) << "the room is part of the key";
    // Freed before cell 0, so that the end of the order shows two releases in turn. The order is
    // then 1, 2, 4 and so on to 24, then 3, then 0.
    ASSERT_TRUE(wall.ReleaseVideoCell(10, kRoom + 1));

    ASSERT_TRUE(wall.ReleaseVideoCell(10, kRoom));
    EXPECT_FALSE(wall.ReleaseVideoCell(10, kRoom)) << "released once only";
    std::vector<int> order = wall.Arrangement();
    ASSERT_EQ(order.size(), size_t(kVideoWallCells));
    EXPECT_EQ(order[0], 1);
    EXPECT_EQ(order[1], 2);
    EXPECT_EQ(order[2], 4) << "the first free cell that was never bound";
    EXPECT_EQ(order[kVideoWallCells - 2], 3);
    EXPECT_EQ(order[kVideoWallCells - 1], 0) << "the last freed cell stands last";
    EXPECT_FALSE(wall.State(0).bound);
    EXPECT_EQ(wall.State(1).user_id, 11u);

    // All 25 bound: the 26th member gets none.
    for (uint32_t u = 100; u < 123; ++u) EXPECT_GE(wall.BindVideoCell(u, kRoom), 0) << u;
    // Members 11 and 12 still hold their cells and 100 to 122 took the other 23, which makes 25.
    EXPECT_EQ(wall.BindVideoCell(999, kRoom), -1);
    wall.ReleaseAllVideoCells();
    EXPECT_EQ(wall.CellOf(11, kRoom), -1);
    EXPECT_GE(wall.BindVideoCell(999, kRoom), 0);
}

TEST_F(VideoWallTest, AttachFollowsTheRoomWindowsCommand) {
    proto::MemberInfo info{};
    info.user_id = 5;
    std::strcpy(info.name, "Ann");
    info.video_fourcc = kXvid;
    info.video_width = 320;
    info.video_height = 240;
    info.video_bits = 24;
    // Command 0 binds a cell and takes the caption and the decoder's format from the member's
    // info, so it fails without one. Command 1 releases the cell and needs no info. Command 2 is
    // refused even with a good info.
    EXPECT_FALSE(wall.AttachUserVideo(0, 5, nullptr));
    EXPECT_FALSE(wall.AttachUserVideo(2, 5, &info));
    ASSERT_TRUE(wall.AttachUserVideo(0, 5, &info));
    const int cell = wall.CellOf(5, kRoom);
    ASSERT_GE(cell, 0);
    EXPECT_EQ(wall.State(cell).caption, "Ann");
    EXPECT_TRUE(wall.State(cell).decoder);
    EXPECT_TRUE(wall.AttachUserVideo(1, 5, nullptr));
    EXPECT_EQ(wall.CellOf(5, kRoom), -1);
}

// With 0 columns the cells keep a fixed 182x163 and stand in one column, so cell 2 starts at 2 *
// 163 = 326. Otherwise both sides are divided by the column count, cutting the rest: 401 / 2 = 200
// and 301 / 2 = 150. Cell 7 of 3 columns is column 7 % 3 = 1, row 7 / 3 = 2, so it stands at 100,
// 200.
TEST(VideoWallPlaces, GridAndColumn) {
    struct Case {
        int n;
        int32_t columns, width, height;
        CellPlace want;
    } cases[] = {
        {0, 0, 500, 500, {0, 0, 182, 163}},
        {2, 0, 500, 500, {0, 326, 182, 163}},
        {0, 2, 401, 301, {0, 0, 200, 150}},
        {3, 2, 401, 301, {200, 150, 200, 150}},
        {7, 3, 300, 300, {100, 200, 100, 100}},
        {24, 5, 500, 250, {400, 200, 100, 50}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CellRect(c.n, c.columns, c.width, c.height), c.want)
            << "cell " << c.n << " of " << c.columns;
}

// The rows fix both limits: 19 along the axis is too short and 20 is enough, while 39 across a
// sideways drag still passes and 40 does not. Sideways is tried first, so -20, -20 is left and not
// up; 25, 40 strays too far for right but counts as down; 45, -45 strays too far for either.
TEST(VideoWallPlaces, Gestures) {
    struct Case {
        int32_t dx, dy;
        CellGesture want;
    } cases[] = {
        {-25, 10, CellGesture::kLeft},  {-19, 0, CellGesture::kNone},
        {25, -39, CellGesture::kRight}, {25, 40, CellGesture::kDown}, {45, -45, CellGesture::kNone},
        {5, -20, CellGesture::kUp},     {-39, 45, CellGesture::kDown},
        {0, 0, CellGesture::kNone},     {-20, -20, CellGesture::kLeft},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClassifyGesture(c.dx, c.dy), c.want) << c.dx << "," << c.dy;
}

// ---- frames

// The own camera's coded frames, as they leave through the room's sender.
std::vector<std::vector<uint8_t>> CameraFrames(size_t count) {
    FakeRoom room;
    RoomSender sender(room);
    CaptureSettings settings;
    settings.source = CameraSource::kPattern;
    OwnVideoModel own(sender, settings);
    // The last argument turns sending on at once, so frames flow without the SetSending call that
    // a watcher would otherwise bring.
    EXPECT_TRUE(own.StartOwnVideo(0, true, true));
    std::vector<std::vector<uint8_t>> frames;
    // Frames come in their own time, so the loop polls, with a limit that keeps a silent camera
    // from hanging the run. On a timeout the list is short, which the callers check before they
    // index it.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (frames.size() < count && std::chrono::steady_clock::now() < give_up) {
        // TakeSent empties the room's list, so each message is seen once. The stream announcement
        // comes the same way and is skipped by its type.
        for (FakeRoom::Sent& s : room.TakeSent())
            if (s.type == proto::to_relay::VideoFrame::kType) frames.push_back(std::move(s.body));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    own.StartOwnVideo(0, false, false);
    // One poll can bring more frames than asked for. The min only cuts; a plain resize to count
    // would pad a short list with empty bodies and hide a timeout.
    frames.resize(std::min(frames.size(), count));
    return frames;
}

// A frame as the relay delivers it: the sender's ids written in.
proto::VideoFrame Delivered(const std::vector<uint8_t>& body, uint32_t sender, uint32_t room) {
    // The frame's data is a span and owns no bytes, so callers keep the coded bodies in a local
    // vector for as long as they use the frames.
    proto::VideoFrame frame;
    EXPECT_TRUE(proto::Decode(body, frame));
    frame.sender = sender;
    frame.room_id = room;
    return frame;
}

TEST_F(VideoWallTest, FramesReachTheirCellOnlyWhileBound) {
    const auto frames = CameraFrames(6);
    ASSERT_EQ(frames.size(), 6u);
    // Notices are raised by whichever thread shows the frame, here the link thread as well as this
    // one, so the list needs a lock.
    std::mutex lock;
    std::vector<std::pair<VideoWallModel::Notice, int>> notices;
    wall.SetNotify([&](VideoWallModel::Notice n, int cell) {
        std::lock_guard<std::mutex> g(lock);
        notices.push_back({n, cell});
    });

    const int cell = wall.BindVideoCell(9, kRoom);
    ASSERT_TRUE(wall.ConfigureCellDecoder(cell, 9, kXvid, 320, 240, 24));
    // Another member's frame, and the member's frame with another room: no cell.
    wall.ShowVideoFrame(Delivered(frames[0], 8, kRoom));
    wall.ShowVideoFrame(Delivered(frames[0], 9, kRoom + 1));
    Picture picture;
    EXPECT_FALSE(wall.TakePicture(cell, picture));

    // Decoded on another thread, as the link does.
    std::thread link([&] {
        // The frames go in from the first one on: the camera's first frame is the key frame, and
        // later ones may build on it.
        for (size_t i = 0; i < 3; ++i) wall.ShowVideoFrame(Delivered(frames[i], 9, kRoom));
    });
    // After the join all three frames are decoded. The cell holds just the newest picture, so
    // three frames still give one successful fetch.
    link.join();
    ASSERT_TRUE(wall.TakePicture(cell, picture));
    EXPECT_EQ(picture.width, 320);
    EXPECT_EQ(picture.height, 240);
    EXPECT_FALSE(wall.TakePicture(cell, picture)) << "one fetch per new picture";

    ASSERT_TRUE(wall.ReleaseVideoCell(9, kRoom));
    wall.ShowVideoFrame(Delivered(frames[3], 9, kRoom));
    EXPECT_FALSE(wall.TakePicture(cell, picture)) << "a frame after the release is dropped";

    std::lock_guard<std::mutex> g(lock);
    // Three pictures for the three frames shown while bound: the two with a wrong sender or room
    // and the one after the release raise no notice. Pictures are counted for all cells, so one
    // drawn in a wrong cell would show up here too.
    int pictures = 0, released = 0;
    for (const auto& [n, c] : notices) {
        pictures += n == VideoWallModel::Notice::kPicture;
        released += n == VideoWallModel::Notice::kReleased && c == cell;
    }
    EXPECT_EQ(pictures, 3);
    EXPECT_EQ(released, 1);
}

TEST_F(VideoWallTest, HostileFramesDrawNothing) {
    const auto frames = CameraFrames(1);
    ASSERT_EQ(frames.size(), 1u);
    const proto::VideoFrame good = Delivered(frames[0], 9, kRoom);
    const std::vector<uint8_t> garbage(4000, 0xA5);

    // Each row breaks one thing: no size, a size far too large, a bit depth other than 24, no
    // codec.
    struct Stream {
        uint32_t fourcc;
        int32_t width, height, bits;
    } refused[] = {{kXvid, 0, 0, 24}, {kXvid, 65535, 65535, 24}, {kXvid, 320, 240, 32},
                   {0, 320, 240, 24}};
    // A refused format leaves the cell bound but without a decoder, so the good frame finds its
    // cell and still draws nothing. Each round releases its cell to the back of the order and the
    // next one gets a fresh cell, so no state is carried over.
    for (const Stream& s : refused) {
        const int cell = wall.BindVideoCell(9, kRoom);
        EXPECT_FALSE(wall.ConfigureCellDecoder(cell, 9, s.fourcc, s.width, s.height, s.bits));
        wall.ShowVideoFrame(good);
        Picture picture;
        EXPECT_FALSE(wall.TakePicture(cell, picture)) << s.width << "x" << s.height;
        EXPECT_FALSE(wall.RequestSnapshot(cell)) << "no decoder: no snapshot is asked";
        wall.ReleaseVideoCell(9, kRoom);
    }

    const int cell = wall.BindVideoCell(9, kRoom);
    ASSERT_TRUE(wall.ConfigureCellDecoder(cell, 9, kXvid, 320, 240, 24));
    proto::VideoFrame bad = good;
    // The frame's other fields stay those of the good frame, so the data alone is at fault: none,
    // 4000 bytes of noise, or only the first 3 bytes of a real frame.
    for (std::span<const uint8_t> data :
         {std::span<const uint8_t>(), std::span<const uint8_t>(garbage),
          std::span<const uint8_t>(good.data.data(), 3)}) {
        bad.data = data;
        wall.ShowVideoFrame(bad);
        Picture picture;
        EXPECT_FALSE(wall.TakePicture(cell, picture)) << data.size() << " bytes";
    }
    // Broken data must not cost the cell its decoder: the same cell, not configured again, still
    // draws the good frame.
    wall.ShowVideoFrame(good);
    Picture picture;
    EXPECT_TRUE(wall.TakePicture(cell, picture)) << "the cell still decodes";
}

TEST_F(VideoWallTest, SnapshotIsTakenFromTheNextPicture) {
    const auto frames = CameraFrames(2);
    ASSERT_EQ(frames.size(), 2u);
    const int cell = wall.BindVideoCell(9, kRoom);
    wall.SetVideoCaption(cell, "Bo/b");
    ASSERT_TRUE(wall.ConfigureCellDecoder(cell, 9, kXvid, 320, 240, 24));
    Picture shot;
    std::string caption;
    // A request only marks the cell; the next decoded picture fills the snapshot, so nothing can
    // be taken yet. The caption comes back as it was set, slash included, since names are cleaned
    // only when the file name is made.
    ASSERT_TRUE(wall.RequestSnapshot(cell));
    EXPECT_FALSE(wall.TakeSnapshot(cell, shot, caption));
    wall.ShowVideoFrame(Delivered(frames[0], 9, kRoom));
    ASSERT_TRUE(wall.TakeSnapshot(cell, shot, caption));
    EXPECT_EQ(caption, "Bo/b");
    EXPECT_EQ(shot.width, 320);
    wall.ShowVideoFrame(Delivered(frames[1], 9, kRoom));
    EXPECT_FALSE(wall.TakeSnapshot(cell, shot, caption)) << "one snapshot per request";
}

// ---- snapshot files

class SnapshotFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name keep runs in parallel out of each other's folder. A
        // folder left by an earlier process with the same id is removed first, as old files would
        // upset the counts.
        dir = std::filesystem::temp_directory_path() /
              ("kato_snap_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        picture.width = 320;
        picture.height = 240;
        // 320 pixels of 3 bytes. Each byte then holds its row number, 0 to 239, which fits a byte
        // and lets a reader of the file tell which row it is looking at.
        picture.stride = 960;
        picture.bgr.resize(960 * 240);
        for (size_t i = 0; i < picture.bgr.size(); ++i) picture.bgr[i] = uint8_t(i / 960);
        // Years count from 1900 and months from 0, so 126 and 11 give the 202612 at the start of
        // the file names.
        local.tm_year = 126;
        local.tm_mon = 11;
        local.tm_mday = 17;
        local.tm_hour = 9;
        local.tm_min = 5;
        local.tm_sec = 3;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // The walk is recursive and lists folders too, so a name that had made a subfolder would show.
    // A missing folder counts as empty, where the iterator would throw.
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        if (std::filesystem::exists(dir))
            for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
                names.push_back(e.path().lexically_relative(dir).string());
        return names;
    }

    std::filesystem::path dir;
    Picture picture;
    std::tm local{};
};

// Every separator, control or reserved character becomes one underscore, and so does each dot of a
// pair: "../../" turns into six underscores, while "..." keeps its third dot. An empty name leaves
// two underscores side by side before the 42. Chinese names pass unchanged.
TEST_F(SnapshotFileTest, HostileNamesStayInsideTheFolder) {
    struct Case {
        const char* name;
        const char* cleaned;
    } cases[] = {
        {"Ann", "Ann"},
        {"../../etc/passwd", "______etc_passwd"},
        {"a\\b:c*d?e\"f<g>h|i", "a_b_c_d_e_f_g_h_i"},
        {"..", "__"},
        {"...", "__."},
        {"", ""},
        {"tab\there", "tab_here"},
        {"王小明", "王小明"},
    };
    for (const Case& c : cases) {
        const std::string file = std::string("20261217_090503_") + c.cleaned + "_42.bmp";
        EXPECT_EQ(SnapshotFileName(local, c.name, 42), file) << c.name;
        const std::string path = SaveSnapshot(dir.string(), local, 42, c.name, picture);
        ASSERT_EQ(path, (dir / file).string()) << c.name;
        // 54 bytes of headers and 960 * 240 = 230400 bytes of pixels.
        EXPECT_EQ(std::filesystem::file_size(path), 230454u);
    }
    EXPECT_EQ(Files().size(), std::size(cases));
    for (const std::string& f : Files()) EXPECT_EQ(f.find('/'), std::string::npos) << f;
}

TEST_F(SnapshotFileTest, BmpHoldsTheRowsBottomUp) {
    const std::string path = SaveSnapshot(dir.string(), local, 1, "x", picture);
    ASSERT_FALSE(path.empty());
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_EQ(bytes.size(), 230454u);
    // Reads a little-endian number byte by byte, whatever the host's byte order or the offset's
    // alignment.
    auto u32 = [&](size_t at) {
        return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
               uint32_t(bytes[at + 3]) << 24;
    };
    EXPECT_EQ(bytes[0], 'B');
    EXPECT_EQ(bytes[1], 'M');
    EXPECT_EQ(u32(2), 230454u);
    EXPECT_EQ(u32(10), 54u);
    EXPECT_EQ(u32(14), 40u);
    EXPECT_EQ(u32(18), 320u);
    EXPECT_EQ(u32(22), 240u);
    EXPECT_EQ(bytes[28], 24);
    EXPECT_EQ(u32(34), 230400u);
    // The pixels start at byte 54 with row 239 and the last byte belongs to row 0. A row of 960
    // bytes is a multiple of 4, so no padding lies between the rows.
    EXPECT_EQ(bytes[54], 239) << "the file's first row is the picture's last";
    EXPECT_EQ(bytes[54 + 230400 - 1], 0);
}

TEST_F(SnapshotFileTest, FailedWritesLeaveNoFileAndNoPath) {
    // The same name twice within one tick: the first file is kept, the second is not written.
    ASSERT_FALSE(SaveSnapshot(dir.string(), local, 7, "a", picture).empty());
    EXPECT_EQ(SaveSnapshot(dir.string(), local, 7, "a", picture), "");
    EXPECT_EQ(Files().size(), 1u);

    // A short write: the file may grow to 1000 bytes only.
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default this signal ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error that SaveSnapshot can handle.
    auto* previous = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered, so the process may raise it again afterwards.
    small.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The limit holds for the whole process, so the result is kept and both settings are restored
    // before anything is checked, as a failure message written to a file would hit the limit too.
    const std::string path = SaveSnapshot(dir.string(), local, 8, "b", picture);
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, previous);
    EXPECT_EQ(path, "");
    EXPECT_EQ(Files().size(), 1u) << "the short file is removed";

    // No folder to write in (a file stands in its place).
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "file") << "x";
    EXPECT_EQ(SaveSnapshot((dir / "file").string(), local, 9, "c", picture), "");
    // The folder is usable here, so the empty result comes from the picture having no pixels.
    Picture empty;
    EXPECT_EQ(SaveSnapshot(dir.string(), local, 10, "d", empty), "");
}

// Arguments are put in once and not scanned again, so the %s and %n inside a member's name stay as
// they are. A placeholder without an argument becomes nothing, which leaves the blank at the end
// of "100% a ". A lone percent sign at the end is kept.
TEST(VideoWallTexts, FillTextTakesArgumentsAsText) {
    EXPECT_EQ(FillText("Saved a snapshot of %s: %s", {"%s%n", "/d/x.bmp"}),
              "Saved a snapshot of %s%n: /d/x.bmp");
    EXPECT_EQ(FillText("100%% %s %s", {"a"}), "100% a ");
    EXPECT_EQ(FillText("trailing %", {}), "trailing %");
}

// ---- the own camera

TEST(OwnVideo, AnnouncesSendsWhileWatchedAndWithdraws) {
    FakeRoom room;
    RoomSender sender(room);
    CaptureSettings settings;
    settings.source = CameraSource::kPattern;
    OwnVideoModel own(sender, settings);
    // With the last argument false the stream is announced but no frame goes out until SetSending.
    ASSERT_TRUE(own.StartOwnVideo(0, true, false));
    EXPECT_TRUE(own.StartOwnVideo(0, true, false)) << "a second start does nothing";

    auto sent = room.TakeSent();
    ASSERT_EQ(sent.size(), 1u) << "one announcement, no frames while nobody watches";
    ASSERT_EQ(sent[0].type, proto::to_relay::VideoStreamInfo::kType);
    proto::VideoStreamInfo info;
    ASSERT_TRUE(proto::Decode(sent[0].body, info));
    EXPECT_EQ(info.fourcc, kXvid);
    EXPECT_EQ(info.width, 320);
    EXPECT_EQ(info.height, 240);
    EXPECT_EQ(info.bits, 24);

    own.SetSending(true);  // a member watches
    std::vector<proto::VideoFrame> frames;
    std::vector<std::vector<uint8_t>> bodies;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (bodies.size() < 3 && std::chrono::steady_clock::now() < give_up) {
        for (auto& s : room.TakeSent())
            if (s.type == proto::to_relay::VideoFrame::kType) bodies.push_back(std::move(s.body));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(bodies.size(), 3u);
    proto::VideoFrame first;
    ASSERT_TRUE(proto::Decode(bodies[0], first));
    // A watcher can't decode frames that build on earlier ones it never got, so sending has to
    // begin with a frame that stands alone.
    EXPECT_EQ(first.flags & proto::kVideoKeyFrame, proto::kVideoKeyFrame)
        << "the first frame a watcher gets is a key frame";
    // The uncoded picture: 320 * 240 * 3 bytes.
    EXPECT_EQ(first.raw_size, 230400u);

    own.SetSending(false);
    ASSERT_TRUE(own.StartOwnVideo(0, false, false));
    sent = room.TakeSent();
    // Frames sent after the last poll may still be in the list, so only the last message is
    // checked. It has to be the withdrawal, an announcement with zeros for codec and size, and no
    // frame may follow it.
    ASSERT_FALSE(sent.empty());
    ASSERT_EQ(sent.back().type, proto::to_relay::VideoStreamInfo::kType);
    ASSERT_TRUE(proto::Decode(sent.back().body, info));
    EXPECT_EQ(info.fourcc, 0u);
    EXPECT_EQ(info.width, 0);
}

}  // namespace
