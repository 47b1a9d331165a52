// Bodies of the local link: the fixed minimum of each message from the room client, and the
// encoders of the messages the relay service builds for it. Relayed bodies (chat, whiteboard,
// video, stream info, view sync, view control, rights, room information) go out as received and
// have no encoder here; MemberInfo has its own in memberrecord.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// ---- Messages from the room client: sizes of their fixed parts
inline constexpr uint32_t kLoginRequestSize = 58;
inline constexpr uint32_t kChatHeaderSize = 68;  // up to and including the text length
inline constexpr uint32_t kChatTextLengthOffset = 64;
inline constexpr uint32_t kWhiteboardHeaderSize = 5;  // sender and operation
inline constexpr uint32_t kVideoFrameHeaderSize = 20;
inline constexpr uint32_t kVideoStreamInfoSize = 18;
inline constexpr uint32_t kVideoFourccOffset = 8;
inline constexpr uint32_t kMicOpenRequestSize = 20;
inline constexpr uint32_t kDocViewSyncSize = 8;
inline constexpr uint32_t kDocSharePathHeaderSize = 4;  // the path length before the path
inline constexpr uint32_t kSpeakerVolumeSize = 8;
inline constexpr uint32_t kViewControlSize = 2;
inline constexpr uint32_t kWatchVideoRequestSize = 6;
inline constexpr uint32_t kSpeakControlSize = 12;
inline constexpr uint32_t kDismissMemberSize = 8;
inline constexpr uint32_t kRemovePeerRequestSize = 12;

// Where the relay writes its own ids into a body it passes on.
inline constexpr uint32_t kSenderIdOffset = 0;
inline constexpr uint32_t kRoomIdOffset = 4;

struct LocalBodyMinimum {
    uint16_t type;
    uint32_t length;  // 0: the body is empty or not read
};

// Every message number the relay handles from the room client, with the shortest body it acts
// on; shorter bodies are dropped.
extern const std::array<LocalBodyMinimum, 21> kLocalBodyMinimums;
// The minimum of one message number; 0 for numbers without a fixed part and unknown ones.
uint32_t MinimumLocalBody(uint16_t type);

// DocShareStart (both directions): u32 n, then n bytes of path ending in a NUL.
struct DocSharePath {
    std::string_view path;  // up to the first NUL
    const uint8_t* raw;     // the n bytes as received, for passing on unchanged
    uint32_t raw_length;    // n
};
// False when the body is shorter than its length field says or the path has no NUL.
bool DecodeDocSharePath(const uint8_t* body, uint32_t length, DocSharePath& out);
// An empty vector when the path does not fit a 32-bit length.
std::vector<uint8_t> EncodeDocSharePath(std::string_view path);

// ---- Messages to the room client
inline constexpr size_t kUserLeaveSize = 12;
inline constexpr size_t kSpeakingStateSize = 6;
inline constexpr size_t kWatcherStateSize = 2;
inline constexpr size_t kLoginResultSize = 32;
inline constexpr size_t kLoginResultNameSize = 20;
inline constexpr size_t kLogoutResultSize = 4;
inline constexpr size_t kAddPeerResultSize = 4;
inline constexpr size_t kPeerAddedSize = 8;
inline constexpr size_t kRelayNoticeMaxText = 259;

// A member left: {user id, the rights it held, 1}.
std::array<uint8_t, kUserLeaveSize> EncodeUserLeave(uint32_t user_id, uint32_t rights);
// {speaker, 1, 0 started or 1 stopped}.
std::array<uint8_t, kSpeakingStateSize> EncodeSpeakingState(uint32_t user_id, bool stopped);
// 1: the first member now watches this member's video; 0: nobody watches any more.
std::array<uint8_t, kWatcherStateSize> EncodeWatcherState(bool watched);
// The name is cut so that its NUL always fits; volume 0 to 100.
std::array<uint8_t, kLoginResultSize> EncodeLoginResult(uint32_t result, uint32_t rights,
                                                        std::string_view name, uint32_t volume);
std::array<uint8_t, kLogoutResultSize> EncodeLogoutResult();
std::array<uint8_t, kAddPeerResultSize> EncodeAddPeerResult(uint32_t result);
std::array<uint8_t, kPeerAddedSize> EncodePeerAdded(uint32_t user_id, uint32_t room_id);
// {n + 1, text, NUL}: the text up to its first NUL, cut to 259 bytes.
std::vector<uint8_t> EncodeRelayNotice(std::string_view text);
