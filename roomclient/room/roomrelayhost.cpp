/*
 * Passes requests about the relay connection on to the link, the session, the services and the
 * window's callbacks. A callback that is not set is skipped, and a login without one counts as not
 * sent.
 */
#include "roomclient/room/roomrelayhost.h"

#include "common/phrasebank.h"
#include "roomclient/katopcapp.h"
#include "roomclient/room/roomlink.h"
#include "roomclient/room/roomservices.h"
#include "roomclient/room/roomsession.h"
#include "roomclient/roomevents.h"

bool RoomRelayHost::LinkReady() const {
    return link_.Initialised();
}

bool RoomRelayHost::ConnectLink() {
    // Once closed is set, no new connection is tried, whatever the link's state.
    return !closed && link_.Connect(port);
}

bool RoomRelayHost::LinkConnected() const {
    return link_.Connected();
}

void RoomRelayHost::DropLink() {
    link_.Drop();
}

bool RoomRelayHost::SendLogin(bool reconnect) {
    return send_login && send_login(reconnect);
}

void RoomRelayHost::ShowNotice(const char* text_key, const char* caption_key) {
    if (show_notice) show_notice(text_key, caption_key);
}

void RoomRelayHost::SystemLine(const char* text_key) {
    services_.AddSystemMessage(get_lang(RoomLanguage(), text_key, CurrentLangIndex()));
}

void RoomRelayHost::LeaveRoom() {
    // The chat's recipients and the video cells follow the session.
    session_.LeaveRoom();
    // Called after the session has left, so the callback sees the room as already gone.
    if (room_left) room_left();
}

void RoomRelayHost::Report(std::string_view text) {
    ReportRoomEvent("relay", text);
}
