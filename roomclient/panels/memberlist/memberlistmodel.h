// The member list without its widget: the rows it shows, read from the room's session and
// renewed whenever the members change, the images of their cells, and what the teacher's and
// the members' clicks and menu commands do. Plain C++; the list's widget only shows what this
// gives and asks the user what this asks. Everything runs on the user-interface thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "proto/linkmessages.h"
#include "roomclient/room/roomsession.h"

class RoomSender;
class RoomServices;

// Images of the list's image list, by index; -1 shows none.
enum MemberImage : int {
    kImageNone = -1,
    kImageTeacher = 0,
    kImageStudent = 1,
    kImageMicOn = 2,
    kImageMicOff = 3,
    kImageWatching = 4,
    kImageCamera = 5,
    kImageHand = 6,
};

// The member menu's commands.
inline constexpr int kMenuDismiss = 300;
inline constexpr int kMenuUnused = 301;
inline constexpr int kMenuMuteAll = 302;

class MemberListModel {
public:
    MemberListModel(RoomSession& room, RoomSender& out, RoomServices& services);

    // The rows, row 0 first: each row's member, or null where nobody is (row 0 without a
    // teacher shows the placeholder). Of two teachers the later one holds row 0. The nodes are
    // valid until the members change.
    std::vector<const UserNode*> Rows() const;
    // The images of a row's four cells (name, hand, microphone, camera); null: the placeholder.
    static std::array<int, 4> CellImages(const UserNode* node, bool own);
    // Row 0's member: of two teachers the later one; null without a teacher.
    const UserNode* TeacherRow() const;
    const MemberRoster& Members() const { return room_.Members(); }
    bool IsOwn(const UserNode* node) const { return node && node == room_.Own(); }

    // A click on a cell of the list (row, column); a miss (-1) does nothing. The teacher's
    // questions go through `ask`.
    void OnCellClick(int row, int column);
    // The member menu's items for a right click that hit `row` (-1: none) while the list's
    // selection mark is `selected`.
    struct MenuState {
        bool dismiss = false;
        bool mute_all = false;
    };
    MenuState MenuFor(int row, int selected) const;
    // A command of the member menu, with the list's selection mark.
    void OnCommand(int id, int selected);
    // SpeakingState: a member started or stopped speaking.
    void OnSpeakingState(const proto::SpeakingState& m);

    // The rows changed: a member came or went (kMembers with its id; id 0: the room was left)
    // or changed (kMemberUpdated).
    std::function<void(const SessionNotice& notice)> on_rows;
    // Asks the user a yes-or-no question (No the default); true for Yes.
    std::function<bool(const std::string& text, const std::string& caption)> ask;
    // A language text (UTF-8) in the current language; the key without one.
    std::function<std::string(const char* key)> text;

private:
    void OnNotice(const SessionNotice& notice);
    std::string Text(const char* key) const { return text ? text(key) : std::string(key); }
    bool Ask(const char* format_key, const std::string& name, const char* caption_key);
    void SendSpeak(uint32_t user_id, proto::SpeakGrant grant, proto::SpeakReason reason);

    RoomSession& room_;
    RoomSender& out_;
    RoomServices& services_;
    SessionWatch watch_;
};
