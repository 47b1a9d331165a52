// The room window: the one top-level window of the room client. It reads the settings, builds
// and lays out the eleven panels, is the link client of the relay service and hands its panel
// interface to every panel.
#pragma once

#include <QWidget>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/framelink.h"
#include "common/launchparams.h"
#include "platform/process.h"
#include "platform/qt/uipost.h"
#include "platform/soundplay.h"
#include "roomclient/callback.h"
#include "roomclient/roomlayout.h"
#include "roomclient/roommessages.h"
#include "roomclient/roomsettings.h"
#include "roomclient/skinbitmap.h"

class QEventLoop;
class QTimer;
class MemberListPanel;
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
// How long a relay service this window started may take to listen before the connection is
// given up, and the step in which the window looks again.
inline constexpr int kRelayListenWaitMs = 8000;
inline constexpr int kRelayPollMs = 50;
// A login again after a lost link that brings no answer in this time is sent once more (the
// relay may have found the room server still down). Longer than the relay's own connect limit,
// so that no more than one attempt waits in the relay at a time.
inline constexpr int kReloginWaitMs = 12000;
// The fixed text shown when the link client cannot start.
inline constexpr char kInitNetFailed[] = "init net failed!";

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
    pid_t RelayProcessId() const { return relay_process_.valid() ? relay_process_.pid() : 0; }
    bool LinkConnected() const { return link_.connected(); }

    // The member list panel (null before the panels exist).
    MemberListPanel* MemberList() const;
    // The own member node exists and holds the teacher right.
    bool IsOwnTeacher() const;
    // Teacher control: while it is on, the view commands of a member who is not the teacher
    // are refused. (The status bar keeps the flag once it is built.)
    bool TeacherControlOn() const { return teacher_control_; }
    void SetTeacherControlOn(bool on) { teacher_control_ = on; }
    // The status bar's member count and teacher name.
    int32_t MemberCount() const { return member_count_; }
    const std::string& TeacherName() const { return teacher_name_; }
    // A system line of the chat panel; the text is shown as it stands.
    void AddSystemLine(const std::string& text);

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

    // Relay supervision. The link's thread only copies what arrives and posts it here; every
    // handler below runs on this thread.
    void OnRelayPacket(UiMessageEvent& message);
    void OnLoginResult(const uint8_t* body, uint32_t length);
    void OnUserEnter(const uint8_t* body, uint32_t length, bool entered);
    void OnUserLeave(const uint8_t* body, uint32_t length);
    void OnLogoutResult();
    void OnRelayLost();
    void OnLoginFailed(int64_t code);
    // Starts katops unless something listens on the relay port; false when it could not start.
    bool EnsureRelayRunning();
    // Connects to the relay (waiting, in steps, for one this window started to listen) and logs
    // in; a failure is shown as a box at start and as a system line after a lost link.
    void ConnectRelay(bool reconnect);
    void TryConnectRelay();
    void StepRelayRecovery();
    void OnReloginTimer();
    void ShowMemberCount();
    void ShowSpeakerName();
    void PlayNewMemberSound();
    // A text of the language file with one text argument (at most 259 characters).
    static std::string FormatLang(const char* key, const std::string& argument);

    // The room flows (their own change fills them in).
    bool ToggleMic(int32_t device);
    bool ToggleCamera(int32_t device);
    void DeviceSetting(void* request, int32_t size);
    bool ApplyToSpeak();
    void SendViewState(uint8_t kind, uint8_t value);
    void ResendViewState();
    bool AttachUserVideo(void* request, int32_t size);
    void RefreshTexts();
    void OnHandRaised(const uint8_t* body, uint32_t length);
    void OnUserCameraState(const uint8_t* body, uint32_t length);
    void OnWatcherState(const uint8_t* body, uint32_t length);
    void OnRightsChanged(const uint8_t* body, uint32_t length);
    void OnAllSpeakRightsCleared();
    // Stops the own camera; true when it stopped.
    bool StopOwnCamera();
    void OnUserCommand(intptr_t wparam, intptr_t lparam);
    void OnMediaEvent(intptr_t wparam, intptr_t lparam);
    void OnViewSync(intptr_t wparam, intptr_t lparam);
    // Layout in the current mode.
    void Relayout();
    void SetFullScreen(bool on);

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

    // Counts the connections to the relay: messages posted from an earlier one are dropped.
    std::atomic<uint32_t> link_generation_{1};
    enum class RelayStep { kIdle, kWaitOldRelay, kWaitListening };
    RelayStep relay_step_ = RelayStep::kIdle;
    std::chrono::steady_clock::time_point step_deadline_{};
    pid_t old_relay_pid_ = 0;  // a relay this window did not start, ending after a lost link
    bool connect_reconnect_ = false;
    bool in_room_ = false;  // a LoginResult 0 came on the current connection
    QTimer* relay_timer_ = nullptr;
    QTimer* relogin_timer_ = nullptr;
    bool teacher_control_ = false;
    int32_t member_count_ = 0;
    std::string teacher_name_;
    SoundPlayer sound_;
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
