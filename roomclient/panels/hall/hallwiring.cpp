// The hall in the room: the centre's picture page; it shows the pictures of the language in use.
#include "roomclient/panels/hall/hallpanel.h"
#include "roomclient/room/roomparts.h"

void WireHall(RoomParts& p) {
    auto* hall = new CHall(p.window, HallContext{p.context.pictures, p.context.language});
    p.hooks.refresh_texts[static_cast<int>(PanelId::kHall)] = [hall] { hall->RefreshHallTexts(); };
    p.Place(PanelId::kHall, hall);
}
