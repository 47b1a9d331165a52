// The room window's eleven panels: it runs their wirings, places a stand-in for each panel no
// wiring built, keeps their models and the hooks they offer, and tears them down before the
// room's machinery they hold. It is the host the layout and the room flows reach the panels
// through (the media panel's camera and microphone button, the video wall's cells, the texts),
// each through the panel's hook or, without one, as its stand-in does. Everything runs on the
// user-interface thread.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "roomclient/room/roomflows.h"
#include "roomclient/room/roomlayout.h"
#include "roomclient/room/roomparts.h"
#include "roomclient/skin/skinbitmap.h"

class QWidget;
class RoomLink;

class RoomPanels final : public PanelHost, public FlowHost {
public:
    // window: the parent of every panel, whose client area they share.
    explicit RoomPanels(QWidget& window) : window_(window) {}
    RoomPanels(const RoomPanels&) = delete;
    RoomPanels& operator=(const RoomPanels&) = delete;

    // What the panels are built from, and the hooks through which the room reaches them.
    RoomContext& Context() { return context_; }
    const PanelHooks& Hooks() const { return hooks_; }
    // The window's title, shown again first when the texts are refreshed.
    std::function<void()> show_title;

    // Runs every panel's wiring with the room's machinery, places a stand-in for each panel no
    // wiring placed (holding the services, the hall excepted), stacks them in creation order,
    // shown or hidden as they start, and attaches the border pictures.
    void Create(RoomRouter& router, RoomSession& session, RoomSender& sender,
                RoomServices& services, RoomLink& link);
    // The hooks, the widgets and then the kept models go; the video wall's sink is taken from
    // the link first.
    void Destroy(RoomLink& link);

    QWidget* Panel(PanelId panel) const { return panels_[static_cast<int>(panel)]; }
    const SkinBitmap& LeftBorder() const { return left_border_; }
    const SkinBitmap& RightBorder() const { return right_border_; }

    // PanelHost: the window's client area, the border pictures and the panels' hooks.
    PanelSize ClientSize() const override;
    bool Minimised() const override;
    int32_t LeftBorderWidth() const override { return left_border_.width; }
    int32_t RightBorderWidth() const override { return right_border_.width; }
    int ChatButtonSlots() const override;
    int32_t ChatButtonHeight(int slot) const override;
    void MovePanel(PanelId panel, const PanelRect& rect) override;
    void ShowPanel(PanelId panel, bool show) override;
    void PressPageButton(int n) override;
    void SetVideoColumns(int32_t columns) override;
    void SetMarkedViewItem(int32_t item) override;
    void SetChatStripExpanded(bool expanded) override;
    void SetFullScreenState(bool on) override;

    // FlowHost: the media panel and the video wall, or their stand-ins.
    std::string Text(const char* key) const override;
    int32_t CaptureDeviceCount() override;
    bool StartOwnVideo(int32_t index, bool start, bool send) override;
    void SetCameraSendFlag(bool on) override;
    void SetRecordDevice(int32_t index) override;
    bool PressMicButton() override;
    bool BindVideoCell(uint32_t user_id, uint32_t room_id, const std::string& caption,
                       const proto::MemberInfo& info) override;
    void ReleaseVideoCell(uint32_t user_id, uint32_t room_id) override;
    void LaidOut() override;
    void RefreshTexts() override;

private:
    void PlaceStandIn(PanelId panel, RoomServices& services);

    QWidget& window_;
    RoomContext context_;
    PanelHooks hooks_;
    std::vector<std::shared_ptr<void>> kept_;
    std::array<QWidget*, kPanelCount> panels_{};
    SkinBitmap left_border_;
    SkinBitmap right_border_;
};
