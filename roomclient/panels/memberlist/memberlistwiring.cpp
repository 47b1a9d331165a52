// The member list in the room: its model reads and marks the session's members and sends the
// teacher's answers and the watch requests; its widget goes in the left column.
#include <memory>

#include "roomclient/panels/memberlist/memberlistmodel.h"
#include "roomclient/panels/memberlist/memberlistpanel.h"
#include "roomclient/room/roomparts.h"
#include "roomclient/room/roomrouter.h"

void WireMemberList(RoomParts& p) {
    auto& model = p.Keep(std::make_unique<MemberListModel>(p.session, p.sender, p.services));
    p.router.On<proto::to_client::SpeakingState>(
        [&model](const proto::to_client::SpeakingState& m) { model.OnSpeakingState(m); });
    auto* list = new CLeftDlg(p.window, model, p.context);
    p.hooks.refresh_texts[static_cast<int>(PanelId::kMemberList)] = [list] {
        list->RefreshMemberListTexts();
    };
    p.Place(PanelId::kMemberList, list);
}
