// The video wall in the room: its model takes the members' frames on the link's thread, its
// widget shows the cells. The media panel, which owns the own camera and shares the zoom window,
// is placed from here too. The room flows reach both through the hooks.
#include <memory>

#include "roomclient/panels/video/mediapanel.h"
#include "roomclient/panels/video/videomodel.h"
#include "roomclient/panels/video/videopanel.h"
#include "roomclient/room/callback.h"
#include "roomclient/room/roomparts.h"
#include "roomclient/room/roomrouter.h"
#include "roomclient/room/roomsession.h"

namespace {

// Frees the cells of members who leave and all of them when the room is lost.
struct VideoWallWatch {
    SessionWatch watch;
};

}  // namespace

void WireVideo(RoomParts& p) {
    auto& model = p.Keep(std::make_unique<VideoWallModel>(p.session));
    auto& watch = p.Keep(std::make_unique<VideoWallWatch>());
    const RoomSession& session = p.session;

    p.router.On<proto::to_client::UserLeave>(
        Step::kVideoCell, [&model, &session](const proto::to_client::UserLeave& m) {
            model.ReleaseVideoCell(m.user_id, session.OwnRoomId());
        });
    watch.watch = p.session.Watch([&model](const SessionNotice& n) {
        if (n.change == SessionChange::kRoomLeft) model.ReleaseAllVideoCells();
    });

    auto* wall = new CVideo(p.window, model, p.context, p.services);
    p.hooks.set_video_columns = [wall](int32_t columns) { wall->SetColumns(columns); };
    // The room flows reach the wall and the own camera through these.
    p.hooks.bind_video_cell = [wall](uint32_t user_id, uint32_t, const std::string&,
                                     const proto::MemberInfo& info) {
        return wall->AttachUserVideo(0, user_id, &info);
    };
    p.hooks.release_video_cell = [&model](uint32_t user_id, uint32_t room_id) {
        model.ReleaseVideoCell(user_id, room_id);
    };
    p.hooks.refresh_texts[static_cast<int>(PanelId::kVideoWall)] = [wall] {
        wall->ReloadVideoTexts();
    };
    p.set_video_sink(&model);
    p.Place(PanelId::kVideoWall, wall);
    PlaceMediaPanel(p);
}
