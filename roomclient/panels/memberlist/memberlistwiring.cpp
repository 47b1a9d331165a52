// The member list in the room: its model reads the session, its widget goes in the left column.
#include <memory>

#include "roomclient/panels/memberlist/memberlistmodel.h"
#include "roomclient/panels/memberlist/memberlistpanel.h"
#include "roomclient/room/roomparts.h"

void WireMemberList(RoomParts& p) {
    auto& model = p.Keep(std::make_unique<MemberListModel>(p.session, p.sender));
    auto* list = new CLeftDlg(p.window, model, p.context);
    p.hooks.refresh_texts[static_cast<int>(PanelId::kMemberList)] = [list] {
        list->RefreshMemberListTexts();
    };
    p.Place(PanelId::kMemberList, list);
}
