/*
 * Turns the session's members into list rows, and the list's clicks and menu commands into records
 * for the relay. Rows are not stored: each call reads the roster afresh, and a session notice only
 * passes word that they changed. A teacher's change to who may speak is first confirmed through
 * ask, then sent, then written into the session's member state without waiting for an answer.
 */
#include "roomclient/panels/memberlist/memberlistmodel.h"

#include "proto/values.h"
#include "roomclient/room/roomflows.h"
#include "roomclient/room/roomsender.h"
#include "roomclient/room/roomservices.h"

MemberListModel::MemberListModel(RoomSession& room, RoomSender& out, RoomServices& services)
    : room_(room), out_(out), services_(services) {
    // The callback captures this, so the model must stay at its address while the watch is held.
    watch_ = room_.Watch([this](const SessionNotice& n) { OnNotice(n); });
}

std::vector<const UserNode*> MemberListModel::Rows() const {
    const MemberRoster& members = room_.Members();
    // The roster's row count fixes the size; a node whose row lies outside it is skipped and does
    // not lengthen the list.
    std::vector<const UserNode*> rows(static_cast<size_t>(members.RowCount()), nullptr);
    // In order of arrival, so that of two teachers the later one holds row 0.
    for (const auto& node : members.Nodes())
        if (node->row >= 0 && node->row < members.RowCount())
            rows[static_cast<size_t>(node->row)] = node.get();
    return rows;
}

const UserNode* MemberListModel::TeacherRow() const {
    const UserNode* teacher = nullptr;
    // There is no early exit: the last match wins, which agrees with what Rows puts in row 0.
    for (const auto& node : room_.Members().Nodes())
        if (node->row == 0) teacher = node.get();
    return teacher;
}

std::array<int, 4> MemberListModel::CellImages(const UserNode* node, bool own) {
    if (!node) return {kImageTeacher, kImageNone, kImageNone, kImageNone};
    const uint32_t state = node->info.state;
    // A student with a raised hand who is neither speaking, watched nor sending video gives {1, 6,
    // 3, -1}.
    std::array<int, 4> images{};
    images[0] = node->row == 0 ? kImageTeacher : kImageStudent;
    images[1] = state & kMemberHandRaised ? kImageHand : kImageNone;
    images[2] = state & kMemberSpeaking ? kImageMicOn : kImageMicOff;
    // The own camera is read from state bits, where on outranks ready; another member's cell shows
    // watching first, then a camera if video_fourcc is non-zero.
    if (own) {
        images[3] = state & kMemberCameraOn      ? kImageWatching
                    : state & kMemberCameraReady ? kImageCamera
                                                 : kImageNone;
    } else {
        images[3] = state & kMemberWatched       ? kImageWatching
                    : node->info.video_fourcc != 0 ? kImageCamera
                                                   : kImageNone;
    }
    return images;
}

bool MemberListModel::Ask(const char* format_key, const std::string& name,
                          const char* caption_key) {
    // Without a handler the answer is No, so the caller neither sends nor changes anything.
    if (!ask) return false;
    return ask(FormatWithText(Text(format_key), name), Text(caption_key));
}

void MemberListModel::SendSpeak(uint32_t user_id, proto::SpeakGrant grant,
                                proto::SpeakReason reason) {
    proto::to_relay::SpeakControl m;
    m.user_id = user_id;
    m.grant = grant;
    m.reason = reason;
    out_.Send(m);
}

void MemberListModel::OnCellClick(int row, int column) {
    if (row < 0) return;
    // Of two teachers in row 0 the later one is shown.
    const UserNode* node = row == 0 ? TeacherRow() : room_.FindMemberByRow(row);
    if (!node) return;
    // Id and name are copied before any question is put, because a node is valid only until the
    // members change; once the question is answered, only the id is used.
    const uint32_t id = node->info.user_id;
    const std::string name = node->name;
    const bool own = IsOwn(node);
    switch (column) {
        case 1:
            if (!room_.IsOwnTeacher() || own || !(node->info.state & kMemberHandRaised)) return;
            if (!Ask("kpc_fmt_allowapply", name, "kpc_msg_29")) return;
            SendSpeak(id, proto::SpeakGrant::kGrant, proto::SpeakReason::kAnswerToHand);
            // Only the hand is lowered here. Unlike column 2, this leaves the speaking bit to the
            // SpeakingState record.
            room_.SetMemberState(id, kMemberHandRaised, false);
            return;
        case 2:
            if (own || !room_.IsOwnTeacher()) return;
            if (node->info.state & kMemberSpeaking) {
                if (!Ask("kpc_fmt_cancelsay", name, "kpc_msg_1")) return;
                SendSpeak(id, proto::SpeakGrant::kWithdraw, proto::SpeakReason::kTeacherChoice);
                room_.SetMemberState(id, kMemberSpeaking, false);
            } else {
                if (!Ask("kpc_fmt_letsay", name, "kpc_msg_1")) return;
                SendSpeak(id, proto::SpeakGrant::kGrant, proto::SpeakReason::kTeacherChoice);
                room_.SetMemberState(id, kMemberSpeaking, true);
            }
            return;
        case 3: {
            if (own) {
                services_.ToggleCamera(std::nullopt);
                return;
            }
            // Tested before video_fourcc, so that a watched member whose video_fourcc has become 0
            // can still be let go.
            if (node->info.state & kMemberWatched) {
                StopWatchingMember(room_, out_, services_, id);
                return;
            }
            if (node->info.video_fourcc == 0) return;
            // A copy, so the address passed on stays good during the call even if the members
            // change.
            const proto::MemberInfo info = node->info;
            // The watch request goes whether or not a cell was free.
            services_.AttachUserVideo(kOpenVideoCell, id, &info);
            proto::to_relay::WatchVideoRequest watch;
            watch.user_id = id;
            watch.value = proto::WatchRequest::kStart;
            out_.Send(watch);
            room_.SetMemberState(id, kMemberWatched, true);
            return;
        }
        default:
            return;
    }
}

MemberListModel::MenuState MemberListModel::MenuFor(int row, int selected) const {
    MenuState state;
    const bool teacher = room_.IsOwnTeacher();
    // The click must hit the selected row: row 4 with row 2 selected offers no dismissal. The test
    // for row >= 0 keeps a miss (-1) from matching an empty selection (-1).
    state.dismiss = teacher && row >= 0 && selected == row;
    state.mute_all = teacher;
    return state;
}

void MemberListModel::OnCommand(int id, int selected) {
    // The role is tested again and does not rest on MenuFor; the own row, which MenuFor does not
    // exclude, is refused below.
    if (!room_.IsOwnTeacher()) return;
    if (id == kMenuDismiss) {
        if (selected < 0) return;
        const UserNode* node = selected == 0 ? TeacherRow() : room_.FindMemberByRow(selected);
        if (!node || IsOwn(node)) return;
        proto::to_relay::DismissMember m;
        m.user_id = node->info.user_id;
        // No node is removed here; the row stays until the session's members change.
        out_.Send(m);
    } else if (id == kMenuMuteAll) {
        out_.Send(proto::to_relay::MuteAll{});
    }
}

void MemberListModel::OnSpeakingState(const proto::SpeakingState& m) {
    // A record with another mark is dropped before it touches the session; with the right one, a
    // change other than kStarted clears the bit.
    if (m.mark != proto::kSpeakingMark) return;
    room_.SetMemberState(m.user_id, kMemberSpeaking, m.change == proto::SpeakingChange::kStarted);
}

void MemberListModel::OnNotice(const SessionNotice& notice) {
    // Other session changes do not alter the rows, so the widget is not told of them.
    if (notice.change != SessionChange::kMembers && notice.change != SessionChange::kMemberUpdated)
        return;
    if (on_rows) on_rows(notice);
}
