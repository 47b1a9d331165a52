// The room window's panels: the room's own wiring, the panels' wirings and the stand-ins of the
// panels not built yet, and what the layout asks of them.
#include <QWidget>
#include <algorithm>
#include <cstring>
#include <iterator>

#include "common/phrasebank.h"
#include "platform/syslang.h"
#include "roomclient/controls/richtextmodel.h"
#include "roomclient/katopcapp.h"
#include "roomclient/panelplaceholder.h"
#include "roomclient/qtcolour.h"
#include "roomclient/room/katopcdlg.h"
#include "roomclient/roomevents.h"
#include "roomclient/skin/imagecache.h"
#include "roomclient/skin/skinbuttons.h"

namespace {

using namespace proto::to_client;

struct PanelEntry {
    PanelId panel;
    int dialog_id;
    const char* class_name;
    bool gets_link;  // every panel but the hall holds the panel interface
    bool shown;      // the whiteboard and document panels wait for their layout mode
    ColorRef ColourSettings::*background;
};

// In creation order.
constexpr PanelEntry kPanels[] = {
    {PanelId::kMemberList, 130, "CLeftDlg", true, true, &ColourSettings::leftbk_color},
    {PanelId::kStatusBar, 132, "CStatusDlg", true, true, &ColourSettings::vback_color},
    {PanelId::kHall, 135, "CHall", false, true, &ColourSettings::boardcolor},
    {PanelId::kTopTool, 136, "CTopTool", true, true, &ColourSettings::toolcolor},
    {PanelId::kVideoWall, 134, "CVideo", true, true, &ColourSettings::vback_color},
    {PanelId::kMedia, 190, "CMediaDlg", true, true, &ColourSettings::chattips_color},
    {PanelId::kChat, 133, "CChatDlg", true, true, &ColourSettings::chatcolor1},
    {PanelId::kWhiteboard, 137, "CWhiteBoard", true, false, &ColourSettings::boardcolor},
    {PanelId::kWhiteboardBar, 139, "CCtlboard", true, false, &ColourSettings::toolcolor},
    {PanelId::kDocViewer, 166, "Cpptdlg", true, false, &ColourSettings::boardcolor},
    {PanelId::kDocBar, 167, "CCtlppt", true, false, &ColourSettings::toolcolor},
};
static_assert(std::size(kPanels) == kPanelCount);

const PanelEntry& EntryOf(PanelId panel) {
    for (const PanelEntry& e : kPanels)
        if (e.panel == panel) return e;
    return kPanels[0];
}

}  // namespace

RoomParts CkatopcDlg::MakeParts() {
    auto keep = [this](std::shared_ptr<void> part) { kept_.push_back(std::move(part)); };
    auto place = [this](PanelId panel, QWidget* widget) {
        QWidget*& slot = panels_[static_cast<int>(panel)];
        if (!widget || slot) {
            // One widget per panel: a second one would never be laid out.
            delete widget;
            return;
        }
        widget->setParent(this);
        widget->setProperty("dialogId", EntryOf(panel).dialog_id);
        slot = widget;
    };
    return RoomParts{router_,
                     session_,
                     sender_,
                     commands_,
                     this,
                     context_,
                     hooks_,
                     [this](VideoSink* sink) { link_.SetVideoSink(sink); },
                     keep,
                     place};
}

void CkatopcDlg::CreatePanels() {
    LoadImageCache(RoomProgramDir() + "ui");
    const ColourSettings& colours = ProcessColours();
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, ToQColor(colours.chatback_color));
    setPalette(palette);
    setAutoFillBackground(true);

    context_.program_dir = RoomProgramDir();
    context_.skin_folder = RoomProgramDir() + "ui";
    context_.colours = &colours;
    context_.settings = &settings_;
    context_.pictures = &ProcessImageCache();
    context_.skin_texts = &CurrentSkinTexts();
    context_.text = [](const char* key) {
        return std::string(get_lang(RoomLanguage(), key, CurrentLangIndex()));
    };
    context_.language = [] { return CurrentLangIndex(); };
    context_.chinese_prc = IsPrcLocale(SystemDefaultLocaleName());

    WireRoom();
    RoomParts parts = MakeParts();
    for (const PanelWiring& wiring : PanelWirings()) wiring.wire(parts);
    // In creation order, so that later panels lie above earlier ones.
    for (const PanelEntry& entry : kPanels) {
        if (!Panel(entry.panel)) PlaceStandIn(entry.panel);
        QWidget* panel = Panel(entry.panel);
        panel->raise();
        panel->setVisible(entry.shown);
    }

    AttachSkinBitmap(FindCachedImage("left_border.bmp"), left_border_);
    AttachSkinBitmap(FindCachedImage("right_border.bmp"), right_border_);

    layout_.ChatStripShown = true;
    LayoutPanels(0, kModeHall, 0);
    if (params_.viewPage != 0) SetViewPage(params_.viewPage);
}

void CkatopcDlg::WireRoom() {
    // The session serves the member look-ups and the rights, the link its state.
    session_.Wire(router_);

    router_.On<LoginResult>(Step::kLogin, [this](const LoginResult& m) { OnLoginOutcome(m); });
    router_.On<UserEnter>(Step::kNewMemberSound, [this](const UserEnter&) {
        if (!commands_.SoundsOff()) PlayNewMemberSound();
    });
    router_.On<ServerLinkLost>([this](const ServerLinkLost&) {
        supervisor_.OnRelayLost();
        ArmRelayTimer();
    });
    router_.On<LogoutResult>([this](const LogoutResult& m) {
        if (m.value == 0) OnLogoutResult();
    });
    router_.On<Dismissed>([this](const Dismissed&) {
        ReportRoomEvent("relay", "dismissed");
        Post(WM_CLOSE);
    });
    WireFlows();
}

void CkatopcDlg::PlaceStandIn(PanelId panel) {
    const PanelEntry& entry = EntryOf(panel);
    const ColourSettings& colours = ProcessColours();
    RoomServices* services = entry.gets_link ? &commands_ : nullptr;
    auto* stand_in = new PanelPlaceholder(this, entry.dialog_id, entry.class_name, services,
                                          colours.*entry.background);
    stand_in->setProperty("dialogId", entry.dialog_id);
    panels_[static_cast<int>(panel)] = stand_in;
}

void CkatopcDlg::DestroyPanels() {
    // The parts go before the room's machinery that they hold.
    router_.Clear();
    commands_.SetFlows(nullptr);
    stand_in_watches_.clear();
    link_.SetVideoSink(nullptr);
    hooks_ = PanelHooks{};
    for (QWidget*& panel : panels_) {
        delete panel;
        panel = nullptr;
    }
    while (!kept_.empty()) kept_.pop_back();
}

PanelSize CkatopcDlg::ClientSize() const {
    return {width(), height()};
}

bool CkatopcDlg::Minimised() const {
    return isMinimized();
}

int32_t CkatopcDlg::LeftBorderWidth() const {
    return left_border_.width;
}

int32_t CkatopcDlg::RightBorderWidth() const {
    return right_border_.width;
}

int CkatopcDlg::ChatButtonSlots() const {
    const SkinButtonSet* set = hooks_.chat_buttons ? hooks_.chat_buttons() : nullptr;
    return set ? set->Count() : 0;
}

int32_t CkatopcDlg::ChatButtonHeight(int slot) const {
    const SkinButtonSet* set = hooks_.chat_buttons ? hooks_.chat_buttons() : nullptr;
    if (!set || slot < 0 || slot >= set->Count()) return 0;
    return set->buttons[static_cast<size_t>(slot)].height;
}

void CkatopcDlg::MovePanel(PanelId panel, const PanelRect& r) {
    if (QWidget* w = Panel(panel))
        w->setGeometry(r.x, r.y, std::max(r.width, 0), std::max(r.height, 0));
}

void CkatopcDlg::ShowPanel(PanelId panel, bool show) {
    if (QWidget* w = Panel(panel)) w->setVisible(show);
}

void CkatopcDlg::PressPageButton(int n) {
    if (hooks_.press_page_button) hooks_.press_page_button(n);
}

void CkatopcDlg::SetVideoColumns(int32_t columns) {
    if (hooks_.set_video_columns) hooks_.set_video_columns(columns);
}

void CkatopcDlg::SetMarkedViewItem(int32_t item) {
    if (hooks_.set_marked_view_item) hooks_.set_marked_view_item(item);
}

void CkatopcDlg::SetChatStripExpanded(bool expanded) {
    if (hooks_.set_chat_strip_expanded) hooks_.set_chat_strip_expanded(expanded);
}

void CkatopcDlg::SetFullScreenState(bool on) {
    if (hooks_.set_full_screen_state) hooks_.set_full_screen_state(on);
}
