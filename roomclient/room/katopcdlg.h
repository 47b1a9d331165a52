// The room window: the one top-level window of the room client. It reads the settings, runs the
// panels' wirings and places their widgets (stand-ins where a panel is not built), lays them out,
// and wires the room's machinery: the link to the relay service and its supervision, the router
// of the relay's messages, the shared session, the one sender, the room's services and the
// room flows. Each piece is the room object's that does it; the window holds them together,
// runs the start-up and the teardown, and hands its posted messages to their owners.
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
#include "roomclient/room/roompanels.h"
#include "roomclient/room/roomparts.h"
#include "roomclient/room/roomrelayhost.h"
#include "roomclient/room/roomrouter.h"
#include "roomclient/room/roomsender.h"
#include "roomclient/room/roomsession.h"
#include "roomclient/roommessages.h"
#include "roomclient/roomsettings.h"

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

class CkatopcDlg : public QWidget, public call_back {
    Q_OBJECT
public:
    CkatopcDlg();
    ~CkatopcDlg() override;

    // Filled from the launch text before DoModal.
    LaunchParams& Params() { return params_; }
    void SetAppType(int32_t apptype) { apptype_ = apptype; }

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
    bool SendLogin(bool reconnect);

    // Stores mode and lays out (0 for height or width: a full layout from the client size).
    bool LayoutPanels(int32_t height, int32_t mode, int32_t width);
    bool SetViewPage(int32_t page);

    // Posts a message to this window (any thread; see PostToUi).
    void Post(int id, intptr_t wparam = 0, intptr_t lparam = 0,
              std::unique_ptr<UiPayload> payload = nullptr);

    // The relay service this window started and supervises; 0 when it holds none (one that
    // already ran is used but never ended by this window).
    pid_t RelayProcessId() const { return processes_.HeldPid(); }
    // The room state the panels share (the members, the own rights, teacher control).
    RoomSession& Session() { return session_; }
    const LayoutState& Layout() const { return layout_; }
    const UserSettings& Settings() const { return settings_; }
    QWidget* Panel(PanelId panel) const { return panels_.Panel(panel); }
    bool Initialised() const { return initialised_; }

    // call_back: the room's services decode the commands, the relay link takes the sends.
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
    // The messages posted to the window, each handed to its owner.
    void OnUiMessage(UiMessageEvent& message);

    // ---- the room's wiring: the handlers of the messages the window and the session own, and
    // the room flows (their decisions are RoomFlows', their panels reached through the panels'
    // hooks).
    void WireRoom();
    void WireFlows();

    // ---- the relay and the link (katopcdlg_relay.cpp): the supervision is RelaySupervisor's
    // (its host RoomRelayHost), the link RoomLink's.
    // A copy the link's thread delivered, handled here unless its connection has gone.
    void OnRelayPacket(UiMessageEvent& message);
    void OnLoginOutcome(const proto::LoginResult& result);
    void OnLoginFailed(int64_t code);
    void ArmRelayTimer();

    LaunchParams params_;  // user, room, time stamp, key, subject, server, ...
    int32_t apptype_ = 0;
    bool initialised_ = false;
    UserSettings settings_;
    LayoutState layout_;

    // The room's machinery. The session outlives every part that watches it; the panels come
    // before the services that reach them through their hooks.
    RoomSession session_;
    RoomRouter router_;
    RoomLink link_;
    RoomPanels panels_;
    RoomCommands commands_;
    RoomSender sender_;
    SystemRelayProcesses processes_;
    RoomRelayHost relay_host_;
    RelaySupervisor supervisor_;
    QTimer* relay_timer_ = nullptr;
    SoundPlayer sound_;
    PulseMixer mixer_;
    std::unique_ptr<RoomFlows> flows_;

    int32_t screen_width_ = 0;
    int32_t screen_height_ = 0;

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
