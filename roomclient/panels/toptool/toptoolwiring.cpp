// The top tool bar in the room: above the centre; the window presses its page buttons, shows
// its full-screen look and has it reload its buttons after a language change.
#include <string>

#include "roomclient/panels/toptool/toptoolpanel.h"
#include "roomclient/room/roomparts.h"
#include "roomclient/roomsettings.h"
#include "roomclient/skin/skinbuttons.h"

void WireTopTool(RoomParts& p) {
    TopToolContext context;
    context.skin_folder = p.context.skin_folder;
    context.cache = p.context.pictures;
    context.skin_texts = p.context.skin_texts;
    if (p.context.settings) context.help_url = p.context.settings->help_url;
    context.text = p.context.text;
    auto* bar = new CTopTool(p.window, p.services, std::move(context));
    p.hooks.press_page_button = [bar](int n) { PressSkinButton(true, bar->Buttons(), n); };
    p.hooks.set_full_screen_state = [bar](bool on) { bar->SetFullScreen(on); };
    p.hooks.refresh_texts[static_cast<int>(PanelId::kTopTool)] = [bar] { bar->RefreshTexts(); };
    p.Place(PanelId::kTopTool, bar);
}
