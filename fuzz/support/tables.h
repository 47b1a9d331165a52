// The message tables of the handler targets: which messages a script entry can name. The seed
// generator maps its messages through the same tables.
#pragma once

#include <array>

#include "fuzz/support/script.h"
#include "proto/directory.h"
#include "proto/locallink.h"
#include "proto/messages.h"
#include "proto/values.h"

namespace fuzztables {

using fuzzscript::Channel;
using fuzzscript::Entry;

// Every message the relay handles from the room client, from the product's own list.
inline const std::array<Entry, proto::local_in::kAll.size()> kLocal = [] {
    std::array<Entry, proto::local_in::kAll.size()> t{};
    for (size_t i = 0; i < t.size(); ++i) t[i] = {Channel::kLocal, proto::local_in::kAll[i]};
    return t;
}();

// Every message of the room server link, the lost link, and the room client's login and
// logout that start and end what the server answers.
inline constexpr Entry kRoom[] = {
    {Channel::kServer, proto::server::kRoomInfo},
    {Channel::kServer, proto::server::kServerLoginReply},
    {Channel::kServer, proto::server::kNewUserEnter},
    {Channel::kServer, proto::server::kExistingUser},
    {Channel::kServer, proto::server::kUserLeft},
    {Channel::kServer, proto::server::kChatRelay},
    {Channel::kServer, proto::server::kWhiteboardRelay},
    {Channel::kServer, proto::server::kVoiceData},
    {Channel::kServer, proto::server::kVideoRelay},
    {Channel::kServer, proto::server::kStreamInfoRelay},
    {Channel::kServer, proto::server::kDocShareState},
    {Channel::kServer, proto::server::kDocViewRelay},
    {Channel::kServer, proto::server::kHandRaiseRelay},
    {Channel::kServer, proto::server::kViewControlRelay},
    {Channel::kServer, proto::server::kWatchVideo},
    {Channel::kServer, proto::server::kRightsUpdate},
    {Channel::kServer, proto::server::kLeaveRoomReply},
    {Channel::kServer, proto::server::kAddressInfo},
    {Channel::kServer, proto::server::kFileOfferReply},
    {Channel::kServer, proto::server::kFileUploadAck},
    {Channel::kServer, proto::server::kFileDownloadReply},
    {Channel::kServer, proto::server::kFileDownloadData},
    {Channel::kServer, proto::server::kDismissNotice},
    {Channel::kServer, proto::server::kMuteAllNotice},
    {Channel::kServer, proto::server::kAddPeerReply},
    {Channel::kServer, proto::server::kPeerAddedNotice},
    {Channel::kServer, proto::server::kFirstPeerRemovedNotice},
    {Channel::kServerClosed, 0},
    {Channel::kLocal, proto::local_in::kLoginRequest},
    {Channel::kLocal, proto::local_in::kLogoutRequest},
};

// The shared documents: the room client's share requests, the room server's file messages and
// document state, what changes the room around a transfer, and waits that let the file workers
// answer (uploaded pieces, a finished download) before the script goes on.
inline constexpr Entry kDocument[] = {
    {Channel::kLocal, proto::local_in::kDocShareStart},
    {Channel::kLocal, proto::local_in::kDocShareStop},
    {Channel::kLocal, proto::local_in::kDocViewSync},
    {Channel::kServer, proto::server::kRoomInfo},
    {Channel::kServer, proto::server::kDocShareState},
    {Channel::kServer, proto::server::kFileOfferReply},
    {Channel::kServer, proto::server::kFileUploadAck},
    {Channel::kServer, proto::server::kFileDownloadReply},
    {Channel::kServer, proto::server::kFileDownloadData},
    {Channel::kServer, proto::server::kUserLeft},
    {Channel::kServerClosed, 0},
    {Channel::kLocal, proto::local_in::kLoginRequest},
    {Channel::kLocal, proto::local_in::kLogoutRequest},
    {Channel::kWait, 0},
};

// Voice: received VoiceData and what changes the speakers around it.
inline constexpr Entry kVoice[] = {
    {Channel::kServer, proto::server::kVoiceData},
    {Channel::kServer, proto::server::kUserLeft},
    {Channel::kServer, proto::server::kNewUserEnter},
    {Channel::kServer, proto::server::kMuteAllNotice},
    {Channel::kServer, proto::server::kFirstPeerRemovedNotice},
    {Channel::kServer, proto::server::kServerLoginReply},
    {Channel::kLocal, proto::local_in::kSpeakerVolume},
    {Channel::kLocal, proto::local_in::kMicOpenRequest},
    {Channel::kLocal, proto::local_in::kMicCloseRequest},
    {Channel::kLocal, proto::local_in::kLogoutRequest},
    {Channel::kLocal, proto::local_in::kLoginRequest},
};

// The administration console's replies (the console's channel stands in as kLocal), and the
// console window's turn.
inline constexpr Entry kAdmin[] = {
    {Channel::kLocal, proto::kUserRecordReply},    {Channel::kLocal, proto::kDepartRecordReply},
    {Channel::kLocal, proto::kMeetingRecordReply}, {Channel::kLocal, proto::kAddUserReply},
    {Channel::kLocal, proto::kModifyUserReply},    {Channel::kLocal, proto::kDeleteUserReply},
    {Channel::kLocal, proto::kAddDepartReply},     {Channel::kLocal, proto::kModifyDepartReply},
    {Channel::kLocal, proto::kDeleteDepartReply},  {Channel::kLocal, proto::kAddMeetingReply},
    {Channel::kLocal, proto::kModifyMeetingReply}, {Channel::kLocal, proto::kDeleteMeetingReply},
    {Channel::kLocal, proto::kMeetingUserRecordReply},
    {Channel::kWait, 0},
};

}  // namespace fuzztables
