// The room window: the one top-level window of the room client. It reads the settings, runs the
// panels' wirings and places their widgets (stand-ins where a panel is not built), lays them out,
// and wires the room's machinery: the link to the relay service and its supervision, the router
// of the relay's messages, the shared session, the one sender and the panel interface.
#pragma once

#include <QWidget>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/launchparams.h"
#include "platform/qt/uipost.h"
#include "platform/soundplay.h"
#include "roomclient/room/callback.h"
#include "roomclient/room/pulsemixer.h"
#include "roomclient/room/relaysupervisor.h"
#include "roomclient/room/roomcommands.h"
#include "roomclient/room/roomflows.h"
#include "roomclient/room/roomlayout.h"
#include "roomclient/room/roomlink.h"
#include "roomclient/room/roomparts.h"
#include "roomclient/room/roomrouter.h"
#include "roomclient/room/roomsender.h"
#include "roomclient/room/roomsession.h"
#include "roomclient/roommessages.h"
#include "roomclient/roomsettings.h"
#include "roomclient/skin/skinbitmap.h"

class QEventLoop;
class QTimer;

inline constexpr int kRoomMinWidth = 960;
inline constexpr int kRoomMinHeight = 600;
// The normal window on screens at least this wide.
inline constexpr int kRoomWindowWidth = 1024;
inline constexpr int kRoomWindowHeight = 716;
// Video cells the video wall creates.
inline constexpr int kVideoCellCount = 25;
// The fixed text shown when the link client cannot start.
inline constexpr char kInitNetFailed[] = "init net failed!";

class CkatopcDlg : public QWidget,
                   public call_back,
                   private PanelHost,
                   private FlowHost,
                   private RelaySupervisor::Host {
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
    // Starts katops from the program directory when the launch names a room and nothing
    // listens on the relay port, and initialises the link client. True when the client can run.
    bool StartRelay();
    void CreatePanels();
    void PlaceMainWindow();
    void OnDestroy();

    // Sends the LoginRequest (with the reconnection flag after a lost link); true when queued.
    bool SendLogin(bool reconnect) override;

    // Stores mode and lays out (0 for height or width: a full layout from the client size).
    bool LayoutPanels(int32_t height, int32_t mode, int32_t width);
    bool SetViewPage(int32_t page);

    // Posts a message to this window (any thread; see PostToUi).
    void Post(int id, intptr_t wparam = 0, intptr_t lparam = 0,
              std::unique_ptr<UiPayload> payload = nullptr);

    // The relay service this window started and supervises; 0 when it holds none (one that
    // already ran is used but never ended by this window).
    pid_t RelayProcessId() const { return processes_.HeldPid(); }
    bool LinkConnected() const override { return link_.Connected(); }
    // The room's flows (microphone, camera, rights, teacher control); null before the panels.
    RoomFlows* Flows() const { return flows_.get(); }

    // The room state the panels share.
    const RoomSession& Session() const { return session_; }
    bool IsOwnTeacher() const { return session_.IsOwnTeacher(); }
    bool TeacherControlOn() const { return session_.TeacherControlOn(); }
    void SetTeacherControlOn(bool on) { session_.SetTeacherControl(on); }
    int32_t MemberCount() const { return session_.MemberCount(); }
    const std::string& TeacherName() const { return session_.TeacherName(); }
    // A system line of the chat panel; the text is shown as it stands.
    void AddSystemLine(const std::string& text);

    const LayoutState& Layout() const { return layout_; }
    LayoutState& Layout() { return layout_; }
    const UserSettings& Settings() const { return settings_; }
    QWidget* Panel(PanelId panel) const { return panels_[static_cast<int>(panel)]; }
    bool Initialised() const { return initialised_; }

    // call_back: the commands go to their owners, the sends to the relay link.
    int32_t Command(int32_t code, void* arg, int32_t size) override;
    bool SendPacket(PacketBuffer* buffer, uint16_t type) override;
    PacketBuffer* GetSendBuffer(uint32_t size, uint8_t** body) override;
    PacketBuffer* GetSendBuffer(uint32_t size) override;

protected:
    // A message box owned by this window, with an error or an information icon. Tests take the
    // boxes instead of showing them.
    virtual void ShowMessageBox(const std::string& text, const std::string& caption, bool error);

    bool event(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void changeEvent(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    // The launch's appname, else the room window's title in the current language.
    void ShowTitle();
    void OnUiMessage(UiMessageEvent& message);
    void OnShowMessage(const ShowMessageText& message);

    // ---- the room's wiring
    // The window's own commands and the handlers of the messages the window and the session
    // own.
    void WireRoom();
    // The stand-in of a panel that no wiring placed, and what it does in the panel's place.
    void PlaceStandIn(PanelId panel);
    RoomParts MakeParts();

    // ---- relay supervision and the link (katopcdlg_relay.cpp)
    // A copy the link's thread delivered, handled here unless its connection has gone.
    void OnRelayPacket(UiMessageEvent& message);
    void OnLoginOutcome(const proto::LoginResult& result);
    void OnLoginFailed(int64_t code);
    void OnLogoutResult();
    void ArmRelayTimer();
    void PlayNewMemberSound();
    // A text of the language file with one text argument (at most 259 characters).
    static std::string FormatLang(const char* key, const std::string& argument);
    // RelaySupervisor::Host
    bool LinkReady() const override;
    bool ConnectLink() override;
    void DropLink() override;
    void ShowNotice(const char* text_key, const char* caption_key) override;
    void SystemLine(const char* text_key) override;
    void LeaveRoom() override;
    void Report(std::string_view text) override;

    // ---- the room flows (katopcdlg_flows.cpp): the decisions are RoomFlows'
    void WireFlows();
    void OnUserCommand(intptr_t wparam, intptr_t lparam);
    void OnMediaEvent(intptr_t wparam, intptr_t lparam);
    void OnViewSync(intptr_t wparam, intptr_t lparam);
    // FlowHost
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

    LaunchParams params_;  // user, room, time stamp, key, subject, server, ...
    int32_t apptype_ = 0;
    bool initialised_ = false;
    UserSettings settings_;
    LayoutState layout_;

    // The room's machinery. The session outlives every part that watches it.
    RoomSession session_;
    RoomRouter router_;
    RoomLink link_;
    RoomCommands commands_;
    RoomSender sender_;
    SystemRelayProcesses processes_;
    RelaySupervisor supervisor_;
    QTimer* relay_timer_ = nullptr;
    SoundPlayer sound_;
    PulseMixer mixer_;
    std::unique_ptr<RoomFlows> flows_;

    // The panels: the context they are built from, the hooks they offer, their kept models and
    // their widgets.
    RoomContext context_;
    PanelHooks hooks_;
    std::vector<std::shared_ptr<void>> kept_;
    std::array<QWidget*, kPanelCount> panels_{};
    std::vector<SessionWatch> stand_in_watches_;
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
