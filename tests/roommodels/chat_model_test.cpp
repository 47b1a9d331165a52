// The chat model as the room sees it: what it sends for a line (target by user id, faces as
// markers, the wire code page), what it shows for a received body (lengths checked,
// faces outside 0 to 89 as placeholders), its recipients kept by user id, the chosen recipient
// when that member leaves, the send failures, the links it lets open and the system lines it
// serves.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "proto/codec.h"
#include "proto/messages.h"
#include "roomclient/panels/chat/chatmodel.h"
#include "roomclient/room/callback.h"
#include "roomclient/room/roomcommands.h"
#include "roomclient/room/roomlink.h"
#include "roomclient/room/roomparts.h"
#include "roomclient/room/roomrouter.h"
#include "roomclient/room/roomsender.h"
#include "roomclient/room/roomsession.h"
#include "support/fakeroom.h"
#include "tests/support/bytebuilder.h"
#include "tests/support/wirecodepage.h"

namespace {

using namespace proto::to_client;
using testsupport::B;
using testsupport::Bytes;

// A key missing here comes back as the key itself, so tests can expect raw names such as
// "kpc_chat_gone". The own header and the recipient list use two different keys for everybody,
// "everyone" and "Everyone", so a mix-up of the two shows in the expectations.
const std::map<std::string, std::string> kTexts = {
    {"kpc_fmt_talkto", "%02d:%02d:%02d %s says to %s:"},
    {"kpc_fmt_1", "%02d:%02d:%02d You say to %s:"},
    {"kpc_fmt_enter", "%s entered"},
    {"kpc_fmt_leave", "%s left"},
    {"kpc_msg_all", "everyone"},
    {"kpc_msg_7", "you (private)"},
    {"kpc_msg_8", "Everyone"},
};

// Copies by range rather than up to a NUL, so the zero bytes inside face markers survive.
Bytes Text(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// One room with a logged-in user who may chat. Records go in through the router, which feeds the
// session and the model; what the model sends lands in the fake link, and what it shows lands in
// the two vectors. Tests therefore drive it with wire records and read the results without a
// panel.
class Chat {
public:
    // The order matters: the session is wired before the model exists, the model registers on the
    // same router, and the login is dispatched last so that both are in place when the rights
    // arrive.
    explicit Chat(int code_page = kCodePageWestern) : code_page_(code_page), sender_(link) {
        session.SetOwnIds(1, 100);
        session.Wire(router);
        context_.text = [](const char* key) {
            auto it = kTexts.find(key);
            return it == kTexts.end() ? std::string(key) : it->second;
        };
        model = std::make_unique<ChatModel>(session, sender_, link, context_);
        model->Register(router);
        // A fixed clock makes the headers comparable. The single digits 9, 5 and 7 also show the
        // zero padding, as "09:05:07".
        model->clock = [] { return ClockTime{9, 5, 7}; };
        model->on_chat_line = [this](const ChatLine& l) { lines.push_back(l); };
        // The first argument is dropped; the tests compare the text alone.
        model->on_system_line = [this](const std::string&, const std::string& t) {
            system.push_back(t);
        };
        proto::LoginResult login;
        // Without this right Send returns kNothing and every sending test would fail.
        login.rights = proto::kRightChat;
        login.name = "me";
        router.Dispatch(LoginResult::kType, proto::ToBytes(login));
        // Drops whatever the login itself announced, so a test counts just the lines it causes.
        system.clear();
    }
    // UserPresent and UserEnter carry the same body, so one helper serves both. The difference is
    // in what follows: an entering member is announced, a present one is listed silently.
    void Member(uint16_t type, uint32_t id, const char* name) {
        proto::MemberInfo info{};
        info.user_id = id;
        // The size bound cuts a long name and keeps the terminating NUL inside the field.
        std::snprintf(info.name, sizeof info.name, "%s", name);
        router.Dispatch(type, proto::ToBytes(info));
    }
    void Leave(uint32_t id) {
        router.Dispatch(UserLeave::kType, proto::ToBytes(proto::UserLeave{id, 0}));
    }
    // The id is added to the name because two members may share a name; "Li#2" and "Li#4" would
    // otherwise look alike. Everybody appears with 4294967295, which is 0xFFFFFFFF.
    std::vector<std::string> Recipients() const {
        std::vector<std::string> out;
        for (const ChatRecipient& r : model->Recipients())
            out.push_back(r.name + "#" + std::to_string(r.user_id));
        return out;
    }
    // The one record sent since the last call.
    proto::ChatMessage TakeOne() {
        auto sent = link.TakeSent();
        // These are EXPECT checks because ASSERT cannot be used in a function that returns a
        // value. After a failure the caller gets a default message, and its own comparisons run on
        // that.
        EXPECT_EQ(sent.size(), 1u);
        proto::ChatMessage m;
        if (sent.size() == 1) {
            EXPECT_EQ(sent[0].type, proto::local_in::kChatSend);
            EXPECT_TRUE(proto::Decode(sent[0].body, m));
        }
        return m;
    }

    // Declared first, so the code page is set before the router, session or model is constructed
    // and stays in place until they are gone.
    ScopedWireCodePage code_page_;
    RoomRouter router;
    RoomSession session;
    FakeRoom link;
    std::unique_ptr<ChatModel> model;
    std::vector<ChatLine> lines;
    std::vector<std::string> system;

private:
    // Built from link, which must therefore be declared before it.
    RoomSender sender_;
    RoomContext context_;
};

// Italic stays off while bold and underline are on, so the expected flag word shows that each
// style is coded by itself.
ChatFormat Format() {
    ChatFormat f;
    f.face = "Sans";
    f.bold = true;
    f.underline = true;
    f.height_twips = 200;
    f.colour = 0x00336699;
    return f;
}

// Compares whole bodies byte by byte, so a shifted field or a wrong length fails even where
// encoder and decoder would agree with each other.
TEST(ChatModel, SentLinesMatchTheirBytesInEachCodePage) {
    // The explicit lengths 10 and 14 are needed because a marker holds zero bytes, where a plain
    // literal would stop. In the last row "café" takes 4 bytes, the line break 2, "ok" 2 and the
    // marker 6, which makes 14; the single newline typed becomes CR LF on the wire.
    struct Row {
        const char* name;
        int code_page;
        std::vector<ChatPiece> input;
        std::string coded;  // without the NUL
    } rows[] = {
        {"936 with a face",
         kCodePageSimplifiedChinese,
         {TextPiece("你好"), FacePiece(7)},
         std::string("\xC4\xE3\xBA\xC3\x01\x00\x07\x00\x00\x00", 10)},
        {"950", kCodePageTraditionalChinese, {TextPiece("你好")}, "\xA7\x41\xA6\x6E"},
        {"1252 with a line break",
         kCodePageWestern,
         {TextPiece("caf\xC3\xA9\nok"), FacePiece(89)},
         std::string("caf\xE9\r\nok\x01\x00\x59\x00\x00\x00", 14)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Chat chat(row.code_page);
        // The private box is checked in every row although nobody was chosen, so each row also
        // shows that a line to everybody goes out with the private flag at 0.
        ASSERT_EQ(chat.model->Send(row.input, true, Format()), ChatModel::SendResult::kSent);
        const auto sent = chat.link.TakeSent();
        ASSERT_EQ(sent.size(), 1u);
        // The first two fields go out as zero even though the session knows its own ids 1 and 100.
        // The length counts the NUL: the first row has 10 coded bytes and so a length of 11. One
        // more zero byte follows the text and is not part of that length.
        const Bytes golden = B().u32(0)
                                 .u32(0)
                                 .u32(0xFFFFFFFF)
                                 .u16(0)
                                 .u16(0)  // everybody: never private
                                 .zeros(16)
                                 .text("Sans", 24)
                                 .u16(proto::kChatBold | proto::kChatUnderline)
                                 .u16(200)
                                 .u32(0x00336699)
                                 .u32(uint32_t(row.coded.size() + 1))
                                 .bytes(Text(row.coded))
                                 .u8(0)
                                 .u8(0)
                                 .v;
        EXPECT_EQ(sent[0].body, golden);
        // The echo shows what was typed under the own header.
        ASSERT_EQ(chat.lines.size(), 1u);
        EXPECT_EQ(chat.lines[0].header, "09:05:07 You say to everyone:");
        // The echo is compared with the pieces that were typed, not with the coded text, so it
        // keeps the single newline where the wire has CR LF.
        std::vector<ChatPiece> want = row.input;
        if (row.code_page == kCodePageWestern) want[0].text = "caf\xC3\xA9\nok";
        EXPECT_EQ(chat.lines[0].pieces, want);
        EXPECT_EQ(chat.lines[0].format, Format());
    }
}

// The fields before the text take 68 bytes and one byte follows it, so a body can hold a text of
// at most its size less 69.
TEST(ChatModel, ReceivedBodiesAreShownOnlyWhenTheirTextFits) {
    Chat chat;
    chat.Member(UserPresent::kType, 5, "Ann");
    // The stated length and the number of bytes that follow are set apart, so a row can claim more
    // than it carries. body(4, 5) is 73 bytes, and 73 - 69 = 4 fits; body(4, 4) is 72 bytes, which
    // leaves room for 3.
    auto body = [](uint32_t length, size_t after) {
        B b;
        b.u32(5).u32(100).u32(0xFFFFFFFF).u16(0).u16(0).zeros(16).text("Sans", 24);
        b.u16(proto::kChatItalic).u16(240).u32(0xFF).u32(length).fill(after, 'z');
        return b.v;
    };
    // The huge lengths guard the arithmetic of the check. Adding 69 to 0xFFFFFFFF in 32 bits wraps
    // to 68, less than the 132 bytes of that body, so a check built on such a sum would accept it.
    // 0x7FFFFFFF is the largest value that stays positive when read as signed.
    struct Row {
        const char* name;
        Bytes body;
        bool shown;
    } rows[] = {
        {"L = body - 69", body(4, 5), true},
        {"L = body - 68", body(4, 4), false},
        {"L = 0xFFFFFFFF", body(0xFFFFFFFF, 64), false},
        {"L = 0x7FFFFFFF", body(0x7FFFFFFF, 64), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        chat.lines.clear();
        chat.router.Dispatch(ChatReceive::kType, row.body);
        ASSERT_EQ(chat.lines.size(), row.shown ? 1u : 0u);
        if (!row.shown) continue;
        const ChatLine& l = chat.lines[0];
        EXPECT_EQ(l.header, "09:05:07 Ann says to everyone:");
        // Five bytes of 'z' follow the length but four are shown: the fifth is the trailing byte.
        // The text has no NUL, so its end comes from the length.
        EXPECT_EQ(l.pieces, std::vector<ChatPiece>{TextPiece("zzzz")});
        EXPECT_TRUE(l.format.italic);
        EXPECT_FALSE(l.format.bold);
        EXPECT_EQ(l.format.height_twips, 240);
        EXPECT_EQ(l.format.colour, 0xFFu);
    }
    // Receiving, whether the body is shown or refused, sends nothing back.
    EXPECT_TRUE(chat.link.TakeSent().empty());
}

TEST(ChatModel, HeadersNameSenderAndTarget) {
    Chat chat;
    chat.Member(UserPresent::kType, 5, "Ann");
    chat.Member(UserPresent::kType, 6, "Bob");
    // The private flag decides before the target does: with it set, the header says "you
    // (private)" even for target 6 or for everybody, although the own id is 1. Without it the
    // target is looked up by id.
    struct Row {
        uint32_t sender, target;
        uint16_t private_flag;
        const char* header;
    } rows[] = {
        {5, 6, 0, "09:05:07 Ann says to Bob:"},
        {5, 6, 1, "09:05:07 Ann says to you (private):"},
        {5, 0xFFFFFFFF, 1, "09:05:07 Ann says to you (private):"},
        {77, 78, 0, "09:05:07  says to :"},  // unknown sender and target: empty names
    };
    for (const Row& row : rows) {
        proto::ChatMessage m;
        m.sender = row.sender;
        m.target = row.target;
        m.private_flag = row.private_flag;
        // The text holds format directives on purpose. If it were used as a format string, "%s"
        // and "%n" would read or write through arguments that do not exist.
        m.text = "%s%n";  // shown as it stands
        chat.lines.clear();
        chat.router.Dispatch(ChatReceive::kType, proto::ToBytes(m));
        ASSERT_EQ(chat.lines.size(), 1u);
        EXPECT_EQ(chat.lines[0].header, row.header);
        EXPECT_EQ(chat.lines[0].pieces, std::vector<ChatPiece>{TextPiece("%s%n")});
    }
}

// A marker is 0x01, 0x00 and a four-byte index with its low byte first, six bytes in all; index 89
// is 01 00 59 00 00 00.
TEST(ChatModel, FaceMarkersShowTheirPictureOrAPlaceholder) {
    ScopedWireCodePage western(kCodePageWestern);
    // The rows sit on both sides of the limit. 0xFFFFFFFF also catches an index that is turned
    // into a signed number before the comparison: as -1 it would pass a check for "at most 89".
    struct Row {
        uint32_t index;
        int shown;
    } rows[] = {{0, 0},
                {89, 89},
                {90, kNoFacePicture},
                {255, kNoFacePicture},
                {0xFFFFFFFF, kNoFacePicture}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.index);
        std::string text("a\x01\x00", 3);
        for (int k = 0; k < 4; ++k) text += char((row.index >> (8 * k)) & 0xFF);
        text += "b";
        EXPECT_EQ(DecodeChatText(text),
                  (std::vector<ChatPiece>{TextPiece("a"), FacePiece(row.shown), TextPiece("b")}));
    }
    // A marker cut by the end of the text is no face; a run ends at a zero byte.
    EXPECT_EQ(DecodeChatText(std::string("x\x01\x00\x05\x00", 5)),
              std::vector<ChatPiece>{TextPiece("x\x01")});
    // A single-byte code page has no lead bytes: 0xC4 before a marker is one character.
    EXPECT_EQ(DecodeChatText(std::string("\xC4\x01\x00\x03\x00\x00\x00", 7)),
              (std::vector<ChatPiece>{TextPiece("\xC3\x84"), FacePiece(3)}));
    // Double-byte text before a face keeps the face in its place.
    ScopedWireCodePage chinese(kCodePageSimplifiedChinese);
    EXPECT_EQ(DecodeChatText(std::string("\xC4\xE3\x01\x00\x03\x00\x00\x00!", 9)),
              (std::vector<ChatPiece>{TextPiece("你"), FacePiece(3), TextPiece("!")}));
}

// The list is one of permitted schemes, so an unknown scheme is refused without being named. What
// the user types may use ftp as well; a line that is shown may not.
TEST(ChatModel, OnlyWebAndMailLinksOpenFromShownLines) {
    struct Row {
        const char* href;
        bool shown, input;
    } rows[] = {
        {"http://example.org/a", true, true},
        {"HTTPS://example.org", true, true},
        {"mailto:a@example.org", true, true},
        {"ftp://example.org", false, true},
        {"file:///etc/passwd", false, false},
        {"\\\\host\\share", false, false},
        {"javascript:alert(1)", false, false},
        {"smb://host/share", false, false},
        {"http://", false, false},
        {"http://a b", false, false},
        {"http://a\\b", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.href);
        EXPECT_EQ(ChatLinkAllowed(row.href, LinkSource::kShown), row.shown);
        EXPECT_EQ(ChatLinkAllowed(row.href, LinkSource::kInput), row.input);
    }
}

// The list starts with everybody and then follows the order in which members were reported, not
// their ids or names: Lily with id 3 stands before Li with id 2.
TEST(ChatModel, RecipientsAreKeptByUserId) {
    Chat chat;
    chat.Member(UserPresent::kType, 3, "Lily");
    chat.Member(UserPresent::kType, 2, "Li");
    chat.Member(UserEnter::kType, 4, "Li");
    // Were the second report added, "Li#4" would be listed twice, and one leave might remove just
    // one of the two.
    chat.Member(UserPresent::kType, 4, "Li");  // reported again: listed once
    EXPECT_EQ(chat.Recipients(),
              (std::vector<std::string>{"Everyone#4294967295", "Lily#3", "Li#2", "Li#4"}));
    // One line for three different members: the two reported as present and the repeated report
    // are silent.
    EXPECT_EQ(chat.system, std::vector<std::string>{"Li entered"});

    // Li leaving while Lily stands before Li: only Li's entry goes.
    chat.Leave(2);
    EXPECT_EQ(chat.Recipients(),
              (std::vector<std::string>{"Everyone#4294967295", "Lily#3", "Li#4"}));
    EXPECT_EQ(chat.system.back(), "Li left");
    chat.Leave(99);  // unknown: nothing
    EXPECT_EQ(chat.system.size(), 2u);

    const std::vector<ChatPiece> hello = {TextPiece("hello")};
    // By now Li with id 2 has left, so target 4 must come from the chosen id. The own header is
    // the same for a private and a public line; the flag in the record tells them apart.
    struct Row {
        const char* name;
        uint32_t chosen;
        bool private_checked;
        uint32_t target;
        uint16_t private_flag;
        const char* header;
    } rows[] = {
        {"private to the second Li", 4, true, 4, 1, "09:05:07 You say to Li:"},
        {"public to the second Li", 4, false, 4, 0, "09:05:07 You say to Li:"},
        {"everybody with the box checked", proto::kChatEverybody, true, 0xFFFFFFFF, 0,
         "09:05:07 You say to everyone:"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        chat.lines.clear();
        chat.model->ChooseRecipient(row.chosen);
        ASSERT_EQ(chat.model->Send(hello, row.private_checked, Format()),
                  ChatModel::SendResult::kSent);
        const proto::ChatMessage m = chat.TakeOne();
        EXPECT_EQ(m.target, row.target);
        EXPECT_EQ(m.private_flag, row.private_flag);
        ASSERT_EQ(chat.lines.size(), 1u);
        EXPECT_EQ(chat.lines[0].header, row.header);
    }

    // The relay lost the room: only everybody stays.
    chat.session.LeaveRoom();
    EXPECT_EQ(chat.Recipients(), std::vector<std::string>{"Everyone#4294967295"});
}

// A private line never goes to everybody because its recipient left: from the chosen member's
// leaving until the user chooses again, no entry is chosen and a private line is refused, even
// when that member comes back; a public line goes to everybody. Losing the room forgets it.
TEST(ChatModel, ADepartedChoiceRefusesPrivateLinesUntilTheUserChoosesAgain) {
    Chat chat;
    chat.Member(UserPresent::kType, 6, "Bob");
    chat.Member(UserPresent::kType, 5, "Ann");
    chat.model->ChooseRecipient(5);
    // ChosenRecipient is a position in the list, while ChooseRecipient takes a user id. Everybody
    // is 0, Bob 1 and Ann 2; -1 means that no entry is chosen.
    EXPECT_EQ(chat.model->ChosenRecipient(), 2);
    // Ann's position drops from 2 to 1 when Bob's entry goes. Had the model kept the bare position
    // 2, it would now point past the end of the list.
    chat.Leave(6);  // another member leaving: the choice follows Ann's entry
    EXPECT_EQ(chat.model->ChosenRecipient(), 1);
    chat.Leave(5);
    EXPECT_EQ(chat.model->ChosenRecipient(), -1);

    const std::vector<ChatPiece> hello = {TextPiece("hello")};
    // Clears both vectors first, because leaving and entering add system lines of their own. What
    // remains after Send is then the refusal alone.
    auto refused = [&](const char* when) {
        SCOPED_TRACE(when);
        chat.lines.clear();
        chat.system.clear();
        EXPECT_EQ(chat.model->Send(hello, true, Format()), ChatModel::SendResult::kNoRecipient);
        EXPECT_TRUE(chat.link.TakeSent().empty());
        EXPECT_TRUE(chat.lines.empty());
        EXPECT_EQ(chat.system, std::vector<std::string>{"kpc_chat_gone"});
    };
    refused("after leaving");
    // Unchecked, the line goes to everybody.
    chat.lines.clear();
    ASSERT_EQ(chat.model->Send(hello, false, Format()), ChatModel::SendResult::kSent);
    const proto::ChatMessage m = chat.TakeOne();
    EXPECT_EQ(m.target, 0xFFFFFFFFu);
    EXPECT_EQ(m.private_flag, 0);
    ASSERT_EQ(chat.lines.size(), 1u);
    EXPECT_EQ(chat.lines[0].header, "09:05:07 You say to everyone:");
    EXPECT_EQ(chat.model->ChosenRecipient(), -1);  // sending is no choice

    chat.Member(UserEnter::kType, 5, "Ann");
    EXPECT_EQ(chat.model->ChosenRecipient(), -1);
    refused("after coming back");
    // An id that is not in the list must not fall back to everybody, or the private line that
    // follows would become public.
    chat.model->ChooseRecipient(99);  // not listed: no choice
    refused("after choosing a member not listed");

    chat.model->ChooseRecipient(5);
    EXPECT_EQ(chat.model->ChosenRecipient(), 1);
    ASSERT_EQ(chat.model->Send(hello, true, Format()), ChatModel::SendResult::kSent);
    const proto::ChatMessage again = chat.TakeOne();
    EXPECT_EQ(again.target, 5u);
    EXPECT_EQ(again.private_flag, 1);

    // Losing the room resets the list to everybody, chosen; coming back does not choose Ann.
    chat.Leave(5);
    EXPECT_EQ(chat.model->ChosenRecipient(), -1);
    // This is a different outcome from Ann leaving: the position becomes 0, everybody, instead of
    // -1.
    chat.session.LeaveRoom();
    EXPECT_EQ(chat.model->ChosenRecipient(), 0);
    chat.Member(UserPresent::kType, 5, "Ann");
    EXPECT_EQ(chat.model->ChosenRecipient(), 0);
}

// No send buffer: the system line "kpc_msg_6". A send the link refuses: nothing shown. Neither
// echoes the line, so the panel keeps the input.
TEST(ChatModel, NoSendBufferSaysSoAndARefusedSendShowsNothing) {
    // The two failures are told apart by their result: a missing buffer is reported to the user, a
    // refusal by the link is left to the caller.
    struct Row {
        const char* name;
        bool buffers, link_up;
        ChatModel::SendResult result;
        std::vector<std::string> system;
    } rows[] = {
        {"no send buffer", false, true, ChatModel::SendResult::kNoBuffer, {"kpc_msg_6"}},
        {"refused by the link", true, false, ChatModel::SendResult::kRefused, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new room for each row, so the switches and lines of one failure do not reach the next.
        Chat chat;
        chat.Member(UserPresent::kType, 5, "Ann");
        chat.model->ChooseRecipient(5);
        chat.link.buffers = row.buffers;
        chat.link.link_up = row.link_up;
        EXPECT_EQ(chat.model->Send({TextPiece("hello")}, true, Format()), row.result);
        EXPECT_TRUE(chat.link.TakeSent().empty());
        EXPECT_TRUE(chat.lines.empty());
        EXPECT_EQ(chat.system, row.system);
        // The same line goes once the link takes it.
        chat.link.buffers = true;
        chat.link.link_up = true;
        EXPECT_EQ(chat.model->Send({TextPiece("hello")}, true, Format()),
                  ChatModel::SendResult::kSent);
        // The failed send did not touch the choice: the retry still goes to Ann without choosing
        // her again.
        EXPECT_EQ(chat.TakeOne().target, 5u);
        EXPECT_EQ(chat.lines.size(), 1u);
    }
}

TEST(ChatModel, LinesUpTo4096BytesGoAndLongerOnesStay) {
    Chat chat;
    // 3981 letters and 19 markers of 6 bytes make 3981 + 114 = 4095 bytes, and the NUL brings the
    // text to 4096. One more letter makes 4097, which is refused.
    std::vector<ChatPiece> input = {TextPiece(std::string(3981, 'a'))};
    for (int i = 0; i < 19; ++i) input.push_back(FacePiece(i));
    ASSERT_EQ(chat.model->Send(input, false, Format()), ChatModel::SendResult::kSent);
    // The 69 bytes are the fixed part of the record: 68 before the text and 1 after it.
    EXPECT_EQ(proto::ToBytes(chat.TakeOne()).size(), 69u + 4096u);
    input.push_back(TextPiece("a"));
    EXPECT_EQ(chat.model->Send(input, false, Format()), ChatModel::SendResult::kTooLong);
    EXPECT_TRUE(chat.link.TakeSent().empty());
    EXPECT_EQ(chat.system, std::vector<std::string>{"kpc_msg_5"});
    // Empty input, or no chat right: nothing is sent and nothing shown.
    chat.system.clear();
    EXPECT_EQ(chat.model->Send({}, false, Format()), ChatModel::SendResult::kNothing);
    EXPECT_TRUE(chat.system.empty());
}

// Builds its own room because Chat logs in with the chat right. The model is not registered on the
// router here, so the rights it goes by come from the session, which the router feeds.
TEST(ChatModel, WithoutTheChatRightNothingIsSent) {
    RoomRouter router;
    RoomSession session;
    session.SetOwnIds(1, 100);
    session.Wire(router);
    FakeRoom link;
    RoomSender sender(link);
    RoomContext context;
    ChatModel model(session, sender, link, context);
    proto::LoginResult login;
    login.rights = proto::kRightSpeak;
    router.Dispatch(LoginResult::kType, proto::ToBytes(login));
    EXPECT_EQ(model.Send({TextPiece("x")}, false, Format()), ChatModel::SendResult::kNothing);
    EXPECT_TRUE(link.TakeSent().empty());
}

TEST(ChatModel, ServesSystemLinesAndChatLinesAsTheyStand) {
    // The room's services by code reach the chat through its hooks.
    Chat chat;
    PanelHooks hooks;
    chat.model->FillHooks(hooks);
    RoomLink link(nullptr);
    RoomCommands commands(chat.session, link, hooks);
    // The text has to be taken by its given size; looking for a NUL would read past the array. The
    // directives in it must come out unchanged.
    char text[] = {'%', 's', '%', 'n', 'x'};  // no NUL inside the given size
    EXPECT_EQ(commands.Command(cmd::kSystemLine, text, sizeof text), 1);
    EXPECT_EQ(chat.system, std::vector<std::string>{"%s%nx"});
    EXPECT_EQ(commands.Command(cmd::kSystemLine, nullptr, 4), 0);

    const std::string coded("hi\x01\x00\x02\x00\x00\x00", 8);
    AppendChatEntry entry;
    entry.header = "head";
    entry.header_colour = 0xFF;
    // The entry points into coded without owning it, so coded has to live until the last command
    // that reads the entry.
    entry.text = reinterpret_cast<const uint8_t*>(coded.data());
    entry.length = static_cast<uint32_t>(coded.size());
    EXPECT_EQ(commands.Command(cmd::kAppendChat, &entry, sizeof entry), 1);
    ASSERT_EQ(chat.lines.size(), 1u);
    EXPECT_EQ(chat.lines[0].header, "head");
    EXPECT_EQ(chat.lines[0].pieces, (std::vector<ChatPiece>{TextPiece("hi"), FacePiece(2)}));
    // The buffer behind the entry still holds 8 bytes, so the length must be refused before the
    // text is read.
    entry.length = 4097;
    EXPECT_EQ(commands.Command(cmd::kAppendChat, &entry, sizeof entry), 0);
    // The size passed with the command is smaller than the entry itself and is refused too.
    EXPECT_EQ(commands.Command(cmd::kAppendChat, &entry, 4), 0);
    // Typed, a text longer than a chat text may be is refused as well.
    EXPECT_FALSE(chat.model->AppendChatText("head", 0xFF, std::string(4097, 'a'), ChatFormat{}));
    EXPECT_EQ(chat.lines.size(), 1u);
}

}  // namespace
