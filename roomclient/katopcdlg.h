// The room window: the one top-level window of the room client. It reads the settings, builds
// and lays out the eleven panels, is the link client of the relay service and hands its panel
// interface to every panel.
#pragma once

#include <QWidget>
#include <array>
#include <cstdint>
#include <memory>

#include "common/framelink.h"
#include "common/launchparams.h"
#include "platform/process.h"
#include "platform/qt/uipost.h"
#include "roomclient/callback.h"
#include "roomclient/roomlayout.h"
#include "roomclient/roommessages.h"
#include "roomclient/roomsettings.h"
#include "roomclient/skinbitmap.h"

class QEventLoop;
struct SkinButtonSet;

inline constexpr int kRoomMinWidth = 960;
inline constexpr int kRoomMinHeight = 600;
// The normal window on screens at least this wide.
inline constexpr int kRoomWindowWidth = 1024;
inline constexpr int kRoomWindowHeight = 716;
// How long a relay service this window started may take to end before it is ended by force.
inline constexpr int kRelayEndWaitMs = 4000;
// Video cells the video wall creates.
inline constexpr int kVideoCellCount = 25;

class CkatopcDlg : public QWidget,
                   public server_event_handler,
                   public call_back,
                   private PanelHost {
    Q_OBJECT
public:
    CkatopcDlg();
    ~CkatopcDlg() override;

    // Filled from the launch text before DoModal.
    LaunchParams& Params() { return params_; }
    void SetAppType(int32_t apptype) { apptype_ = apptype; }
    int32_t AppType() const { return apptype_; }

    // Initialises and shows the window, runs until it is closed, then tears it down (the relay
    // link closed, the panels and the picture cache freed, a relay service this window started
    // ended). Returns 0.
    int DoModal();

    // The steps of DoModal, callable one by one.
    bool OnInitDialog();
    void LoadSettings();
    void CreatePanels();
    void PlaceMainWindow();
    void OnDestroy();

    // Stores mode and lays out (0 for height or width: a full layout from the client size).
    bool LayoutPanels(int32_t height, int32_t mode, int32_t width);
    bool SetViewPage(int32_t page);

    // Posts a message to this window (any thread; see PostToUi).
    void Post(int id, intptr_t wparam = 0, intptr_t lparam = 0,
              std::unique_ptr<UiPayload> payload = nullptr);

    const LayoutState& Layout() const { return layout_; }
    LayoutState& Layout() { return layout_; }
    const UserSettings& Settings() const { return settings_; }
    QWidget* Panel(PanelId panel) const { return panels_[static_cast<int>(panel)]; }
    bool Initialised() const { return initialised_; }

    // server_event_handler: the relay link's callbacks, on the link's thread.
    int on_packet(uint16_t type, const uint8_t* body, uint32_t len) override;
    int on_closed() override;

    // call_back
    int32_t Command(int32_t code, void* arg, int32_t size) override;
    bool SendPacket(PacketBuffer* buffer, uint16_t type) override;
    PacketBuffer* GetSendBuffer(uint32_t size, uint8_t** body) override;
    PacketBuffer* GetSendBuffer(uint32_t size) override;

protected:
    bool event(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void changeEvent(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void OnUiMessage(UiMessageEvent& message);
    void OnShowMessage(const ShowMessageText& message);

    // Relay supervision and the room flows (their handlers run on this thread).
    bool StartRelay();
    bool SendLogin(bool reconnect);
    void OnRelayLost();
    void OnLoginFailed(int32_t code);
    void OnUserCommand(intptr_t wparam, intptr_t lparam);
    void OnMediaEvent(intptr_t wparam, intptr_t lparam);
    void OnViewSync(intptr_t wparam, intptr_t lparam);

    void DestroyPanels();

    // PanelHost
    PanelSize ClientSize() const override;
    bool Minimised() const override;
    int32_t LeftBorderWidth() const override;
    int32_t RightBorderWidth() const override;
    int ChatButtonSlots() const override;
    int32_t ChatButtonHeight(int slot) const override;
    void MovePanel(PanelId panel, const PanelRect& rect) override;
    void ShowPanel(PanelId panel, bool show) override;
    void PressPageButton(int n) override;
    void SetVideoColumns(int32_t columns) override;
    void SetMarkedViewItem(int32_t item) override;
    void SetChatStripExpanded(bool expanded) override;
    void SetFullScreenState(bool on) override;

    tcpclient link_;               // to the relay service
    LaunchParams params_;          // user, room, time stamp, key, subject, server, ...
    ProcessHandle relay_process_;  // none unless this window started katops
    uint32_t relay_address_ = 0;   // network order; 127.0.0.1 once the link client runs
    int32_t apptype_ = 0;
    bool initialised_ = false;
    bool mic_open_ = false;
    bool camera_on_ = false;
    UserSettings settings_;
    LayoutState layout_;
    std::array<QWidget*, kPanelCount> panels_{};
    // The chat panel's and top tool bar's button sets, published by those panels.
    SkinButtonSet* chat_buttons_ = nullptr;
    SkinButtonSet* tool_buttons_ = nullptr;
    int32_t screen_width_ = 0;
    int32_t screen_height_ = 0;
    SkinBitmap left_border_;
    SkinBitmap right_border_;

    QEventLoop* loop_ = nullptr;
    bool closed_ = false;
    bool destroyed_ = false;
};

// Window routines the panels share.
// The system's open-file dialog; path (260 characters) holds the chosen file. The process's
// current folder is kept. True when a file was chosen.
bool PickFileToOpen(QWidget* owner, const char* filter, const char* title, char* path);
// Centres window in its area: the screen's work area without a parent, the parent's client area
// when the parent is maximised, else the whole screen.
void CenterWindow(QWidget* window);
// Repaints, erasing, the part of the parent that the window covers.
void InvalidateInParent(QWidget* window);
