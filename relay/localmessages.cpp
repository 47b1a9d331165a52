/*
 * Turns local link bodies into values and values into bodies, without sending anything or keeping
 * state between calls. On the way in, a lookup gives the shortest acceptable body for a message
 * number, and the path decoder checks a counted text before handing out views into the caller's
 * bytes. On the way out, fixed-size bodies are written field by field into zeroed arrays, while
 * variable texts are cut first and then written behind their length. The order of the writes is
 * the wire layout, so reordering them changes the message.
 */
#include "relay/localmessages.h"

#include <cstring>
#include <limits>

#include "common/bytes.h"
#include "relay/messages.h"

// The array size is part of the type: a new message needs the 21 raised here and in the header.
// With fewer rows than the size, the rest would be zero-filled and match type 0.
const std::array<LocalBodyMinimum, 21> kLocalBodyMinimums = {{
    {local_in::kLoginRequest, kLoginRequestSize},
    {local_in::kChatSend, kChatHeaderSize},
    {local_in::kWhiteboardSend, kWhiteboardHeaderSize},
    {local_in::kLogoutRequest, 0},
    {local_in::kVideoFrame, kVideoFrameHeaderSize},
    {local_in::kVideoStreamInfo, kVideoStreamInfoSize},
    {local_in::kMicOpenRequest, kMicOpenRequestSize},
    {local_in::kMicCloseRequest, 0},
    {local_in::kDocViewSync, kDocViewSyncSize},
    {local_in::kDocShareStart, kDocSharePathHeaderSize},
    {local_in::kDocShareStop, 0},
    {local_in::kSpeakerVolume, kSpeakerVolumeSize},
    {local_in::kHandRaise, 0},
    {local_in::kViewControl, kViewControlSize},
    {local_in::kWatchVideoRequest, kWatchVideoRequestSize},
    {local_in::kSpeakControl, kSpeakControlSize},
    {local_in::kDismissMember, kDismissMemberSize},
    {local_in::kMuteAll, 0},
    {local_in::kAddPeerRequest, 0},
    {local_in::kRemovePeerRequest, kRemovePeerRequestSize},
    {local_in::kRemoveFirstPeerRequest, 0},
}};

uint32_t MinimumLocalBody(uint16_t type) {
    for (const LocalBodyMinimum& m : kLocalBodyMinimums)
        if (m.type == type) return m.length;
    return 0;
}

// The views in `out` point into `body`, which must outlive them; on failure `out` is left
// untouched. For n = 6 and "a.txt" with its NUL, the path has 5 bytes and raw_length is 6.
bool DecodeDocSharePath(const uint8_t* body, uint32_t length, DocSharePath& out) {
    ByteReader in(body, length);
    uint32_t n = in.U32();
    // Comparing n with what remains, rather than adding to it, cannot overflow. Bytes after the n
    // counted ones are ignored.
    if (!in.ok() || n == 0 || n > in.remaining()) return false;
    const uint8_t* raw = in.cursor();
    const void* nul = std::memchr(raw, 0, n);
    if (!nul) return false;
    out.path = std::string_view(reinterpret_cast<const char*>(raw),
                                static_cast<size_t>(static_cast<const uint8_t*>(nul) - raw));
    out.raw = raw;
    out.raw_length = n;
    return true;
}

namespace {

// The text up to its first NUL, at most `cap` bytes.
std::string_view CutText(std::string_view text, size_t cap) {
    size_t nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    return text.substr(0, cap);
}

// Text, its length with the NUL in front, and the NUL.
std::vector<uint8_t> CountedText(std::string_view text) {
    // "abc" gives 8 bytes: the length 4, three letters and the NUL.
    std::vector<uint8_t> body(4 + text.size() + 1);
    ByteWriter out(body.data(), body.size());
    out.U32(static_cast<uint32_t>(text.size() + 1));
    out.Bytes(text.data(), text.size());
    out.U8(0);
    return body;
}

}  // namespace

std::vector<uint8_t> EncodeDocSharePath(std::string_view path) {
    path = CutText(path, std::numeric_limits<uint32_t>::max() - 8);
    return CountedText(path);
}

std::vector<uint8_t> EncodeRelayNotice(std::string_view text) {
    // A 300-byte text without a NUL is cut to 259, so its length field says 260 and the body takes
    // 264 bytes.
    return CountedText(CutText(text, kRelayNoticeMaxText));
}

std::array<uint8_t, kUserLeaveSize> EncodeUserLeave(uint32_t user_id, uint32_t rights) {
    std::array<uint8_t, kUserLeaveSize> b{};
    ByteWriter out(b.data(), b.size());
    out.U32(user_id);
    out.U32(rights);
    out.U32(1);
    return b;
}

std::array<uint8_t, kSpeakingStateSize> EncodeSpeakingState(uint32_t user_id, bool stopped) {
    std::array<uint8_t, kSpeakingStateSize> b{};
    ByteWriter out(b.data(), b.size());
    out.U32(user_id);
    out.U8(1);
    out.U8(stopped ? 1 : 0);
    return b;
}

std::array<uint8_t, kWatcherStateSize> EncodeWatcherState(bool watched) {
    std::array<uint8_t, kWatcherStateSize> b{};
    ByteWriter out(b.data(), b.size());
    out.U16(watched ? 1 : 0);
    return b;
}

std::array<uint8_t, kLoginResultSize> EncodeLoginResult(uint32_t result, uint32_t rights,
                                                        std::string_view name, uint32_t volume) {
    std::array<uint8_t, kLoginResultSize> b{};
    ByteWriter out(b.data(), b.size());
    out.U32(result);
    out.U32(rights);
    // Cutting to 19 bytes keeps the field's twentieth for the NUL; the fields add up to 4 + 4 + 20
    // + 4 = 32.
    out.FixedText(CutText(name, kLoginResultNameSize - 1), kLoginResultNameSize);
    out.U32(volume);
    return b;
}

std::array<uint8_t, kLogoutResultSize> EncodeLogoutResult() {
    // Value initialization makes this four zero bytes.
    return {};
}

std::array<uint8_t, kAddPeerResultSize> EncodeAddPeerResult(uint32_t result) {
    std::array<uint8_t, kAddPeerResultSize> b{};
    ByteWriter out(b.data(), b.size());
    out.U32(result);
    return b;
}

std::array<uint8_t, kPeerAddedSize> EncodePeerAdded(uint32_t user_id, uint32_t room_id) {
    std::array<uint8_t, kPeerAddedSize> b{};
    ByteWriter out(b.data(), b.size());
    out.U32(user_id);
    out.U32(room_id);
    return b;
}
