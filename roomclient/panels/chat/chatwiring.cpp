// The chat in the room: its model takes the chat records, the members' comings and goings and
// the system lines of every panel; its widget is the chat strip.
#include <memory>

#include "platform/soundplay.h"
#include "roomclient/callback.h"
#include "roomclient/panels/chat/chatmodel.h"
#include "roomclient/panels/chat/chatpanel.h"
#include "roomclient/room/roomcommands.h"
#include "roomclient/room/roomparts.h"
#include "roomclient/room/roomrouter.h"
#include "roomclient/roomevents.h"

void WireChat(RoomParts& p) {
    using namespace proto::to_client;
    auto& m = p.Keep(std::make_unique<ChatModel>(p.session, p.sender, p.link, p.context));
    auto& sound = p.Keep(std::make_unique<SoundPlayer>());
    m.play_sound = [&sound](const std::string& path) {
        ReportRoomEvent("sound", path);
        sound.Play(path);
    };
    p.router.On<ChatReceive>([&m](const ChatReceive& r) { m.OnReceive(r); });
    p.router.On<LoginResult>(Step::kChat, [&m](const LoginResult& r) { m.OnLogin(r); });
    p.router.On<UserPresent>(Step::kChat, [&m](const UserPresent& r) { m.OnPresent(r); });
    p.router.On<UserEnter>(Step::kChat, [&m](const UserEnter& r) { m.OnEnter(r); });
    p.router.On<UserLeave>(Step::kChat, [&m](const UserLeave& r) { m.OnLeave(r); });
    p.commands.Serve(cmd::kSystemLine,
                     [&m](void* arg, int32_t size) { return m.ServeSystemLine(arg, size); });
    p.commands.Serve(cmd::kAppendChat,
                     [&m](void* arg, int32_t size) { return m.ServeAppendChat(arg, size); });

    auto* w = new CChatDlg(p.window, m, p.context);
    p.hooks.set_chat_strip_expanded = [w](bool on) { w->SetChatStripButton(on); };
    p.hooks.chat_buttons = [w]() -> const SkinButtonSet* { return &w->Buttons(); };
    p.hooks.refresh_texts[static_cast<int>(PanelId::kChat)] = [w] { w->RefreshTexts(); };
    p.Place(PanelId::kChat, w);
}
