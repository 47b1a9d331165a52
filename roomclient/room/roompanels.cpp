#include "roomclient/room/roompanels.h"

#include <QWidget>
#include <algorithm>
#include <iterator>

#include "common/phrasebank.h"
#include "roomclient/katopcapp.h"
#include "roomclient/panelplaceholder.h"
#include "roomclient/room/roomlink.h"
#include "roomclient/room/roomrouter.h"
#include "roomclient/roomsettings.h"
#include "roomclient/roomevents.h"
#include "roomclient/skin/imagecache.h"
#include "roomclient/skin/skinbuttons.h"

namespace {

struct PanelEntry {
    PanelId panel;
    int dialog_id;
    const char* class_name;
    bool gets_services;  // every panel but the hall holds the room's services
    bool shown;          // the whiteboard and document panels wait for their layout mode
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
// Catches a missing or extra row, but not a panel listed twice.
static_assert(std::size(kPanels) == kPanelCount);

// A panel without a row would get the first one, the member list's.
const PanelEntry& EntryOf(PanelId panel) {
    for (const PanelEntry& e : kPanels)
        if (e.panel == panel) return e;
    return kPanels[0];
}

// The panels reload their texts after a language change in this order.
constexpr PanelId kRefreshOrder[] = {
    PanelId::kChat,      PanelId::kHall,  PanelId::kMemberList,    PanelId::kStatusBar,
    PanelId::kTopTool,   PanelId::kVideoWall, PanelId::kMedia, PanelId::kWhiteboardBar,
    PanelId::kDocBar,
};

}  // namespace

// The parts object lives only during this call, so a wiring must not keep a reference to it. The
// context and hooks it refers to are members and stay.
void RoomPanels::Create(RoomRouter& router, RoomSession& session, RoomSender& sender,
                        RoomServices& services, RoomLink& link) {
    auto keep = [this](std::shared_ptr<void> part) { kept_.push_back(std::move(part)); };
    auto place = [this](PanelId panel, QWidget* widget) {
        QWidget*& slot = panels_[static_cast<int>(panel)];
        if (!widget || slot) {
            // One widget per panel: a second one would never be laid out.
            delete widget;
            return;
        }
        // Qt hides a widget when its parent is set, so a placed panel stays invisible until the
        // loop below shows it.
        widget->setParent(&window_);
        widget->setProperty("dialogId", EntryOf(panel).dialog_id);
        slot = widget;
    };
    RoomParts parts{router,
                    session,
                    sender,
                    services,
                    &window_,
                    context_,
                    hooks_,
                    [&link](VideoSink* sink) { link.SetVideoSink(sink); },
                    keep,
                    place};
    for (const PanelWiring& wiring : PanelWirings()) wiring.wire(parts);
    // In creation order, so that later panels lie above earlier ones.
    for (const PanelEntry& entry : kPanels) {
        // If no wiring placed the media panel, for example, its slot gets a placeholder with id
        // 190, "CMediaDlg" and the chattips_color background.
        if (!Panel(entry.panel)) PlaceStandIn(entry.panel, services);
        QWidget* panel = Panel(entry.panel);
        panel->raise();
        panel->setVisible(entry.shown);
    }

    AttachSkinBitmap(FindCachedImage("left_border.bmp"), left_border_);
    AttachSkinBitmap(FindCachedImage("right_border.bmp"), right_border_);
}

// Fills the slot without looking at it, so it is to be called only for an empty one; a widget
// already there would drop out of the table.
void RoomPanels::PlaceStandIn(PanelId panel, RoomServices& services) {
    const PanelEntry& entry = EntryOf(panel);
    const ColourSettings& colours = ProcessColours();
    auto* stand_in =
        new PanelPlaceholder(&window_, entry.dialog_id, entry.class_name,
                             entry.gets_services ? &services : nullptr, colours.*entry.background);
    stand_in->setProperty("dialogId", entry.dialog_id);
    panels_[static_cast<int>(panel)] = stand_in;
}

void RoomPanels::Destroy(RoomLink& link) {
    // Comes first because frames arrive on the link's thread: the call waits for one being shown,
    // so the sink can then be destroyed.
    link.SetVideoSink(nullptr);
    // Hooks may refer to widgets and models, so they go before both. A request made during the
    // teardown then finds an empty hook.
    hooks_ = PanelHooks{};
    // Widgets may hold references to the kept models and so go before them. The models are then
    // released last to first, so a later one may rely on an earlier one. The nulled slots make
    // MovePanel and ShowPanel do nothing.
    for (QWidget*& panel : panels_) {
        delete panel;
        panel = nullptr;
    }
    while (!kept_.empty()) kept_.pop_back();
    left_border_ = SkinBitmap{};
    right_border_ = SkinBitmap{};
}

// ---- PanelHost

PanelSize RoomPanels::ClientSize() const {
    return {window_.width(), window_.height()};
}

bool RoomPanels::Minimised() const {
    return window_.isMinimized();
}

int RoomPanels::ChatButtonSlots() const {
    // The hook may be empty or may return null; both count as no buttons.
    const SkinButtonSet* set = hooks_.chat_buttons ? hooks_.chat_buttons() : nullptr;
    return set ? set->Count() : 0;
}

int32_t RoomPanels::ChatButtonHeight(int slot) const {
    const SkinButtonSet* set = hooks_.chat_buttons ? hooks_.chat_buttons() : nullptr;
    // With three buttons, slots 0 to 2 have a height; -1 and 3 give 0.
    if (!set || slot < 0 || slot >= set->Count()) return 0;
    return set->buttons[static_cast<size_t>(slot)].height;
}

void RoomPanels::MovePanel(PanelId panel, const PanelRect& r) {
    // A window too small for the layout can give negative sizes: a width of -5 becomes 0, while
    // the position is taken as it is.
    if (QWidget* w = Panel(panel))
        w->setGeometry(r.x, r.y, std::max(r.width, 0), std::max(r.height, 0));
}

void RoomPanels::ShowPanel(PanelId panel, bool show) {
    if (QWidget* w = Panel(panel)) w->setVisible(show);
}

void RoomPanels::PressPageButton(int n) {
    if (hooks_.press_page_button) hooks_.press_page_button(n);
}

void RoomPanels::SetVideoColumns(int32_t columns) {
    if (hooks_.set_video_columns) hooks_.set_video_columns(columns);
}

void RoomPanels::SetMarkedViewItem(int32_t item) {
    if (hooks_.set_marked_view_item) hooks_.set_marked_view_item(item);
}

void RoomPanels::SetChatStripExpanded(bool expanded) {
    if (hooks_.set_chat_strip_expanded) hooks_.set_chat_strip_expanded(expanded);
}

void RoomPanels::SetFullScreenState(bool on) {
    if (hooks_.set_full_screen_state) hooks_.set_full_screen_state(on);
}

// ---- FlowHost: the panels the flows reach, or their stand-ins

std::string RoomPanels::Text(const char* key) const {
    // The language is looked up on each call, so a text fetched after a language change is already
    // in the new one.
    return get_lang(RoomLanguage(), key, CurrentLangIndex());
}

int32_t RoomPanels::CaptureDeviceCount() {
    // Without the media panel there is no camera.
    return hooks_.capture_device_count ? hooks_.capture_device_count() : 0;
}

bool RoomPanels::StartOwnVideo(int32_t index, bool start, bool send) {
    return hooks_.start_own_video && hooks_.start_own_video(index, start, send);
}

void RoomPanels::SetCameraSendFlag(bool on) {
    if (hooks_.set_camera_send) hooks_.set_camera_send(on);
}

void RoomPanels::SetRecordDevice(int32_t index) {
    if (hooks_.set_record_device) hooks_.set_record_device(index);
}

// False tells the caller that no button was pressed and that it has to do the button's work
// itself.
bool RoomPanels::PressMicButton() {
    if (!hooks_.press_mic_button) return false;
    hooks_.press_mic_button();
    return true;
}

bool RoomPanels::BindVideoCell(uint32_t user_id, uint32_t room_id, const std::string& caption,
                               const proto::MemberInfo& info) {
    // The hook's answer is passed on, so false here means that the wall has no free cell.
    if (hooks_.bind_video_cell) return hooks_.bind_video_cell(user_id, room_id, caption, info);
    // The stand-in cell: always free, shows nothing.
    ReportRoomEvent("video", "open " + caption);
    return true;
}

void RoomPanels::ReleaseVideoCell(uint32_t user_id, uint32_t room_id) {
    if (hooks_.release_video_cell) {
        hooks_.release_video_cell(user_id, room_id);
        return;
    }
    ReportRoomEvent("video", "release " + std::to_string(user_id));
}

void RoomPanels::LaidOut() {
    // The borders follow the columns.
    window_.update();
}

void RoomPanels::RefreshTexts() {
    if (show_title) show_title();
    // The order names nine of the eleven panels: a reload hook set for the whiteboard or the
    // document viewer is not called here. Empty hooks are skipped.
    for (PanelId panel : kRefreshOrder)
        if (const auto& reload = hooks_.refresh_texts[static_cast<int>(panel)]) reload();
}
