// The member list in the room: its model reads the session, its widget goes in the left column.
#include <memory>

#include "roomclient/panels/memberlist/memberlistmodel.h"
#include "roomclient/panels/memberlist/memberlistpanel.h"
#include "roomclient/room/roomparts.h"

void WireMemberList(RoomParts& p) {
    auto& model = p.Keep(std::make_unique<MemberListModel>(p.session, p.sender));
    p.Place(PanelId::kMemberList, new CLeftDlg(p.window, model, p.context));
}
