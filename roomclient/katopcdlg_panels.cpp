// The room window's panels: their creation and wiring, and what the layout asks of them.
#include <QWidget>
#include <algorithm>
#include <iterator>
#include <string>

#include "common/phrasebank.h"
#include "roomclient/imagecache.h"
#include "roomclient/katopcapp.h"
#include "roomclient/katopcdlg.h"
#include "roomclient/memberlistplaceholder.h"
#include "roomclient/panelplaceholder.h"
#include "roomclient/panels/hall/hallpanel.h"
#include "roomclient/panels/toptool/toptoolpanel.h"
#include "roomclient/qtcolour.h"
#include "roomclient/skinbuttons.h"

namespace {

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

}  // namespace

void CkatopcDlg::CreatePanels() {
    LoadImageCache(RoomProgramDir() + "ui");
    const ColourSettings& colours = ProcessColours();
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, ToQColor(colours.chatback_color));
    setPalette(palette);
    setAutoFillBackground(true);

    // Each panel's own change puts the panel in place of its stand-in here, and wires what the
    // panels need of each other: the video wall and the media panel get videoback.bmp and
    // videotool.bmp and kVideoCellCount cells, the whiteboard bar the whiteboard's control
    // interface (pencil selected, its button 0 pressed), the document bar and viewer each other.
    for (const PanelEntry& entry : kPanels) {
        call_back* link = entry.gets_link ? this : nullptr;
        QWidget* panel = nullptr;
        if (entry.panel == PanelId::kTopTool) {
            auto* tool = new CTopTool(this, *this, TopToolContext{
                RoomProgramDir() + "ui", nullptr, nullptr, settings_.help_url, {},
                [](const char* key) {
                    return std::string(get_lang(RoomLanguage(), key, CurrentLangIndex()));
                }});
            tool_buttons_ = &tool->Buttons();
            panel = tool;
        } else if (entry.panel == PanelId::kHall) {
            panel = new CHall(this, HallContext{});
        } else if (entry.panel == PanelId::kMemberList) {
            // The member list's stand-in keeps and shows the member nodes.
            panel = new MemberListPlaceholder(this, entry.dialog_id, entry.class_name, link,
                                              colours.*entry.background, colours.lefttxt_color);
        } else {
            panel = new PanelPlaceholder(this, entry.dialog_id, entry.class_name, link,
                                         colours.*entry.background);
        }
        panels_[static_cast<int>(entry.panel)] = panel;
        panel->setVisible(entry.shown);
    }

    AttachSkinBitmap(FindCachedImage("left_border.bmp"), left_border_);
    AttachSkinBitmap(FindCachedImage("right_border.bmp"), right_border_);

    layout_.chat_strip_shown = true;
    LayoutPanels(0, kModeHall, 0);
    if (params_.viewPage != 0) SetViewPage(params_.viewPage);
}

void CkatopcDlg::DestroyPanels() {
    chat_buttons_ = nullptr;
    tool_buttons_ = nullptr;
    for (QWidget*& panel : panels_) {
        delete panel;
        panel = nullptr;
    }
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
    return chat_buttons_ ? chat_buttons_->Count() : 0;
}

int32_t CkatopcDlg::ChatButtonHeight(int slot) const {
    if (!chat_buttons_ || slot < 0 || slot >= chat_buttons_->Count()) return 0;
    return chat_buttons_->buttons[static_cast<size_t>(slot)].height;
}

void CkatopcDlg::MovePanel(PanelId panel, const PanelRect& r) {
    if (QWidget* w = Panel(panel))
        w->setGeometry(r.x, r.y, std::max(r.width, 0), std::max(r.height, 0));
}

void CkatopcDlg::ShowPanel(PanelId panel, bool show) {
    if (QWidget* w = Panel(panel)) w->setVisible(show);
}

void CkatopcDlg::PressPageButton(int n) {
    if (tool_buttons_) PressSkinButton(true, *tool_buttons_, n);
}

// The video wall's grid and the status bar's view items live in those panels; these take
// effect once the panels are built.
void CkatopcDlg::SetVideoColumns(int32_t) {}

void CkatopcDlg::SetMarkedViewItem(int32_t) {}

void CkatopcDlg::SetChatStripExpanded(bool expanded) {
    if (chat_buttons_) SetSkinButtonState(kChatFoldSlot, *chat_buttons_, expanded);
}

void CkatopcDlg::SetFullScreenState(bool on) {
    if (auto* tool = qobject_cast<CTopTool*>(Panel(PanelId::kTopTool))) tool->SetFullScreen(on);
}
