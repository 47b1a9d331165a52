/*
 * Turns chat records and members' comings and goings into lines for the view, and the user's input
 * into a chat record for the relay. Incoming text becomes pieces in DecodeChatText and leaves
 * through on_chat_line; outgoing pieces become wire text in EncodeChatText, and Send echoes the
 * line by decoding that same text. The recipient list, chosen_ and chosen_left_ are shared state:
 * the member handlers and ChooseRecipient change them, and Send reads the choice. Entry 0 stands
 * for everybody and exists from the constructor on, which removal and relabelling rely on.
 */
#include "roomclient/panels/chat/chatmodel.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/codepage.h"
#include "proto/codec.h"
#include "roomclient/room/roomparts.h"
#include "roomclient/room/roomrouter.h"
#include "roomclient/room/roomsender.h"

namespace {

// Colours keep blue in the high byte and red in the low one, so 0x0000FF would be red.
constexpr uint32_t kHeaderColour = 0xFF0000;  // blue

ClockTime LocalClock() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return {tm.tm_hour, tm.tm_min, tm.tm_sec};
}

// Line breaks travel as 13, 10.
std::string WireLineBreaks(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size(); ++i) {
        if (utf8[i] == '\r') {
            // A CR LF pair counts as one break, so the LF is skipped here; otherwise the next
            // round would write a second break for it.
            if (i + 1 < utf8.size() && utf8[i + 1] == '\n') ++i;
            out += "\r\n";
        } else if (utf8[i] == '\n') {
            out += "\r\n";
        } else {
            out += utf8[i];
        }
    }
    return out;
}

// The way back for display: CR LF and a lone CR both become "\n", while a lone "\n" passes through
// the last branch, so "a\r\nb\rc" gives "a\nb\nc".
std::string ShownLineBreaks(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size(); ++i) {
        if (utf8[i] == '\r') {
            if (i + 1 < utf8.size() && utf8[i + 1] == '\n') ++i;
            out += '\n';
        } else {
            out += utf8[i];
        }
    }
    return out;
}

// Only text is lowered, so prefix must be given in lower case. The cast matters because tolower is
// undefined for negative char values, which UTF-8 bytes can be.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

// cap counts bytes. text[n] is the first byte to go; while it is a continuation byte the cut moves
// back, so a character across the cap is dropped whole. With cap 5 and a three-byte character at
// bytes 4 to 6, four bytes remain.
std::string Truncated(std::string text, size_t cap) {
    if (text.size() > cap) {
        // Cut on a UTF-8 character boundary.
        size_t n = cap;
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
        text.resize(n);
    }
    return text;
}

}  // namespace

ChatPiece TextPiece(std::string text) {
    ChatPiece p;
    p.text = std::move(text);
    return p;
}

ChatPiece FacePiece(int face) {
    ChatPiece p;
    p.is_face = true;
    p.face = face;
    return p;
}

int ShownFace(int64_t index) {
    return index >= 0 && index < kFaceCount ? static_cast<int>(index) : kNoFacePicture;
}

std::string EncodeChatText(const std::vector<ChatPiece>& pieces) {
    std::string out;
    for (const ChatPiece& p : pieces) {
        if (p.is_face) {
            const auto index = static_cast<uint32_t>(p.face);
            // The index goes low byte first, so face 10 is 1, 0, 10, 0, 0, 0. kNoFacePicture goes
            // out as four 0xFF bytes and decodes to itself again.
            const char marker[kFaceMarkerSize] = {1,
                                                  0,
                                                  static_cast<char>(index & 0xFF),
                                                  static_cast<char>((index >> 8) & 0xFF),
                                                  static_cast<char>((index >> 16) & 0xFF),
                                                  static_cast<char>((index >> 24) & 0xFF)};
            // The length is passed because a marker holds zero bytes, at which a C string append
            // would stop.
            out.append(marker, kFaceMarkerSize);
        } else if (!p.text.empty()) {
            // A zero byte would end the text at the receiver; the input never holds one.
            std::string text = Utf8ToWire(WireLineBreaks(p.text));
            text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
            out += text;
        }
    }
    return out;
}

// run_start marks the first byte not yet turned into a piece; each marker first flushes the text
// before it, which keeps the order. "hi", a marker for 3 and "x" give the text "hi", face 3 and
// the text "x".
std::vector<ChatPiece> DecodeChatText(std::string_view coded) {
    std::vector<ChatPiece> pieces;
    size_t run_start = 0;
    auto flush = [&](size_t end) {
        std::string_view run = coded.substr(run_start, end - run_start);
        // Shown as a C string: the run ends at its first zero byte.
        const size_t nul = run.find('\0');
        // Only this run is cut; scanning goes on, so a later marker and the text behind it still
        // become pieces.
        if (nul != std::string_view::npos) run = run.substr(0, nul);
        if (!run.empty()) pieces.push_back(TextPiece(ShownLineBreaks(WireToUtf8(run))));
    };
    size_t i = 0;
    while (i < coded.size()) {
        // The tests run left to right, so coded[i + 1] is never read past the end. A 1 that starts
        // no complete marker stays part of the text run.
        if (coded[i] == 1 && i + 1 < coded.size() && coded[i + 1] == 0 &&
            coded.size() - i >= kFaceMarkerSize) {
            flush(i);
            uint32_t index = 0;
            for (int k = 0; k < 4; ++k)
                index |= uint32_t(static_cast<uint8_t>(coded[i + 2 + k])) << (8 * k);
            // The index is read as signed, so four 0xFF bytes mean -1; that and 90 or more both
            // become kNoFacePicture.
            pieces.push_back(FacePiece(ShownFace(static_cast<int32_t>(index))));
            i += kFaceMarkerSize;
            run_start = i;
            continue;
        }
        ++i;
    }
    flush(coded.size());
    return pieces;
}

bool ChatLinkAllowed(std::string_view href, LinkSource source) {
    // Nothing that could reach past the address: no blanks, controls or backslashes.
    for (char c : href) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F || c == '\\') return false;
    }
    if (StartsWithNoCase(href, "http://") || StartsWithNoCase(href, "https://"))
        return href.size() > (href[4] == ':' ? 7u : 8u);
    if (StartsWithNoCase(href, "mailto:")) return href.size() > 7;
    if (source == LinkSource::kInput && StartsWithNoCase(href, "ftp://")) return href.size() > 6;
    return false;
}

// ---- the model

ChatModel::ChatModel(const RoomSession& room, RoomSender& out, RoomServices& services,
                     const RoomContext& context)
    : room_(room), out_(out), services_(services), context_(context) {
    clock = LocalClock;
    // Puts entry 0 in place; no view is attached yet, so on_recipients is still empty and the view
    // has to fetch the list itself later.
    ResetChatRecipients();
    watch_ = room_.Watch([this](const SessionNotice& n) {
        if (n.change == SessionChange::kRoomLeft) ResetChatRecipients();
    });
}

// The handlers capture this, so the model must live as long as the router can call them. OnPresent
// and OnEnter look the member up in room_, so the room must already know the member when the kChat
// step runs; otherwise no entry is added.
void ChatModel::Register(RoomRouter& router) {
    using namespace proto::to_client;
    router.On<ChatReceive>([this](const ChatReceive& r) { ShowChatMessage(r); });
    router.On<LoginResult>(Step::kChat, [this](const LoginResult& r) { OnLogin(r); });
    router.On<UserPresent>(Step::kChat, [this](const UserPresent& r) { OnPresent(r); });
    router.On<UserEnter>(Step::kChat, [this](const UserEnter& r) { OnEnter(r); });
    router.On<UserLeave>(Step::kChat, [this](const UserLeave& r) { RemoveChatRecipient(r); });
}

void ChatModel::FillHooks(PanelHooks& hooks) {
    hooks.add_system_message = [this](std::string_view text) { AddSystemLine(text); };
    hooks.append_chat_text = [this](std::string_view header, uint32_t header_colour,
                                    std::string_view coded_text, const ChatFormat& format) {
        return AppendChatText(header, header_colour, coded_text, format);
    };
}

// The time always goes in first, then a, then b if given. Pass b only for a format with a second
// string, since the arguments must match the format's conversions.
std::string ChatModel::Format(const char* key, ClockTime t, const std::string& a,
                              const std::string* b) const {
    // The language file's formats are checked against their arguments when it is loaded;
    // names from the wire only ever go in as arguments.
    const std::string format = context_.Text(key);
    char text[kMaxSystemLine + 1];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    if (b)
        std::snprintf(text, sizeof text, format.c_str(), t.hour, t.minute, t.second, a.c_str(),
                      b->c_str());
    else
        std::snprintf(text, sizeof text, format.c_str(), t.hour, t.minute, t.second, a.c_str());
#pragma GCC diagnostic pop
    return text;
}

void ChatModel::Emit(const ChatLine& line) {
    if (on_chat_line) on_chat_line(line);
}

// The private flag outranks the target: a private line gets a fixed text as its target, then comes
// everybody, then the member's name. A sender or target the room does not know leaves an empty
// name, and the line is still shown.
void ChatModel::ShowChatMessage(const proto::ChatMessage& m) {
    const ClockTime t = clock();
    const UserNode* sender = room_.FindMemberById(m.sender);
    const std::string sender_name = sender ? sender->name : std::string();
    std::string target;
    if (m.private_flag != 0) {
        target = context_.Text("kpc_msg_7");
    } else if (m.target == proto::kChatEverybody) {
        target = context_.Text("kpc_msg_all");
    } else if (const UserNode* to = room_.FindMemberById(m.target)) {
        target = to->name;
    }
    ChatLine line;
    line.header = Truncated(Format("kpc_fmt_talkto", t, sender_name, &target), kMaxChatHeader);
    line.header_colour = kHeaderColour;
    line.format.face = WireFieldToUtf8(m.font_face.data(), m.font_face.size());
    line.format.bold = (m.style & proto::kChatBold) != 0;
    line.format.italic = (m.style & proto::kChatItalic) != 0;
    line.format.underline = (m.style & proto::kChatUnderline) != 0;
    line.format.height_twips = m.height;
    line.format.colour = m.colour & 0xFFFFFF;
    line.pieces = DecodeChatText(m.text);
    Emit(line);
    // Only received lines play the sound; the echo in Send goes straight to Emit.
    if (!services_.SoundsOff() && play_sound)
        play_sound(context_.program_dir + "sound/message.wav");
}

void ChatModel::OnLogin(const proto::LoginResult&) {
    AddSystemLine(context_.Text("kpc_msg_loginok"));
}

// The name comes from the room's node and is copied into the entry. A repeated record for a listed
// id changes nothing and does not make the view refill.
void ChatModel::AddRecipient(const proto::MemberInfo& m) {
    for (const ChatRecipient& r : recipients_)
        if (r.user_id == m.user_id) return;  // already listed
    const UserNode* node = room_.FindMemberById(m.user_id);
    if (!node) return;
    recipients_.push_back({m.user_id, node->name});
    if (on_recipients) on_recipients();
}

void ChatModel::OnPresent(const proto::MemberInfo& m) {
    AddRecipient(m);
}

// Unlike OnPresent this also writes a line, even when the member was already in the list.
void ChatModel::OnEnter(const proto::MemberInfo& m) {
    AddRecipient(m);
    if (const UserNode* node = room_.FindMemberById(m.user_id)) {
        const std::string format = context_.Text("kpc_fmt_enter");
        char text[kMaxSystemLine + 1];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        std::snprintf(text, sizeof text, format.c_str(), node->name.c_str());
#pragma GCC diagnostic pop
        AddSystemLine(text);
    }
}

void ChatModel::RemoveChatRecipient(const proto::UserLeave& m) {
    // By id: a name that prefixes another, or a name twice, removes only the leaver's entry.
    auto it = std::find_if(recipients_.begin() + 1, recipients_.end(),
                           [&](const ChatRecipient& r) { return r.user_id == m.user_id; });
    if (it == recipients_.end()) return;
    const std::string name = it->name;
    // Set before on_recipients runs, because the view asks ChosenRecipient during that call and
    // must get -1. chosen_ itself keeps the old id.
    if (it->user_id == chosen_) chosen_left_ = true;
    recipients_.erase(it);
    if (on_recipients) on_recipients();
    const std::string format = context_.Text("kpc_fmt_leave");
    char text[kMaxSystemLine + 1];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(text, sizeof text, format.c_str(), name.c_str());
#pragma GCC diagnostic pop
    AddSystemLine(text);
}

bool ChatModel::SwitchStrip(bool expand) {
    return services_.ShowChatStrip(expand);
}

// The list and the choice are both complete before on_recipients, since the view reads both in
// that call.
void ChatModel::ResetChatRecipients() {
    recipients_.clear();
    recipients_.push_back({proto::kChatEverybody, context_.Text("kpc_msg_8")});
    chosen_ = proto::kChatEverybody;
    chosen_left_ = false;
    if (on_recipients) on_recipients();
}

// A successful choice also ends the state after a leave, even when the same member is picked again
// after returning. The view is not told, as the choice comes from it.
void ChatModel::ChooseRecipient(uint32_t user_id) {
    for (const ChatRecipient& r : recipients_) {
        if (r.user_id != user_id) continue;
        chosen_ = user_id;
        chosen_left_ = false;
        return;
    }
}

int ChatModel::ChosenRecipient() const {
    if (chosen_left_) return -1;
    // Searched by id because positions shift: with everybody, A and B listed and B chosen, the
    // index drops from 2 to 1 when A leaves.
    for (size_t i = 0; i < recipients_.size(); ++i)
        if (recipients_[i].user_id == chosen_) return static_cast<int>(i);
    return 0;
}

void ChatModel::RelabelEverybody() {
    recipients_.front().name = context_.Text("kpc_msg_8");
    if (on_recipients) on_recipients();
}

void ChatModel::AddSystemLine(std::string_view text) {
    text = text.substr(0, text.find('\0'));
    const ClockTime t = clock();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d\xEF\xBC\x9A", t.hour, t.minute, t.second);
    if (on_system_line) on_system_line(stamp, Truncated(std::string(text), kMaxSystemLine));
}

bool ChatModel::AppendChatText(std::string_view header, uint32_t header_colour,
                               std::string_view coded_text, const ChatFormat& format) {
    if (coded_text.size() > proto::kChatMaxText) return false;
    ChatLine line;
    // One byte beyond the cap is kept so that Truncated still sees an overlong header and moves
    // the cut to a character boundary; cutting to the cap here could leave half a character.
    line.header = Truncated(std::string(header.substr(0, kMaxChatHeader + 1)), kMaxChatHeader);
    line.header_colour = header_colour;
    line.format = format;
    if (!coded_text.empty()) line.pieces = DecodeChatText(coded_text);
    Emit(line);
    return true;
}

ChatModel::SendResult ChatModel::Send(const std::vector<ChatPiece>& input, bool private_checked,
                                      const ChatFormat& format) {
    // The link's state is the room's to tell; nothing is shown while it is down.
    if (!services_.LinkUp()) return SendResult::kNothing;
    if (!room_.OwnHoldsAny(proto::kRightChat)) return SendResult::kNothing;
    proto::ChatMessage m;
    m.text = EncodeChatText(input);
    if (m.text.empty()) return SendResult::kNothing;
    // The 1 is the closing NUL, so a text of exactly kChatMaxText bytes is already too long. The
    // size is that of the wire text, where a face takes six bytes.
    if (m.text.size() + 1 > proto::kChatMaxText) {
        AddSystemLine(context_.Text("kpc_msg_5"));
        return SendResult::kTooLong;
    }

    std::string recipient = context_.Text("kpc_msg_all");
    m.target = proto::kChatEverybody;
    m.private_flag = 0;
    // Everybody is the starting value and is replaced only by a member the room still knows. With
    // the chosen member gone, a line not marked private goes to everybody.
    if (chosen_ != proto::kChatEverybody) {
        // A member who left and came back is not chosen again by coming back.
        const UserNode* node = chosen_left_ ? nullptr : room_.FindMemberById(chosen_);
        if (node) {
            m.target = chosen_;
            m.private_flag = private_checked ? 1 : 0;
            recipient = node->name;
        } else if (private_checked) {
            // Never to everybody what was meant for one member.
            AddSystemLine(context_.Text("kpc_chat_gone"));
            return SendResult::kNoRecipient;
        }
    }
    char face[proto::kChatFontFaceSize] = {};
    Utf8ToWireField(format.face, face, sizeof face);
    m.font_face = face;
    m.style = static_cast<uint16_t>((format.bold ? proto::kChatBold : 0) |
                                    (format.italic ? proto::kChatItalic : 0) |
                                    (format.underline ? proto::kChatUnderline : 0));
    // The wire field has 16 bits; without the clamp 65546 would wrap round to 10.
    m.height = static_cast<uint16_t>(std::clamp(format.height_twips, 0, 0xFFFF));
    m.colour = format.colour & 0xFFFFFF;
    proto::to_relay::ChatSend send;
    static_cast<proto::ChatMessage&>(send) = m;
    switch (out_.Send(send)) {
        case SendOutcome::kSent:
            break;
        case SendOutcome::kNoBuffer:
            AddSystemLine(context_.Text("kpc_msg_6"));
            return SendResult::kNoBuffer;
        case SendOutcome::kRefused:
            return SendResult::kRefused;
    }

    ChatLine echo;
    echo.header = Truncated(Format("kpc_fmt_1", clock(), recipient), kMaxChatHeader);
    echo.header_colour = kHeaderColour;
    // Decoded from the wire text rather than taken from input, so the user sees what the code page
    // conversion left of the line.
    echo.pieces = DecodeChatText(m.text);
    echo.format = format;
    Emit(echo);
    return SendResult::kSent;
}
