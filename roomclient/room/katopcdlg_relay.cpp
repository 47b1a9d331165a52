// The room window's side of the relay and the local link: the relay's start, the login, the
// copies the link's thread delivers, and the outcomes of the login. The supervision's decisions
// are RelaySupervisor's, what it asks of the room RoomRelayHost's. Every handler here runs on
// the user-interface thread.
#include <arpa/inet.h>

#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "common/phrasebank.h"
#include "roomclient/katopcapp.h"
#include "roomclient/room/katopcdlg.h"
#include "roomclient/roomevents.h"

namespace {

const char* Lang(const char* key) {
    return get_lang(RoomLanguage(), key, CurrentLangIndex());
}

// A text of the language file with one text argument (at most 259 characters).
std::string FormatLang(const char* key, const std::string& argument) {
    // The language file guarantees that the text takes exactly one text argument.
    char text[260];
    std::snprintf(text, sizeof text, Lang(key), argument.c_str());
    return text;
}

}  // namespace

// ---- starting the relay and logging in

bool CkatopcDlg::StartRelay() {
    // A window without a room never connects, and a relay started for it would only wait to be
    // ended: the relay is started for a room only.
    if (params_.userId != 0 && !supervisor_.EnsureRunning())
        Post(WM_SHOW_MESSAGE, 0, 0, UiPayloadOf(ShowMessageText{Lang("kpc_msg_71"), {}}));
    if (!link_.Init()) {
        Post(WM_SHOW_MESSAGE, 0, 0, UiPayloadOf(ShowMessageText{kInitNetFailed, {}}));
        return false;
    }
    return true;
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
    proto::to_relay::LoginRequest request;
    if (!MakeLoginRequest(fields, request)) return false;
    const bool sent = sender_.Send(request) == SendOutcome::kSent;
    if (sent) ReportRoomEvent("login", reconnect ? "sent again" : "sent");
    return sent;
}

void CkatopcDlg::ArmRelayTimer() {
    const auto due = supervisor_.Due();
    if (!due || destroyed_) {
        relay_timer_->stop();
        return;
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
        *due - std::chrono::steady_clock::now());
    relay_timer_->start(static_cast<int>(std::max<int64_t>(0, wait.count())));
}

// ---- what the link delivers

void CkatopcDlg::OnRelayPacket(UiMessageEvent& message) {
    // Messages of a connection that was dropped meanwhile belong to a room that was left.
    if (destroyed_ || !link_.Current(static_cast<uint32_t>(message.lparam()))) return;
    const auto* copy = message.PayloadAs<std::vector<uint8_t>>();
    if (!copy) return;
    router_.Dispatch(static_cast<uint16_t>(message.wparam()), *copy);
}

void CkatopcDlg::OnLoginOutcome(const proto::LoginResult& result) {
    if (result.result != 0) {
        OnLoginFailed(result.result);
        return;
    }
    supervisor_.OnLoginAccepted();
    ArmRelayTimer();
    ReportRoomEvent("login", "ok");
}

void CkatopcDlg::OnLoginFailed(int64_t code) {
    link_.Drop();
    supervisor_.OnLoginRefused();
    ArmRelayTimer();
    const char* key = LoginFailureReasonKey(code);
    const std::string text = FormatLang("kpc_msg_loginfail", key ? Lang(key) : "");
    ReportRoomEvent("login", "failed " + std::to_string(code));
    ShowMessageBox(text, Lang("kpc_msg_1"), true);
    if (code != 0) Post(WM_CLOSE);
}

// ---- the panel interface

int32_t CkatopcDlg::Command(int32_t code, void* arg, int32_t size) {
    return commands_.Command(code, arg, size);
}

bool CkatopcDlg::SendPacket(PacketBuffer* buffer, uint16_t type) {
    return commands_.SendPacket(buffer, type);
}

PacketBuffer* CkatopcDlg::GetSendBuffer(uint32_t size, uint8_t** body) {
    return commands_.GetSendBuffer(size, body);
}

PacketBuffer* CkatopcDlg::GetSendBuffer(uint32_t size) {
    return commands_.GetSendBuffer(size);
}
