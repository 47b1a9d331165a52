// The room window as the supervisor of its relay service and the client of the local link: the
// relay's start and restart, the login, the panel interface's services, and every message the
// relay sends. Messages are copied on the link's thread and handled on this window's thread, so
// no member node or widget is touched anywhere else.
#include <arpa/inet.h>
#include <unistd.h>

#include <QTimer>
#include <cstdio>
#include <cstring>

#include "common/codepage.h"
#include "common/phrasebank.h"
#include "platform/debuglog.h"
#include "platform/tcplisteners.h"
#include "roomclient/katopcapp.h"
#include "roomclient/katopcdlg.h"
#include "roomclient/locallink.h"
#include "roomclient/memberlist.h"
#include "roomclient/roomevents.h"

namespace {

const char* Lang(const char* key) {
    return get_lang(RoomLanguage(), key, CurrentLangIndex());
}

uint32_t Loopback() {
    return htonl(INADDR_LOOPBACK);
}

std::chrono::steady_clock::time_point After(int milliseconds) {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
}

bool Passed(std::chrono::steady_clock::time_point deadline) {
    return std::chrono::steady_clock::now() >= deadline;
}

// A command's fixed-size argument; false when it is missing or too short.
template <class T>
bool ReadArgument(const void* arg, int32_t size, T& out) {
    if (!arg || size < static_cast<int32_t>(sizeof(T))) return false;
    std::memcpy(&out, arg, sizeof(T));
    return true;
}

}  // namespace

bool FindRelayProcess(RelayProcessInfo* out, std::string_view program_dir) {
    std::string wanted;
    if (!program_dir.empty()) {
        wanted.assign(program_dir);
        if (wanted.back() != '/') wanted.push_back('/');
        wanted += kRelayProgramName;
    }
    for (pid_t pid : FindProcessesByName(kRelayProgramName)) {
        std::string path = ProcessImagePath(pid);
        if (path.empty() || (!wanted.empty() && path != wanted)) continue;
        if (out) {
            out->pid = pid;
            out->path = std::move(path);
        }
        return true;
    }
    return false;
}

// ---- starting the relay, connecting and logging in

bool CkatopcDlg::StartRelay() {
    // A window without a room never connects, and a relay started for it would only wait to be
    // ended: the relay is started for a room only.
    if (params_.userId != 0 && !EnsureRelayRunning())
        Post(WM_SHOW_MESSAGE, 0, 0, UiPayloadOf(ShowMessageText{Lang("kpc_msg_71"), {}}));
    link_.set_handler(this);
    if (!link_.init()) {
        Post(WM_SHOW_MESSAGE, 0, 0, UiPayloadOf(ShowMessageText{kInitNetFailed, {}}));
        return false;
    }
    relay_address_ = Loopback();
    return true;
}

bool CkatopcDlg::EnsureRelayRunning() {
    const uint16_t port = static_cast<uint16_t>(settings_.relay_port);
    // A relay that already listens is used and left running when this window closes.
    if (FindTcpListener(port, Loopback())) return true;
    const std::string& dir = RoomProgramDir();
    relay_process_ = StartProgram(dir + kRelayProgramName, {}, dir);
    if (!relay_process_.valid()) {
        DebugLog("katopc: cannot start %s%s", dir.c_str(), kRelayProgramName);
        return false;
    }
    ReportRoomEvent("relay", "started " + std::to_string(relay_process_.pid()));
    return true;
}

void CkatopcDlg::ConnectRelay(bool reconnect) {
    connect_reconnect_ = reconnect;
    relay_step_ = RelayStep::kWaitListening;
    step_deadline_ = After(kRelayListenWaitMs);
    TryConnectRelay();
}

void CkatopcDlg::TryConnectRelay() {
    if (destroyed_) return;
    const uint16_t port = static_cast<uint16_t>(settings_.relay_port);
    // After a failed init the address stays 0: no connection to it is tried.
    if (relay_address_ != 0 && link_.changeip(relay_address_, port, 0)) {
        relay_step_ = RelayStep::kIdle;
        in_room_ = false;
        ReportRoomEvent("relay", connect_reconnect_ ? "reconnected" : "connected");
        SendLogin(connect_reconnect_);
        if (connect_reconnect_) relogin_timer_->start(kReloginWaitMs);
        return;
    }
    // Only a relay that this window started and that still runs is worth waiting for.
    if (relay_address_ != 0 && relay_process_.valid() && relay_process_.Running() &&
        !Passed(step_deadline_)) {
        relay_timer_->start(kRelayPollMs);
        return;
    }
    relay_step_ = RelayStep::kIdle;
    if (connect_reconnect_) {
        AddSystemLine(Lang("kpc_msg_68"));
    } else {
        Post(WM_SHOW_MESSAGE, 0, 0,
             UiPayloadOf(ShowMessageText{Lang("kpc_msg_68"), std::string(Lang("kpc_msg_1"))}));
    }
}

bool CkatopcDlg::SendLogin(bool reconnect) {
    LoginFields fields;
    fields.reconnect = reconnect;
    fields.apptype = apptype_;
    fields.user_id = params_.userId;
    fields.room_id = params_.roomId;
    fields.key_text = params_.keyId;
    fields.time_stamp = static_cast<uint64_t>(params_.timestamp);
    // The relay hands it to its sound device, which has no use for it here; no native window
    // is made for it.
    fields.window = static_cast<uint32_t>(internalWinId());
    fields.server_address = params_.server;
    fields.server_port = static_cast<uint16_t>(params_.port);
    fields.transfer_mode = static_cast<uint32_t>(params_.transMode);
    std::array<uint8_t, kLoginRequestSize> body;
    if (!EncodeLoginRequest(fields, body)) return false;
    uint8_t* out = nullptr;
    PacketBuffer* buffer = link_.get_send_buff(kLoginRequestSize, &out);
    if (!buffer) return false;
    std::memcpy(out, body.data(), body.size());
    const bool sent = link_.send_packet(buffer, local_in::kLoginRequest);
    if (sent) ReportRoomEvent("login", reconnect ? "sent again" : "sent");
    return sent;
}

void CkatopcDlg::OnReloginTimer() {
    if (in_room_ || !link_.connected()) return;
    // The relay could not reach the room server: it tries again on a new request.
    if (SendLogin(true)) relogin_timer_->start(kReloginWaitMs);
}

// ---- the link's thread

int CkatopcDlg::on_packet(uint16_t type, const uint8_t* body, uint32_t len) {
    const InboundMessage* message = FindInboundMessage(type);
    // Unknown numbers and bodies shorter than what their handler reads are dropped.
    if (!message || !InboundBodyFits(*message, body, len)) return 0;
    switch (message->action) {
        case InboundAction::kPost:
            try {
                std::vector<uint8_t> copy;
                if (len > 0) copy.assign(body, body + len);
                Post(WM_RELAY_PACKET, type, static_cast<intptr_t>(link_generation_.load()),
                     UiPayloadOf(std::move(copy)));
            } catch (...) {
                // Out of memory: this message is lost, the link goes on.
            }
            break;
        case InboundAction::kVideo:
            // The video wall takes frames here, on this thread, under its own lock.
            break;
        case InboundAction::kDrop:
        case InboundAction::kIgnore:
            break;
    }
    return 0;
}

int CkatopcDlg::on_closed() {
    // The relay ended without telling of a lost room server: the window stays without a link.
    return 0;
}

// ---- the user-interface thread

void CkatopcDlg::OnRelayPacket(UiMessageEvent& message) {
    // Messages of a connection that was dropped meanwhile belong to a room that was left.
    if (static_cast<uint32_t>(message.lparam()) != link_generation_.load() || destroyed_) return;
    const auto* copy = message.PayloadAs<std::vector<uint8_t>>();
    if (!copy) return;
    const uint8_t* body = copy->data();
    const uint32_t length = static_cast<uint32_t>(copy->size());
    switch (static_cast<uint16_t>(message.wparam())) {
        case local_out::kUserEnter:
            OnUserEnter(body, length, true);
            break;
        case local_out::kUserPresent:
            OnUserEnter(body, length, false);
            break;
        case local_out::kUserLeave:
            OnUserLeave(body, length);
            break;
        case local_out::kServerLinkLost:
            OnRelayLost();
            break;
        case local_out::kVideoStreamInfo:
            OnUserCameraState(body, length);
            break;
        case local_out::kDocViewSync:
        case local_out::kDocShareStart:
        case local_out::kDocShareStop:
            // The document viewer follows the share (page and zoom, the document, its end).
            break;
        case local_out::kHandRaise:
            OnHandRaised(body, length);
            break;
        case local_out::kViewControl:
            OnViewSync(body[0], body[1]);
            break;
        case local_out::kSpeakingState:
            // Only a speaker's own state; the member list marks the speaker.
            break;
        case local_out::kWatcherState:
            OnWatcherState(body, length);
            break;
        case local_out::kRightsChange:
            OnRightsChanged(body, length);
            break;
        case local_out::kMuteAll:
            OnAllSpeakRightsCleared();
            break;
        case local_out::kRoomInfo: {
            uint32_t flags = 0;
            if (!DecodeRoomFlags(body, length, flags)) break;
            OnMediaEvent(1, 0);
            OnMediaEvent(3, static_cast<intptr_t>(flags));
            break;
        }
        case local_out::kLoginResult:
            OnLoginResult(body, length);
            break;
        case local_out::kChatReceive:
        case local_out::kWhiteboardReceive:
            // The chat panel and the whiteboard show these, in arrival order.
            break;
        case local_out::kLogoutResult: {
            uint32_t value = 0;
            if (ReadArgument(body, static_cast<int32_t>(length), value) && value == 0)
                OnLogoutResult();
            break;
        }
        case local_out::kDismissed:
            ReportRoomEvent("relay", "dismissed");
            Post(WM_CLOSE);
            break;
        default:
            break;
    }
}

void CkatopcDlg::OnLoginResult(const uint8_t* body, uint32_t length) {
    LoginResultBody result;
    if (!DecodeLoginResult(body, length, result)) return;
    if (result.result != 0) {
        OnLoginFailed(result.result);
        return;
    }
    relogin_timer_->stop();
    in_room_ = true;
    auto own = std::make_unique<UserNode>();
    own->info.user_id = params_.userId;
    own->info.rights = result.rights;
    own->info.video_bits = 16;
    std::memcpy(own->info.name, result.name, sizeof own->info.name);
    own->name = WireFieldToUtf8(result.name, sizeof result.name, CurrentLangIndex());
    const std::string name = own->name;
    if (MemberListPanel* list = MemberList()) list->OnMemberAdd(std::move(own), true);
    ++member_count_;
    ShowMemberCount();
    if (result.rights & kRightTeacher) {
        teacher_name_ = name;
        ShowSpeakerName();
    }
    if (QWidget* media = Panel(PanelId::kMedia))
        PostToUi(media, WM_MEDIA_VOLUME, static_cast<intptr_t>(result.volume));
    ReportRoomEvent("login", "ok");
    AddSystemLine(Lang("kpc_msg_loginok"));
}

void CkatopcDlg::OnUserEnter(const uint8_t* body, uint32_t length, bool entered) {
    MemberInfo info;
    if (!DecodeMemberInfo(body, length, info)) return;
    auto node = MakeUserNode(info, CurrentLangIndex());
    const std::string name = node->name;
    if (MemberListPanel* list = MemberList()) list->OnMemberAdd(std::move(node), false);
    // The chat panel adds the name to its recipients.
    if (entered) AddSystemLine(FormatLang("kpc_fmt_enter", name));
    if (info.rights & kRightTeacher) {
        teacher_name_ = name;
        ShowSpeakerName();
    }
    ++member_count_;
    ShowMemberCount();
    if (entered && Command(cmd::kSoundsOff, nullptr, 0) == 0) PlayNewMemberSound();
}

void CkatopcDlg::OnUserLeave(const uint8_t* body, uint32_t length) {
    UserLeaveBody leave;
    if (!DecodeUserLeave(body, length, leave)) return;
    MemberListPanel* list = MemberList();
    // The chat panel takes the name off its recipients with this line.
    if (const UserNode* node = list ? list->Members().FindById(leave.user_id) : nullptr)
        AddSystemLine(FormatLang("kpc_fmt_leave", node->name));
    if (member_count_ > 0) --member_count_;
    ShowMemberCount();
    if (list) list->OnMemberRemove(leave.user_id);
    // The video wall releases the member's cell.
    if (leave.rights & kRightTeacher) OnViewSync(4, 2);  // teacher control ends with the teacher
}

void CkatopcDlg::OnLogoutResult() {
    Post(WM_SHOW_MESSAGE, 0, 0,
         UiPayloadOf(ShowMessageText{Lang("kpc_logout_ok"), std::string(Lang("kpc_msg_1"))}));
}

void CkatopcDlg::OnLoginFailed(int64_t code) {
    ++link_generation_;
    link_.close_socket();
    relogin_timer_->stop();
    relay_step_ = RelayStep::kIdle;
    relay_timer_->stop();
    in_room_ = false;
    const char* key = LoginFailureReasonKey(code);
    const std::string text = FormatLang("kpc_msg_loginfail", key ? Lang(key) : "");
    ReportRoomEvent("login", "failed " + std::to_string(code));
    ShowMessageBox(text, Lang("kpc_msg_1"), true);
    if (code != 0) Post(WM_CLOSE);
}

void CkatopcDlg::OnRelayLost() {
    if (destroyed_ || relay_step_ != RelayStep::kIdle) return;
    const uint16_t port = static_cast<uint16_t>(settings_.relay_port);
    // The relay that lost the room server ends once this connection drops. One this window did
    // not start is found before that, so that the new one is started only after it has gone.
    old_relay_pid_ = 0;
    if (!relay_process_.valid()) {
        pid_t pid = 0;
        RelayProcessInfo found;
        if (FindTcpListener(port, Loopback(), &pid) && pid > 0 && pid != getpid())
            old_relay_pid_ = pid;
        else if (FindRelayProcess(&found, RoomProgramDir()))
            old_relay_pid_ = found.pid;
    }
    ++link_generation_;
    link_.close_socket();
    relogin_timer_->stop();
    in_room_ = false;
    ReportRoomEvent("relay", "lost");
    AddSystemLine(Lang("kpc_disconn_tips"));

    // The room is rebuilt by the next login: no members, no count, no teacher until then.
    if (MemberListPanel* list = MemberList()) list->ClearMemberList();
    // The chat panel's recipients go back to "everyone" and the video wall releases every cell.
    member_count_ = 0;
    teacher_name_.clear();
    ShowMemberCount();
    ShowSpeakerName();
    mic_open_ = false;
    if (camera_on_ && StopOwnCamera()) camera_on_ = false;

    relay_step_ = RelayStep::kWaitOldRelay;
    step_deadline_ = After(kRelayEndWaitMs);
    StepRelayRecovery();
}

void CkatopcDlg::StepRelayRecovery() {
    if (destroyed_) return;
    const bool ended =
        relay_process_.valid() ? relay_process_.Wait(0) : WaitProcessEnd(old_relay_pid_, 0);
    if (!ended && !Passed(step_deadline_)) {
        relay_timer_->start(kRelayPollMs);
        return;
    }
    if (relay_process_.valid()) {
        // Ours and still running after the wait: ended by force.
        if (!ended) {
            relay_process_.Terminate();
            ReportRoomEvent("relay", "ended by force");
        }
        relay_process_ = ProcessHandle{};
    }
    old_relay_pid_ = 0;
    if (!EnsureRelayRunning()) AddSystemLine(Lang("kpc_msg_71"));
    ConnectRelay(true);
}

void CkatopcDlg::AddSystemLine(const std::string& text) {
    // The chat panel's AddSystemMessage shows it.
    ReportRoomEvent("system", text);
}

void CkatopcDlg::ShowMemberCount() {
    ReportRoomEvent("count", std::to_string(member_count_));
}

void CkatopcDlg::ShowSpeakerName() {
    ReportRoomEvent("teacher", teacher_name_);
}

void CkatopcDlg::PlayNewMemberSound() {
    const std::string path = RoomProgramDir() + "sound/newuser.wav";
    ReportRoomEvent("sound", path);
    sound_.Play(path);
}

std::string CkatopcDlg::FormatLang(const char* key, const std::string& argument) {
    // The language file guarantees that the text takes exactly one text argument.
    char text[260];
    std::snprintf(text, sizeof text, Lang(key), argument.c_str());
    return text;
}

MemberListPanel* CkatopcDlg::MemberList() const {
    return dynamic_cast<MemberListPanel*>(Panel(PanelId::kMemberList));
}

bool CkatopcDlg::IsOwnTeacher() const {
    const MemberListPanel* list = MemberList();
    return list && list->Members().OwnIsTeacher();
}

// ---- the panel interface

int32_t CkatopcDlg::Command(int32_t code, void* arg, int32_t size) {
    const bool refused = teacher_control_ && !IsOwnTeacher();
    const MemberListPanel* list = MemberList();
    switch (code) {
        case cmd::kLayoutMode: {
            int32_t mode;
            if (!ReadArgument(arg, size, mode)) return 0;
            SendViewState(0, static_cast<uint8_t>(mode));
            if (refused) return 0;
            LayoutPanels(0, mode, 0);
            return 1;
        }
        case cmd::kChatStrip: {
            uint8_t shown;
            if (!ReadArgument(arg, size, shown)) return 0;
            SendViewState(1, shown != 0);
            if (refused) return 0;
            layout_.chat_strip_shown = shown != 0;
            Relayout();
            return 1;
        }
        case cmd::kLeftColumn:
        case cmd::kRightColumn:
        case cmd::kStatusStrip: {
            uint8_t shown;
            if (!ReadArgument(arg, size, shown)) return 0;
            bool& flag = code == cmd::kLeftColumn    ? layout_.left_column_shown
                         : code == cmd::kRightColumn ? layout_.right_column_shown
                                                     : layout_.status_strip_shown;
            flag = shown != 0;
            Relayout();
            return 1;
        }
        case cmd::kLinkUp:
            return link_.connected() ? 1 : 0;
        case cmd::kViewPage: {
            int32_t page;
            if (!ReadArgument(arg, size, page)) return 0;
            SendViewState(3, static_cast<uint8_t>(page));
            if (refused) return 0;
            SetViewPage(page);
            return 1;
        }
        case cmd::kToggleMic: {
            int32_t device = settings_.record_device;
            if (arg) ReadArgument(arg, size, device);
            return ToggleMic(device) ? 1 : 0;
        }
        case cmd::kToggleCamera: {
            int32_t device = settings_.camera_device;
            if (arg) ReadArgument(arg, size, device);
            return ToggleCamera(device) ? 1 : 0;
        }
        case cmd::kSystemLine: {
            if (!arg) return 0;
            // Shown as it stands: the text carries member names and is never a format.
            const char* text = static_cast<const char*>(arg);
            const size_t n = size > 0 ? strnlen(text, static_cast<size_t>(size)) : strlen(text);
            AddSystemLine(std::string(text, n));
            return 1;
        }
        case cmd::kFullScreen: {
            uint8_t on;
            if (!ReadArgument(arg, size, on)) return 0;
            SendViewState(2, on != 0);
            if (refused) return 0;
            SetFullScreen(on != 0);
            return 1;
        }
        case cmd::kMicOpen:
            return mic_open_ ? 1 : 0;
        case cmd::kCameraOn:
            return camera_on_ ? 1 : 0;
        case cmd::kDeviceSetting:
            if (!arg || size < static_cast<int32_t>(sizeof(DeviceRequest))) return 0;
            DeviceSetting(arg, size);
            return 1;
        case cmd::kFindMemberById: {
            if (!arg || size < static_cast<int32_t>(sizeof(FindMemberRequest))) return 0;
            auto* request = static_cast<FindMemberRequest*>(arg);
            request->node = list ? list->Members().FindById(request->user_id) : nullptr;
            return 1;
        }
        case cmd::kFindMemberByName: {
            if (!arg || size < static_cast<int32_t>(sizeof(FindMemberByNameRequest))) return 0;
            auto* request = static_cast<FindMemberByNameRequest*>(arg);
            request->node =
                list && request->name ? list->Members().FindByName(request->name) : nullptr;
            return 1;
        }
        case cmd::kSoundsOff:
            // The media panel's sound-off switch.
            return 0;
        case cmd::kOwnTeacher:
            return IsOwnTeacher() ? 1 : 0;
        case cmd::kApplyToSpeak:
            return ApplyToSpeak() ? 1 : 0;
        case cmd::kAttachVideo:
            return AttachUserVideo(arg, size) ? 1 : 0;
        case cmd::kOwnRights: {
            uint32_t mask;
            if (!ReadArgument(arg, size, mask)) return 0;
            const UserNode* own = list ? list->Members().Own() : nullptr;
            return own && (own->info.rights & mask) != 0 ? 1 : 0;
        }
        case cmd::kAppendChat:
            // The chat panel's AppendChatText.
            return 1;
        case cmd::kTeacherPresent:
            return list && list->Members().TeacherPresent() ? 1 : 0;
        case cmd::kResendView:
            ResendViewState();
            return 1;
        case cmd::kRefreshTexts:
            RefreshTexts();
            return 1;
        default:
            return 1;
    }
}

bool CkatopcDlg::SendPacket(PacketBuffer* buffer, uint16_t type) {
    return buffer && link_.send_packet(buffer, type);
}

PacketBuffer* CkatopcDlg::GetSendBuffer(uint32_t size, uint8_t** body) {
    return link_.get_send_buff(size, body);
}

PacketBuffer* CkatopcDlg::GetSendBuffer(uint32_t size) {
    return link_.get_send_buff(size);
}

void CkatopcDlg::Relayout() {
    LayoutPanels(0, layout_.layout_mode, 0);
}

void CkatopcDlg::SetFullScreen(bool on) {
    ::SetFullScreen(layout_, *this, on);
    update();
}
