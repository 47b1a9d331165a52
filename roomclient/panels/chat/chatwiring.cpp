// The chat in the room: its model takes the chat records, the members' comings and goings and
// the system lines of every panel; its widget is the chat strip.
#include <memory>

#include "platform/soundplay.h"
#include "roomclient/panels/chat/chatmodel.h"
#include "roomclient/panels/chat/chatpanel.h"
#include "roomclient/room/roomparts.h"
#include "roomclient/roomevents.h"

void WireChat(RoomParts& p) {
    auto& m = p.Keep(std::make_unique<ChatModel>(p.session, p.sender, p.services, p.context));
    auto& sound = p.Keep(std::make_unique<SoundPlayer>());
    m.play_sound = [&sound](const std::string& path) {
        ReportRoomEvent("sound", path);
        sound.Play(path);
    };
    m.Register(p.router);
    m.FillHooks(p.hooks);

    auto* w = new CChatDlg(p.window, m, p.context);
    p.hooks.set_chat_strip_expanded = [w](bool on) { w->SetChatStripButton(on); };
    p.hooks.chat_buttons = [w]() -> const SkinButtonSet* { return &w->Buttons(); };
    p.hooks.refresh_texts[static_cast<int>(PanelId::kChat)] = [w] { w->RelabelChatPanel(); };
    p.Place(PanelId::kChat, w);
}
