// The room window's wiring: the context the panels are built from, the room's own handlers, the
// room flows and the panels (RoomPanels runs their wirings and places the stand-ins), then the
// first layout. Everything runs on the user-interface thread.
#include <QPalette>

#include "common/phrasebank.h"
#include "platform/syslang.h"
#include "roomclient/katopcapp.h"
#include "roomclient/controls/richtextmodel.h"
#include "roomclient/qtcolour.h"
#include "roomclient/room/katopcdlg.h"
#include "roomclient/roomevents.h"
#include "roomclient/skin/imagecache.h"
#include "roomclient/skin/skinbuttons.h"

namespace {

using namespace proto::to_client;

const char* Lang(const char* key) {
    return get_lang(RoomLanguage(), key, CurrentLangIndex());
}

}  // namespace

void CkatopcDlg::CreatePanels() {
    LoadImageCache(RoomProgramDir() + "ui");
    const ColourSettings& colours = ProcessColours();
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, ToQColor(colours.chatback_color));
    setPalette(palette);
    setAutoFillBackground(true);

    RoomContext& context = panels_.Context();
    context.program_dir = RoomProgramDir();
    context.skin_folder = RoomProgramDir() + "ui";
    context.colours = &colours;
    context.settings = &settings_;
    context.pictures = &ProcessImageCache();
    context.skin_texts = &CurrentSkinTexts();
    context.text = [](const char* key) { return std::string(Lang(key)); };
    context.language = [] { return CurrentLangIndex(); };
    context.chinese_prc = IsPrcLocale(SystemDefaultLocaleName());

    WireRoom();
    panels_.Create(router_, session_, sender_, commands_, link_);

    layout_.ChatStripShown = true;
    LayoutPanels(0, kModeHall, 0);
    if (params_.viewPage != 0) SetViewPage(params_.viewPage);
}

void CkatopcDlg::WireRoom() {
    // The session serves the member look-ups and the rights, the link its state.
    session_.Wire(router_);

    router_.On<LoginResult>(Step::kLogin, [this](const LoginResult& m) { OnLoginOutcome(m); });
    router_.On<UserEnter>(Step::kNewMemberSound, [this](const UserEnter&) {
        if (commands_.SoundsOff()) return;
        const std::string path = RoomProgramDir() + "sound/newuser.wav";
        ReportRoomEvent("sound", path);
        sound_.Play(path);
    });
    router_.On<ServerLinkLost>([this](const ServerLinkLost&) {
        supervisor_.OnRelayLost();
        ArmRelayTimer();
    });
    router_.On<LogoutResult>([this](const LogoutResult& m) {
        if (m.value != 0) return;
        Post(WM_SHOW_MESSAGE, 0, 0,
             UiPayloadOf(ShowMessageText{Lang("kpc_logout_ok"), std::string(Lang("kpc_msg_1"))}));
    });
    router_.On<Dismissed>([this](const Dismissed&) {
        ReportRoomEvent("relay", "dismissed");
        Post(WM_CLOSE);
    });
    WireFlows();
}

void CkatopcDlg::WireFlows() {
    FlowDevices devices;
    devices.record = settings_.record_device;
    devices.play = settings_.play_device;
    devices.camera = settings_.camera_device;
    devices.camera_trans = settings_.camera_trans;
    // The panels are the flows' host: the media panel's camera and button, the video wall's
    // cells, the layout's panels and the texts.
    flows_ = std::make_unique<RoomFlows>(session_, sender_, commands_, panels_, mixer_, layout_,
                                         panels_, devices, RoomProgramDir() + "user.txt");
    RoomFlows& flows = *flows_;
    flows.post_media_event = [this](proto::MediaEvent event, uint32_t value) {
        Post(WM_MEDIA_EVENT, static_cast<intptr_t>(event), static_cast<intptr_t>(value));
    };
    flows.on_mic = [](bool open) { ReportRoomEvent("mic", open ? "open" : "closed"); };
    flows.Wire(router_);
    // The view, the microphone and camera, the devices, speak requests, video cells and the
    // texts are the flows' to serve.
    commands_.SetFlows(&flows);
}
