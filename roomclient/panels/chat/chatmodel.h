// The chat panel without its widgets: the lines it shows (chat lines with their header, system
// lines with their time stamp), the recipient list kept by user id, the coding of chat texts
// with their face markers and the wire code page, and which links may be opened. Plain C++;
// everything runs on the user-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "proto/linkmessages.h"
#include "roomclient/room/roomservices.h"
#include "roomclient/room/roomsession.h"

class RoomRouter;
class RoomSender;
struct PanelHooks;
struct RoomContext;

// Faces 0 to 89 have pictures (Faces/00.gif to 89.gif); a marker of another index shows a
// placeholder.
inline constexpr int kFaceCount = 90;
inline constexpr int kNoFacePicture = -1;
// A face inside chat text: the bytes 1, 0 and the index as a 32-bit little-endian number.
inline constexpr size_t kFaceMarkerSize = 6;

// A run of text (UTF-8, "\n" for a line break) or a face.
struct ChatPiece {
    bool is_face = false;
    int face = 0;      // 0 to 89, or kNoFacePicture
    std::string text;  // a run's text
    bool operator==(const ChatPiece&) const = default;
};
ChatPiece TextPiece(std::string text);
ChatPiece FacePiece(int face);

// The picture a marker's index shows: the index itself for 0 to 89, else kNoFacePicture.
int ShownFace(int64_t index);

// The wire text of pieces in the code page of the language (line breaks as 13, 10, faces as
// markers), without the closing NUL.
std::string EncodeChatText(const std::vector<ChatPiece>& pieces);
// The pieces of a received coded text: a marker counts only when its six bytes lie within the
// text; a run ends at a zero byte and is converted from the language's code page.
std::vector<ChatPiece> DecodeChatText(std::string_view coded);

// Where a link was clicked: the user's own input box, or a box that shows others' lines.
enum class LinkSource { kInput, kShown };
// Links from shown lines open only as http, https or mailto; the own input also as ftp.
bool ChatLinkAllowed(std::string_view href, LinkSource source);

struct ChatLine {
    std::string header;  // UTF-8
    uint32_t header_colour = 0xFF0000;
    std::vector<ChatPiece> pieces;
    ChatFormat format;
};

// A recipient: everybody (entry 0) or a member, kept by user id.
struct ChatRecipient {
    uint32_t user_id = proto::kChatEverybody;
    std::string name;
};

struct ClockTime {
    int hour = 0;
    int minute = 0;
    int second = 0;
};

class ChatModel {
public:
    ChatModel(const RoomSession& room, RoomSender& out, RoomServices& services,
              const RoomContext& context);

    // Takes its records from the router: chat, and its step of the login and of the members'
    // comings and goings.
    void Register(RoomRouter& router);
    // Serves the room's system lines and history lines (AddSystemMessage, AppendChatText)
    // through the hooks.
    void FillHooks(PanelHooks& hooks);

    // Records in, from the router.
    void ShowChatMessage(const proto::ChatMessage& m);
    void OnLogin(const proto::LoginResult& m);
    void OnPresent(const proto::MemberInfo& m);
    void OnEnter(const proto::MemberInfo& m);
    void RemoveChatRecipient(const proto::UserLeave& m);

    // A system line, shown as it stands up to a NUL (cut to kMaxSystemLine bytes).
    void AddSystemLine(std::string_view text);
    // A line for the history: the header (cut to kMaxChatHeader bytes) and the coded text
    // decoded; false, and nothing shown, when the text is longer than a chat text may be.
    bool AppendChatText(std::string_view header, uint32_t header_colour,
                        std::string_view coded_text, const ChatFormat& format);

    // kNothing: link down, no chat right or empty input (nothing shown). kTooLong, kNoRecipient
    // and kNoBuffer write a system line; kRefused (the link did not take it) shows nothing.
    // Only kSent echoes the line; the input stays for every other result.
    enum class SendResult { kSent, kNothing, kTooLong, kNoRecipient, kNoBuffer, kRefused };
    // The user's line to the chosen recipient.
    SendResult Send(const std::vector<ChatPiece>& input, bool private_checked,
                    const ChatFormat& format);

    // Asks the room to fold (false) or unfold the chat strip; true when it did.
    bool SwitchStrip(bool expand);

    // Entry 0 is everybody; the members in the order they came, duplicates of names kept.
    const std::vector<ChatRecipient>& Recipients() const { return recipients_; }
    // The user chose an entry of the recipient box, by user id (kChatEverybody: entry 0); an id
    // not in the list changes nothing.
    void ChooseRecipient(uint32_t user_id);
    // The index in Recipients() of the chosen entry; -1 (no entry) from the chosen member's
    // leaving until the user chooses again or the list is reset, however the members come and
    // go meanwhile.
    int ChosenRecipient() const;
    // Entry 0 alone, and chosen.
    void ResetChatRecipients();
    // The text of entry 0 in the current language (after a language change).
    void RelabelEverybody();

    // To the view.
    std::function<void(const ChatLine&)> on_chat_line;
    std::function<void(const std::string& stamp, const std::string& text)> on_system_line;
    std::function<void()> on_recipients;
    // The message sound (a file path), when sounds are on.
    std::function<void(const std::string& path)> play_sound;
    // The local time; replaceable for tests.
    std::function<ClockTime()> clock;

private:
    std::string Format(const char* key, ClockTime t, const std::string& a,
                       const std::string* b = nullptr) const;
    void AddRecipient(const proto::MemberInfo& m);
    void Emit(const ChatLine& line);

    const RoomSession& room_;
    RoomSender& out_;
    RoomServices& services_;
    const RoomContext& context_;
    std::vector<ChatRecipient> recipients_;
    uint32_t chosen_ = proto::kChatEverybody;
    // The chosen member has left: a private line is refused rather than sent to everybody.
    bool chosen_left_ = false;
    SessionWatch watch_;
};
