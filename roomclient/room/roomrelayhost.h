// What the relay supervision asks of the room, each served by its owner: the link's state,
// connection and drop by RoomLink, the lines of the chat through the room's services, the room's
// end by the session and the flows, the reports to the room's watchers. The login and the
// notices are the window's (it knows the launch and owns the message boxes), reached through
// two calls it sets. Everything runs on the user-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "roomclient/room/relaysupervisor.h"

class RoomLink;
class RoomServices;
class RoomSession;

class RoomRelayHost final : public RelaySupervisor::Host {
public:
    RoomRelayHost(RoomLink& link, RoomSession& session, RoomServices& services)
        : link_(link), session_(session), services_(services) {}

    // The relay port on 127.0.0.1 (the settings').
    uint16_t port = 0;
    // Set when the window goes: no connection is made after it.
    bool closed = false;
    // The window's: the login request, and a notice as a message box (an error box without a
    // caption key).
    std::function<bool(bool reconnect)> send_login;
    std::function<void(const char* text_key, const char* caption_key)> show_notice;
    // After the session left the room (the flows' media go).
    std::function<void()> room_left;

    bool LinkReady() const override;
    bool ConnectLink() override;
    bool LinkConnected() const override;
    void DropLink() override;
    bool SendLogin(bool reconnect) override;
    void ShowNotice(const char* text_key, const char* caption_key) override;
    void SystemLine(const char* text_key) override;
    void LeaveRoom() override;
    void Report(std::string_view text) override;

private:
    RoomLink& link_;
    RoomSession& session_;
    RoomServices& services_;
};
