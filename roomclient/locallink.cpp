/*
 * Packs the login request, and checks and unpacks the bodies that arrive over the link. The rules
 * for each message number are held as table data: FindInboundMessage picks the row,
 * InboundBodyFits measures a body against it, and the row's action says what becomes of the
 * message. The Decode functions read by position, so the order of their reads is the wire layout.
 * Nothing here keeps state between calls.
 */
#include "roomclient/locallink.h"

#include <cstring>

#include "common/bytes.h"
#include "common/launchparams.h"
#include "common/phrasebank.h"

bool EncodeLoginRequest(const LoginFields& f, std::array<uint8_t, kLoginRequestSize>& out) {
    // Tested before out is touched, so a refused request leaves the caller's buffer as it was.
    if (f.key_text.size() > static_cast<size_t>(kLaunchMaxKeyIdLength)) return false;
    // Zeroed first because a short key fills only the front: 16 digits give 8 bytes and the other
    // 12 stay zero.
    uint8_t key[kLoginKeyFieldSize] = {};
    HexToBytes(key, sizeof key, f.key_text.data(), static_cast<int>(f.key_text.size()));

    out.fill(0);
    ByteWriter w(out.data(), out.size());
    w.U32(f.reconnect ? kLoginReconnect : 0);
    w.I32(f.apptype);
    w.U32(f.user_id);
    w.U32(f.room_id);
    w.Bytes(key, sizeof key);
    w.U64(f.time_stamp);
    w.U32(f.window);
    w.Raw32(f.server_address);
    w.U16(f.server_port);
    w.U32(f.transfer_mode);
    // The writes above add up to 4+4+4+4+20+8+4+4+2+4 = 58 bytes. Comparing the position with the
    // request size catches a field added, dropped or resized without the constant following.
    return w.ok() && w.pos() == kLoginRequestSize;
}

namespace {

using A = InboundAction;
using namespace local_out;

constexpr uint32_t kHandRaiseSize = 8;
constexpr uint32_t kRightsChangeSize = 16;
constexpr uint32_t kChatCountOffset = kChatTextLengthOffset;
constexpr uint32_t kVideoCountOffset = 8;

}  // namespace

// The array size must equal the number of rows: with too few, the tail would be zero-filled rows
// that match type 0 and have a null name. A row with fixed 0 and count_at -1 accepts a body of any
// length.
const std::array<InboundMessage, 25> kInboundMessages = {{
    {kUserEnter, "UserEnter", kMemberInfoSize, -1, false, A::kPost},
    {kUserPresent, "UserPresent", kMemberInfoSize, -1, false, A::kPost},
    {kUserLeave, "UserLeave", kUserLeaveSize, -1, false, A::kPost},
    {kServerLinkLost, "ServerLinkLost", 0, -1, false, A::kPost},
    {kRelayNotice, "RelayNotice", 0, -1, false, A::kDrop},
    {kVideoFrame, "VideoFrame", kVideoFrameHeaderSize, kVideoCountOffset, false, A::kVideo},
    {kVideoStreamInfo, "VideoStreamInfo", kVideoStreamInfoSize, -1, false, A::kPost},
    {kDocViewSync, "DocViewSync", kDocViewSyncSize, -1, false, A::kPost},
    {kDocShareStart, "DocShareStart", kDocSharePathHeaderSize, 0, true, A::kPost},
    {kDocShareStop, "DocShareStop", 0, -1, false, A::kPost},
    {kHandRaise, "HandRaise", kHandRaiseSize, -1, false, A::kPost},
    {kViewControl, "ViewControl", kViewControlSize, -1, false, A::kPost},
    {kSpeakingState, "SpeakingState", kSpeakingStateSize, -1, false, A::kPost},
    {kWatcherState, "WatcherState", kWatcherStateSize, -1, false, A::kPost},
    {kRightsChange, "RightsChange", kRightsChangeSize, -1, false, A::kPost},
    {kMuteAll, "MuteAll", 0, -1, false, A::kPost},
    {kRoomInfo, "RoomInfo", kRoomInfoMinimum, -1, false, A::kPost},
    {kLoginResult, "LoginResult", kLoginResultSize, -1, false, A::kPost},
    {kChatReceive, "ChatReceive", kChatHeaderSize, kChatCountOffset, false, A::kPost},
    {kWhiteboardReceive, "WhiteboardReceive", kWhiteboardHeaderSize, -1, false, A::kPost},
    {kLogoutResult, "LogoutResult", kLogoutResultSize, -1, false, A::kPost},
    {kDismissed, "Dismissed", 0, -1, false, A::kPost},
    {kAddPeerResult, "AddPeerResult", 0, -1, false, A::kIgnore},
    {kPeerAdded, "PeerAdded", 0, -1, false, A::kIgnore},
    {kFirstPeerRemoved, "FirstPeerRemoved", 0, -1, false, A::kIgnore},
}};

// The first matching row wins, so a number must not appear twice. The result points into the
// constant table and stays valid for the life of the program.
const InboundMessage* FindInboundMessage(uint16_t type) {
    for (const InboundMessage& m : kInboundMessages)
        if (m.type == type) return &m;
    return nullptr;
}

bool InboundBodyFits(const InboundMessage& m, const uint8_t* body, uint32_t length) {
    // Has to come before the fixed-size test, which would otherwise refuse the empty body that
    // such a row allows.
    if (length == 0 && m.may_be_empty) return true;
    if (length > 0 && !body) return false;
    if (length < m.fixed) return false;
    if (m.count_at < 0) return true;
    ByteReader in(body, length);
    in.Skip(static_cast<size_t>(m.count_at));
    // Widened before the addition: with a fixed part of 12, a count of 0xFFFFFFFF would wrap to 11
    // in 32 bits and pass. A count of 20 needs at least 32 bytes; a longer body passes too.
    const uint64_t counted = in.U32();
    return in.ok() && uint64_t{m.fixed} + counted <= length;
}

bool DecodeLoginResult(const uint8_t* body, uint32_t length, LoginResultBody& out) {
    ByteReader in(body, length);
    // Fields are stored before the reader is asked whether the body was long enough, so out means
    // something only when the result is true.
    out.result = in.U32();
    out.rights = in.U32();
    in.Bytes(out.name, sizeof out.name);
    out.volume = in.U32();
    return in.ok();
}

bool DecodeUserLeave(const uint8_t* body, uint32_t length, UserLeaveBody& out) {
    // Unlike the other two decoders, this one tests the length first, so a short body leaves out
    // unchanged.
    if (length < kUserLeaveSize) return false;
    ByteReader in(body, length);
    out.user_id = in.U32();
    out.rights = in.U32();
    return in.ok();
}

bool DecodeRoomFlags(const uint8_t* body, uint32_t length, uint32_t& flags) {
    ByteReader in(body, length);
    in.Skip(kRoomInfoFlagsOffset);
    flags = in.U32();
    return in.ok();
}

const char* LoginFailureReasonKey(int64_t code) {
    switch (code) {
        case 0:
            return LangKey("Success");
        case 1:
            return LangKey("kpc_user_dontexist");
        case 2:
            return LangKey("kpc_invalidpwd");
        case 3:
            return LangKey("kpc_room_dontexist");
        case 4:
            return LangKey("kpc_access_denied");
        case 5:
            return LangKey("kpc_already_login");
        default:
            // Callers must test for null before they look the key up.
            return nullptr;
    }
}
