// The message tables of the handler targets: which messages a script entry can name. The seed
// generator maps its messages through the same tables.
#pragma once

#include <array>

#include "fuzz/support/script.h"
#include "relay/localmessages.h"
#include "relay/messages.h"

namespace fuzztables {

using fuzzscript::Channel;
using fuzzscript::Entry;

// Every message the relay handles from the room client, from the product's own list.
inline const std::array<Entry, kLocalBodyMinimums.size()> kLocal = [] {
    std::array<Entry, kLocalBodyMinimums.size()> t{};
    for (size_t i = 0; i < t.size(); ++i) t[i] = {Channel::kLocal, kLocalBodyMinimums[i].type};
    return t;
}();

// Every message of the room server link, the lost link, and the room client's login and
// logout that start and end what the server answers.
inline constexpr Entry kRoom[] = {
    {Channel::kServer, server::kRoomInfo},
    {Channel::kServer, server::kServerLoginReply},
    {Channel::kServer, server::kNewUserEnter},
    {Channel::kServer, server::kExistingUser},
    {Channel::kServer, server::kUserLeft},
    {Channel::kServer, server::kChatRelay},
    {Channel::kServer, server::kWhiteboardRelay},
    {Channel::kServer, server::kVoiceData},
    {Channel::kServer, server::kVideoRelay},
    {Channel::kServer, server::kStreamInfoRelay},
    {Channel::kServer, server::kDocShareState},
    {Channel::kServer, server::kDocViewRelay},
    {Channel::kServer, server::kHandRaiseRelay},
    {Channel::kServer, server::kViewControlRelay},
    {Channel::kServer, server::kWatchVideo},
    {Channel::kServer, server::kRightsUpdate},
    {Channel::kServer, server::kLeaveRoomReply},
    {Channel::kServer, server::kAddressInfo},
    {Channel::kServer, server::kFileOfferReply},
    {Channel::kServer, server::kFileUploadAck},
    {Channel::kServer, server::kFileDownloadReply},
    {Channel::kServer, server::kFileDownloadData},
    {Channel::kServer, server::kDismissNotice},
    {Channel::kServer, server::kMuteAllNotice},
    {Channel::kServer, server::kAddPeerReply},
    {Channel::kServer, server::kPeerAddedNotice},
    {Channel::kServer, server::kFirstPeerRemovedNotice},
    {Channel::kServerClosed, 0},
    {Channel::kLocal, local_in::kLoginRequest},
    {Channel::kLocal, local_in::kLogoutRequest},
};

// The shared documents: the room client's share requests, the room server's file messages and
// document state, what changes the room around a transfer, and waits that let the file workers
// answer (uploaded pieces, a finished download) before the script goes on.
inline constexpr Entry kDocument[] = {
    {Channel::kLocal, local_in::kDocShareStart},
    {Channel::kLocal, local_in::kDocShareStop},
    {Channel::kLocal, local_in::kDocViewSync},
    {Channel::kServer, server::kRoomInfo},
    {Channel::kServer, server::kDocShareState},
    {Channel::kServer, server::kFileOfferReply},
    {Channel::kServer, server::kFileUploadAck},
    {Channel::kServer, server::kFileDownloadReply},
    {Channel::kServer, server::kFileDownloadData},
    {Channel::kServer, server::kUserLeft},
    {Channel::kServerClosed, 0},
    {Channel::kLocal, local_in::kLoginRequest},
    {Channel::kLocal, local_in::kLogoutRequest},
    {Channel::kWait, 0},
};

// Voice: received VoiceData and what changes the speakers around it.
inline constexpr Entry kVoice[] = {
    {Channel::kServer, server::kVoiceData},
    {Channel::kServer, server::kUserLeft},
    {Channel::kServer, server::kNewUserEnter},
    {Channel::kServer, server::kMuteAllNotice},
    {Channel::kServer, server::kFirstPeerRemovedNotice},
    {Channel::kServer, server::kServerLoginReply},
    {Channel::kLocal, local_in::kSpeakerVolume},
    {Channel::kLocal, local_in::kMicOpenRequest},
    {Channel::kLocal, local_in::kMicCloseRequest},
    {Channel::kLocal, local_in::kLogoutRequest},
    {Channel::kLocal, local_in::kLoginRequest},
};

}  // namespace fuzztables
