// The member list without its widget: the rows it shows, read from the room's session and
// renewed whenever the members change. Plain C++; the list's widget only shows what this gives.
// Everything runs on the user-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "roomclient/room/roomsession.h"

class RoomSender;

class MemberListModel {
public:
    MemberListModel(const RoomSession& room, RoomSender& out);

    // The rows, row 0 first: each row's member, or null where nobody is (row 0 without a
    // teacher shows the placeholder). Of two teachers the later one holds row 0. The nodes are
    // valid until the members change.
    std::vector<const UserNode*> Rows() const;

    // The rows changed (a member came, went or changed, or the room was left).
    std::function<void()> on_rows;

private:
    void OnNotice(const SessionNotice& notice);

    const RoomSession& room_;
    // The teacher's answers and the watch requests will go out here with the list's clicks.
    [[maybe_unused]] RoomSender& out_;
    SessionWatch watch_;
};
