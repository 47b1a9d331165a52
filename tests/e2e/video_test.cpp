// A member's test-pattern camera reaching the video wall of the room window in this process:
// the camera's coded frames leave through one relay service, cross the testbed room server's
// room to the window's own relay service and are decoded in the window's cell for that member.
// The sending member is played on its relay's local link with the room client's own camera
// half; the steps the room flows take at both ends (binding the cell and asking to watch,
// switching sending on at the first watcher) are taken by the test.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "common/packetbuf.h"
#include "proto/codec.h"
#include "proto/linkmessages.h"
#include "roomclient/capture/patternsource.h"
#include "roomclient/panels/video/ownvideomodel.h"
#include "roomclient/panels/video/videopanel.h"
#include "roomclient/room/callback.h"
#include "roomclient/room/roomsender.h"
#include "support/links/linkdriver.h"
#include "support/roomrig.h"

namespace {

constexpr uint32_t kXvid = 0x44495658;

// The panel interface of a member played on a relay's local link: sends go to the link.
class DriverLink : public call_back {
public:
    explicit DriverLink(LinkDriver& link) : link_(link) {}
    int32_t Command(int32_t, void*, int32_t) override { return 0; }
    bool SendPacket(PacketBuffer* buffer, uint16_t type) override {
        if (!buffer) return false;
        const bool sent =
            link_.Send(type, std::vector<uint8_t>(buffer->body(), buffer->body() + buffer->length));
        pool_.Put(buffer);
        return sent;
    }
    PacketBuffer* GetSendBuffer(uint32_t size, uint8_t** body) override {
        return pool_.TakeForBody(size, body);
    }
    PacketBuffer* GetSendBuffer(uint32_t size) override { return pool_.TakeForBody(size, nullptr); }

private:
    LinkDriver& link_;
    PacketPool pool_;
};

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    if (sum == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}

TEST(VideoEndToEnd, TestPatternReachesTheWatchersCell) {
    RoomRig rig;
    ASSERT_TRUE(rig.StartServer());
    RigWindow& window = rig.OpenWindow(1);
    ASSERT_TRUE(rig.WaitWindowEvent("login ok"));

    // The camera's member: its own relay service, its link played here.
    uint16_t relay_port = 0;
    auto dir = MakeMemberDir(rig.Server().tcp_port(), &relay_port);
    ProcessHandle relay = dir->Start("katops");
    LinkDriver link;
    ASSERT_TRUE(link.Connect(relay_port));
    ASSERT_TRUE(link.Login(2, 100));
    ASSERT_TRUE(link.WaitFor(proto::local_out::kLoginResult));
    ASSERT_TRUE(rig.WaitWindowEvent("members Teacher One|Student Two"));

    DriverLink camera_link(link);
    RoomSender camera_sender(camera_link);
    CaptureSettings settings;
    settings.source = CameraSource::kPattern;
    OwnVideoModel camera(camera_sender, settings);
    ASSERT_TRUE(camera.StartOwnVideo(0, true, false)) << "announced, not sent: nobody watches";

    // The window watches the member: a cell for his announced stream, and the request.
    auto* wall = window.findChild<CVideo*>("CVideo");
    ASSERT_NE(wall, nullptr) << "the room window has no video wall";
    proto::MemberInfo info{};
    info.user_id = 2;
    std::snprintf(info.name, sizeof info.name, "Student Two");
    info.video_fourcc = kXvid;
    info.video_width = 320;
    info.video_height = 240;
    info.video_bits = 24;
    ASSERT_TRUE(wall->AttachUserVideo(0, 2, &info));
    CVideoItem* cell = nullptr;
    for (int i = 0; i < 25 && !cell; ++i)
        if (wall->Cell(i)->Caption() == "Student Two") cell = wall->Cell(i);
    ASSERT_NE(cell, nullptr);
    RoomSender window_sender(window);
    proto::to_relay::WatchVideoRequest watch;
    watch.user_id = 2;
    watch.value = proto::WatchRequest::kStart;
    ASSERT_EQ(window_sender.Send(watch), SendOutcome::kSent);

    // The first watcher reaches the camera's member: sending goes on.
    LinkMessage watchers;
    ASSERT_TRUE(link.WaitFor(proto::local_out::kWatcherState, &watchers, kRigWaitMs))
        << "the camera's relay service did not report a watcher";
    proto::WatcherState state;
    ASSERT_TRUE(proto::Decode(watchers.body, state));
    ASSERT_EQ(state.value, proto::Watchers::kFirst);
    camera.SetSending(true);

    // Pictures arrive in the cell, decoded: the pattern as it was captured.
    ASSERT_TRUE(RoomRig::Pump([&] { return cell->picture().width == 320; }))
        << "no picture reached the watcher's cell";
    const Picture picture = cell->picture();
    ASSERT_EQ(picture.height, 240);
    ASSERT_EQ(picture.stride, 960u);
    camera.StartOwnVideo(0, false, false);
    double best = 0;
    std::vector<uint8_t> source(960 * 240);
    for (uint32_t n = 0; n < 2000 && best < 30; ++n) {
        RenderPattern(n, 320, 240, source.data(), 960);
        best = std::max(best, Psnr(source, picture.bgr));
    }
    EXPECT_GE(best, 30.0) << "the picture is not a captured pattern frame";
    link.Close();
}

}  // namespace
