// The room server's logic over recording links: logins, arrival and departure, every relay,
// the teacher's actions, the UDP endpoint's reports and brokering, and the document exchange.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "common/fingerprint.h"
#include "proto/bytes.h"
#include "testbed/roomserver/roomserver.h"
#include "testbed/support/roomserver_fakes.h"

using namespace roomserver;
using namespace roomtest;

namespace {

// 95 contains bit 4, the speak right that the tests below grant and withdraw. The students' 74
// lacks it, and 74 | 4 is 78.
const uint32_t kTeacherRights = 95;

// Drives a RoomServer without sockets: the tests call its transport entry points directly, what it
// sends or closes is collected in links_, and its notes in recorder_. Taking a connection's
// messages removes them, so each check sees only what came since the last one.
class RoomLogic : public ::testing::Test {
protected:
    // A test that needs more configuration calls Make again, which replaces this server.
    void SetUp() override { Make(""); }

    void TearDown() override {
        // The server goes first, so that it no longer exists when the folder holding its store is
        // removed.
        logic_.reset();
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    // Builds a new server from the shared configuration plus the extra lines. The old server is
    // destroyed before config_ is parsed into again, since it was constructed with that object.
    // The folder is made once and kept, so a second server uses the same store path.
    void Make(const std::string& extra_config) {
        logic_.reset();
        if (dir_.empty()) {
            std::string templ =
                (std::filesystem::temp_directory_path() / "roomlogic-XXXXXX").string();
            // mkdtemp replaces the six X characters in place, which is why it gets the string's
            // writable buffer; afterwards templ holds the real name.
            ASSERT_NE(mkdtemp(templ.data()), nullptr);
            dir_ = templ;
        }
        std::string error;
        ASSERT_TRUE(ParseConfig(std::string(kTestConfig) + extra_config, config_, error)) << error;
        // Set after parsing, so that the store lies in this test's folder whatever the text says.
        config_.store = dir_ + "/store";
        logic_ = std::make_unique<RoomServer>(config_, links_, &recorder_);
        ASSERT_TRUE(logic_->Init(error)) << error;
        // The port that the room information must report; the login reply test checks for it.
        logic_->SetUdpPort(40000);
    }

    ConnId Connect() {
        // Numbers are not reused within a test, so a closed connection cannot be mistaken for a
        // later one. Connection 1 comes from port 30001, connection 2 from 30002.
        ConnId c = next_conn_++;
        logic_->OnTcpConnect(c, Ip("127.0.0.1"), static_cast<uint16_t>(30000 + c));
        return c;
    }

    void Send(ConnId c, uint16_t type, const Bytes& body) {
        logic_->OnTcpPacket(c, type, body.data(), body.size());
    }

    uint32_t LoginResultOf(ConnId c, const ServerLoginRequest& req) {
        Send(c, kServerLoginRequest, Encode(req));
        // Takes the whole answer but looks only at the first message. Room information and member
        // records that came with it are lost, so tests that check those send the login themselves.
        auto sent = links_.Take(c);
        EXPECT_FALSE(sent.empty());
        if (sent.empty()) return 0xFFFFFFFF;
        EXPECT_EQ(sent[0].type, kServerLoginReply);
        ServerLoginReply reply;
        EXPECT_TRUE(Decode(sent[0].body.data(), sent[0].body.size(), reply));
        return reply.result;
    }

    // A member in its room, with everything it and the others were sent so far forgotten.
    ConnId Enter(uint32_t user, uint32_t room, uint16_t udp_port = 5288) {
        ConnId c = Connect();
        EXPECT_EQ(LoginResultOf(c, Login(user, room, udp_port)), kLoginOk);
        // This clears the other connections too: messages a test still wants to check must be
        // taken before the next Enter.
        links_.Forget();
        return c;
    }

    // Only the recorder's notes, for the refusals.
    std::vector<std::string> Notes() {
        std::vector<std::string> out;
        for (const auto& e : recorder_.Entries())
            if (e.kind == RecordEntry::kNote) out.push_back(e.text);
        return out;
    }
    // Searches the notes of the whole test, so a note from an earlier step also counts as a match.
    bool Noted(const std::string& part) {
        for (const auto& n : Notes())
            if (n.find(part) != std::string::npos) return true;
        return false;
    }

    std::string dir_;
    ServerConfig config_;
    RecordingLinks links_;
    MemoryRecorder recorder_;
    std::unique_ptr<RoomServer> logic_;
    ConnId next_conn_ = 1;
};

// --- Login ------------------------------------------------------------------------------------

TEST_F(RoomLogic, LoginResultsFollowTheConfiguration) {
    std::array<uint8_t, kKeySize> good_user_key{}, good_room_key{};
    const uint8_t user_key[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                  0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    std::copy(std::begin(user_key), std::end(user_key), good_user_key.begin());
    // Gives the bytes 00, 11, 22 and so on up to FF, since 15 * 0x11 is 255.
    for (int i = 0; i < 16; ++i) good_room_key[i] = static_cast<uint8_t>(i * 0x11);
    // Takes the request by value and returns the changed copy, so a row can be written as one
    // expression.
    auto keyed = [](ServerLoginRequest r, const std::array<uint8_t, kKeySize>& key) {
        r.key = key;
        return r;
    };
    struct Row {
        const char* what;
        ServerLoginRequest req;
        uint32_t result;
    };
    // The rows share one server and run in order. A refused login must leave the user free, as
    // users 4 and 3 are accepted right after a wrong key. The last row depends on the one before
    // it: user 2 is still in room 100 when it asks for room 200.
    const Row rows[] = {
        {"unknown user", Login(99, 100), kLoginNoSuchUser},
        {"wrong user key", Login(4, 100), kLoginWrongPassword},
        {"right user key", keyed(Login(4, 100), good_user_key), kLoginOk},
        {"unknown room", Login(2, 999), kLoginNoSuchRoom},
        {"wrong room key", Login(3, 300), kLoginWrongPassword},
        {"right room key", keyed(Login(3, 300), good_room_key), kLoginOk},
        {"user bound to another room", Login(1, 200), kLoginAccessDenied},
        {"first login", Login(2, 100), kLoginOk},
        {"same user again", Login(2, 200), kLoginAlreadyIn},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row has its own connection, and none is closed, so the accepted users stay logged
        // in.
        EXPECT_EQ(LoginResultOf(Connect(), row.req), row.result);
    }
}

TEST_F(RoomLogic, LoginReplyCarriesRightsNameAndVoiceThenRoomInfo) {
    // The added user is bound to room 400, whose flags 12 are 8 and 4 together. Both are used
    // below: the flags in the room information, the binding for the refusal.
    Make(
        "voice_capture_blocks 6\nvoice_agc_level 20000\nroom 400 flags=12\nuser 7 room=400 "
        "rights=95 name=Lead\n");
    ConnId c = Connect();
    Send(c, kServerLoginRequest, Encode(Login(7, 400)));
    auto sent = links_.Take(c);
    ASSERT_EQ(Types(sent), (std::vector<uint16_t>{kServerLoginReply, kRoomInfo}));
    ServerLoginReply reply;
    ASSERT_TRUE(Decode(sent[0].body.data(), sent[0].body.size(), reply));
    EXPECT_EQ(reply.result, kLoginOk);
    EXPECT_EQ(reply.rights, kTeacherRights);
    EXPECT_EQ(reply.name, "Lead");
    EXPECT_EQ(reply.voice.capture_blocks, 6);
    EXPECT_EQ(reply.voice.agc_level, 20000);
    RoomInfo info;
    ASSERT_TRUE(Decode(sent[1].body.data(), sent[1].body.size(), info));
    EXPECT_EQ(info.flags, 12u);  // teacher control on at entry, video through the server
    EXPECT_EQ(info.udp_port, 40000);

    // A refused login says nothing but its result and leaves the connection usable.
    ConnId d = Connect();
    // User 7 belongs to room 400, so asking for room 100 is denied although the user exists.
    Send(d, kServerLoginRequest, Encode(Login(7, 100)));
    sent = links_.Take(d);
    ASSERT_EQ(Types(sent), std::vector<uint16_t>{kServerLoginReply});
    // Decodes into the reply that held the accepted login, so the zero rights and empty name below
    // must come from the refusal itself.
    ASSERT_TRUE(Decode(sent[0].body.data(), sent[0].body.size(), reply));
    EXPECT_EQ(reply.result, kLoginAccessDenied);
    EXPECT_EQ(reply.rights, 0u);
    EXPECT_EQ(reply.name, "");
    EXPECT_EQ(LoginResultOf(d, Login(2, 100)), kLoginOk);
}

TEST_F(RoomLogic, ShortOrEarlyMessagesAreDropped) {
    ConnId c = Connect();
    Bytes login = Encode(Login(2, 100));
    // One byte short of a full login record, so it is dropped without even a refusal.
    login.pop_back();
    Send(c, kServerLoginRequest, login);
    // Chat's header takes 68 bytes, so 80 zero bytes hold a whole one with an empty text. What
    // stops it is the missing login, as the second note confirms.
    Send(c, kChatRelay, Bytes(80));
    EXPECT_TRUE(links_.Take(c).empty());
    EXPECT_TRUE(Noted("dropped 1000"));
    EXPECT_TRUE(Noted("not logged in"));
}

TEST_F(RoomLogic, ReconnectingLoginReplacesTheStaleSession) {
    ConnId teacher = Enter(1, 100);
    ConnId old = Enter(2, 100);
    ConnId again = Connect();
    // The reconnect flag makes the difference: without it a second login of the same user gets
    // kLoginAlreadyIn.
    EXPECT_EQ(LoginResultOf(again, Login(2, 100, 5288, kLoginFlagReconnect)), kLoginOk);
    // The server itself closes the replaced connection, and closes no other.
    EXPECT_EQ(links_.closed(), std::vector<ConnId>{old});
    // The room saw the old one leave before the new one came.
    auto sent = links_.Take(teacher);
    ASSERT_EQ(Types(sent), (std::vector<uint16_t>{kUserLeft, kNewUserEnter}));
    // User 2 is listed once, now through the new connection.
    EXPECT_EQ(logic_->MembersOf(100), (std::vector<uint32_t>{1, 2}));
    logic_->OnTcpClosed(old);  // the transport's report of the close changes nothing more
    EXPECT_TRUE(links_.Take(teacher).empty());
    EXPECT_EQ(logic_->MembersOf(100), (std::vector<uint32_t>{1, 2}));
}

// --- Arrival and departure -----------------------------------------------------------------

TEST_F(RoomLogic, ArrivalAndDepartureOrder) {
    ConnId t = Connect();
    // LoginResultOf also empties t's messages, so what is taken from t later is only news about
    // others.
    EXPECT_EQ(LoginResultOf(t, Login(1, 100, 6001)), kLoginOk);
    ConnId s2 = Connect();
    // Sent by hand because LoginResultOf would discard the records of the members already present.
    Send(s2, kServerLoginRequest, Encode(Login(2, 100, 6002)));
    auto to_s2 = links_.Take(s2);
    // The newcomer gets its result first, then the room, then one record for each member already
    // there.
    ASSERT_EQ(Types(to_s2), (std::vector<uint16_t>{kServerLoginReply, kRoomInfo, kExistingUser}));
    EXPECT_EQ(Member(to_s2[2]).user_id, 1u);
    auto to_t = links_.Take(t);
    ASSERT_EQ(Types(to_t), std::vector<uint16_t>{kNewUserEnter});
    proto::MemberRecord rec = Member(to_t[0]);
    EXPECT_EQ(rec.user_id, 2u);
    EXPECT_EQ(rec.room_id, 100u);
    EXPECT_EQ(rec.Name(), "Student Two");
    EXPECT_EQ(rec.rights, 74u);
    // The private port, address and gateway are those the login named, not what the server
    // observed.
    EXPECT_EQ(rec.private_port, 6002);
    EXPECT_EQ(rec.private_address, Ip("192.168.1.10"));
    EXPECT_EQ(rec.gateway, Ip("192.168.1.1"));
    EXPECT_EQ(rec.public_address, Ip("127.0.0.1"));  // its TCP address until it registers
    EXPECT_EQ(rec.local_flags, 0u);

    ConnId s3 = Connect();
    Send(s3, kServerLoginRequest, Encode(Login(3, 100, 6003)));
    auto to_s3 = links_.Take(s3);
    ASSERT_EQ(Types(to_s3),
              (std::vector<uint16_t>{kServerLoginReply, kRoomInfo, kExistingUser, kExistingUser}));
    EXPECT_EQ(Member(to_s3[2]).user_id, 1u);  // in order of arrival
    EXPECT_EQ(Member(to_s3[3]).user_id, 2u);
    EXPECT_EQ(links_.TakeTypes(t), std::vector<uint16_t>{kNewUserEnter});
    EXPECT_EQ(links_.TakeTypes(s2), std::vector<uint16_t>{kNewUserEnter});

    // A member in another room is not told.
    ConnId other = Enter(5, 200);

    // A lost connection counts as a departure: the members left behind are told in the same way as
    // after a leave request.
    logic_->OnTcpClosed(s2);
    for (ConnId c : {t, s3}) {
        auto sent = links_.Take(c);
        ASSERT_EQ(Types(sent), std::vector<uint16_t>{kUserLeft});
        MemberKey who;
        ASSERT_TRUE(Decode(sent[0].body.data(), sent[0].body.size(), who));
        EXPECT_EQ(who.user_id, 2u);
        EXPECT_EQ(who.room_id, 100u);
    }
    // Leaving on request is answered with the word 0 and keeps the connection open, which the hand
    // raise below relies on.
    Send(s3, kLeaveRoom, Encode(MemberKey{3, 100}));
    auto sent = links_.Take(s3);
    ASSERT_EQ(Types(sent), std::vector<uint16_t>{kLeaveRoomReply});
    EXPECT_EQ(sent[0].body, EncodeWord(0));
    EXPECT_EQ(links_.TakeTypes(t), std::vector<uint16_t>{kUserLeft});
    // Nothing has been taken from this connection since it entered, so this covers both departures
    // from room 100.
    EXPECT_TRUE(links_.Take(other).empty());
    EXPECT_EQ(logic_->MembersOf(100), std::vector<uint32_t>{1});
    // After leaving, the connection is outside the room: its messages reach nobody.
    Send(s3, kHandRaiseRelay, Encode(MemberKey{3, 100}));
    EXPECT_TRUE(links_.Take(t).empty());
}

// --- Relays ------------------------------------------------------------------------------------

Bytes Chat(uint32_t from, uint32_t target, bool priv, const std::string& text) {
    // Two bytes more than the text leave zeros behind it, and the length field counts one of them:
    // "hello" gives 6. The room is fixed at 100, and the private flag alone decides whether the
    // target limits who receives the line.
    Bytes b(kChatFixedSize + text.size() + 2);
    ByteWriter w(b.data(), b.size());
    w.U32(from);
    w.U32(100);
    w.U32(target);
    w.U16(0);
    w.U16(priv ? 1 : 0);
    w.Zeros(48);
    w.U32(static_cast<uint32_t>(text.size() + 1));
    w.Bytes(text.data(), text.size());
    return b;
}

Bytes Video(uint32_t from, uint32_t room, uint32_t n) {
    // The body is a header of five words and n filler bytes. The third word repeats n as the
    // frame's length, so removing a byte from the end makes the two disagree.
    Bytes b(kVideoFixedSize + n, 0x5A);
    ByteWriter w(b.data(), b.size());
    w.U32(from);
    w.U32(room);
    w.U32(n);
    w.U32(n * 10);
    w.U32(1);
    return b;
}

Bytes Voice(uint32_t from, uint32_t seq, int16_t n) {
    // A count of zero or less gives a body with no sound bytes. The count is still written as 16
    // bits, so -2 goes out as 0xFFFE and tests how the server reads a negative length.
    Bytes b(kVoiceFixedSize + (n > 0 ? n : 0), 0x33);
    ByteWriter w(b.data(), b.size());
    w.U32(from);
    w.U32(100);
    w.U32(seq);
    w.U16(static_cast<uint16_t>(n));
    return b;
}

TEST_F(RoomLogic, RoomMessagesReachTheOtherMembersUnchanged) {
    ConnId a = Enter(2, 100), b = Enter(3, 100), c = Enter(1, 100);
    ConnId elsewhere = Enter(5, 200);
    struct Row {
        const char* what;
        uint16_t type;
        Bytes body;
    };
    // The second chat names user 3 but has its private flag clear, so user 1 must receive it too.
    // The whiteboard and document view bodies have 5 and 8 bytes; one byte less is dropped in the
    // next test.
    const Row rows[] = {
        {"chat to everybody", kChatRelay, Chat(2, 0xFFFFFFFF, false, "hello")},
        {"public chat naming a member", kChatRelay, Chat(2, 3, false, "hi three")},
        {"whiteboard", kWhiteboardRelay, Bytes{2, 0, 0, 0, 2}},
        {"voice", kVoiceData, Voice(2, 1, 20)},
        {"voice stop mark", kVoiceData, Voice(2, 0, 0)},
        {"stream info", kStreamInfoRelay, Encode(VideoStreamInfo{2, 100, 0x44495658, 320, 240, 24})},
        {"document view", kDocViewRelay, Bytes{1, 0, 0, 0, 5, 0, 0, 0}},
        {"hand raise", kHandRaiseRelay, Encode(MemberKey{2, 100})},
        {"view control", kViewControlRelay, Encode(ViewControl{proto::ViewKind::kViewPage, 2})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Send(a, row.type, row.body);
        for (ConnId to : {b, c}) {
            auto sent = links_.Take(to);
            // Exactly one copy with identical bytes: the server neither rewrites nor repeats what
            // it relays.
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].type, row.type);
            EXPECT_EQ(sent[0].body, row.body);
        }
        // The sender gets no echo of its own message.
        EXPECT_TRUE(links_.Take(a).empty());
        EXPECT_TRUE(links_.Take(elsewhere).empty());
    }
}

TEST_F(RoomLogic, IncompleteRoomMessagesAreDroppedForEverybody) {
    ConnId a = Enter(2, 100), b = Enter(3, 100);
    Bytes chat = Chat(2, 0xFFFFFFFF, false, "cut");
    chat.resize(kChatFixedSize + 2);  // shorter than its text length says
    Bytes voice = Voice(2, 1, 20);
    // The length still says 20 while only 19 bytes follow.
    voice.pop_back();
    // Each body is too short for its type or contradicts its own length field. The voice record
    // with -2 has a complete header, so it is the negative count that must stop it.
    const std::pair<uint16_t, Bytes> rows[] = {
        {kChatRelay, chat},
        {kWhiteboardRelay, Bytes(4)},
        {kVoiceData, voice},
        {kVoiceData, Voice(2, 1, -2)},
        {kStreamInfoRelay, Bytes(17)},
        {kDocViewRelay, Bytes(7)},
        {kWatchVideo, Bytes(9)},
        {kDocShareState, Bytes(5)},
    };
    for (const auto& [type, body] : rows) {
        Send(a, type, body);
        EXPECT_TRUE(links_.Take(b).empty()) << type;
    }
}

TEST_F(RoomLogic, PrivateChatGoesToItsTargetOnly) {
    ConnId a = Enter(2, 100), b = Enter(3, 100), c = Enter(1, 100);
    Bytes line = Chat(2, 3, true, "just you");
    // The private flag is set here, so user 1 must not see the line although it is a teacher in
    // the room.
    Send(a, kChatRelay, line);
    auto sent = links_.Take(b);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, line);
    EXPECT_TRUE(links_.Take(c).empty());
    // To a member who is not there: nobody.
    Send(a, kChatRelay, Chat(2, 42, true, "lost"));
    EXPECT_TRUE(links_.Take(b).empty());
    EXPECT_TRUE(links_.Take(c).empty());
}

TEST_F(RoomLogic, WatchVideoGoesToTheWatchedMemberAndSteersServerVideo) {
    ConnId teacher = Enter(5, 200), s2 = Enter(2, 200), s3 = Enter(3, 200);
    Bytes watch = Encode(WatchVideo{2, 5, proto::WatchAction::kStart});
    // The request has two effects: it is passed on to the watched member unchanged, and the server
    // notes that user 2 now watches user 5, which decides who gets the frames below.
    Send(s2, kWatchVideo, watch);
    auto sent = links_.Take(teacher);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, kWatchVideo);
    EXPECT_EQ(sent[0].body, watch);
    EXPECT_TRUE(links_.Take(s3).empty());

    // Room 200 sends video through the server: only to the members that watch the sender.
    Bytes frame = Video(5, 200, 3000);
    Send(teacher, kVideoRelay, frame);
    sent = links_.Take(s2);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, frame);
    EXPECT_TRUE(links_.Take(s3).empty());

    // The camera going off ends the watching, as on the sender's side.
    Send(teacher, kStreamInfoRelay, Encode(VideoStreamInfo{5, 200, 0, 0, 0, 0}));
    // The stream information itself goes to the room. Forgetting it leaves only a relayed frame
    // for the next check to find.
    links_.Forget();
    Send(teacher, kVideoRelay, frame);
    EXPECT_TRUE(links_.Take(s2).empty());

    // Watching again, then stopping.
    Send(s3, kWatchVideo, Encode(WatchVideo{3, 5, proto::WatchAction::kStart}));
    // The stop must undo the start just before it; user 3 would otherwise receive the frame below.
    Send(s3, kWatchVideo, Encode(WatchVideo{3, 5, proto::WatchAction::kStop}));
    links_.Forget();
    Send(teacher, kVideoRelay, frame);
    EXPECT_TRUE(links_.Take(s3).empty());

    // A frame whose length field runs past the body, and video in a room that does not send it
    // through the server, reach nobody.
    Send(s3, kWatchVideo, Encode(WatchVideo{3, 5, proto::WatchAction::kStart}));
    links_.Forget();
    Bytes cut = frame;
    // The frame still announces 3000 bytes but carries 2999. User 3 is watching again, so the
    // length is the only reason left for it to get nothing.
    cut.pop_back();
    Send(teacher, kVideoRelay, cut);
    EXPECT_TRUE(links_.Take(s3).empty());
    ConnId p1 = Enter(1, 100), p2 = Enter(6, 100);
    // User 6 watches user 1, so the missing frame is due to the room's setting and not to a
    // missing watcher.
    Send(p2, kWatchVideo, Encode(WatchVideo{6, 1, proto::WatchAction::kStart}));
    links_.Forget();
    Send(p1, kVideoRelay, Video(1, 100, 100));
    EXPECT_TRUE(links_.Take(p2).empty());
    EXPECT_TRUE(Noted("does not go through the server"));
}

TEST_F(RoomLogic, StreamFormatAndRightsReachLaterMembersInTheirRecords) {
    ConnId t = Enter(1, 100);
    ConnId s = Enter(2, 100);
    Send(s, kStreamInfoRelay, Encode(VideoStreamInfo{2, 100, 0x44495658, 320, 240, 24}));
    // User 2's configured rights are 74, so the grant makes them differ from the configuration;
    // the record for a later member must show the changed value.
    Send(t, kSpeakControlRelay, Encode(SpeakControl{2, 100, proto::SpeakGrant::kGrant, proto::SpeakReason::kTeacherChoice}));
    ConnId late = Connect();
    Send(late, kServerLoginRequest, Encode(Login(3, 100)));
    auto sent = links_.Take(late);
    // The reply, the room information and the records of users 1 and 2 in order of arrival, which
    // puts user 2 at index 3.
    ASSERT_EQ(sent.size(), 4u);
    proto::MemberRecord rec = Member(sent[3]);
    EXPECT_EQ(rec.user_id, 2u);
    EXPECT_EQ(rec.video_fourcc, 0x44495658u);
    EXPECT_EQ(rec.video_width, 320);
    EXPECT_EQ(rec.video_bits, 24);
    EXPECT_EQ(rec.rights, 74u | 4u);
}

// --- The teacher's actions -------------------------------------------------------------------

TEST_F(RoomLogic, TeacherOnlyActionsAreRefusedForAStudent) {
    ConnId t = Enter(1, 100), s2 = Enter(2, 100), s3 = Enter(3, 100);
    // The first two would affect user 3 and the last the whole room if a teacher sent them, as the
    // following tests show.
    const std::pair<uint16_t, Bytes> actions[] = {
        {kSpeakControlRelay, Encode(SpeakControl{3, 100, proto::SpeakGrant::kGrant, proto::SpeakReason::kTeacherChoice})},
        {kDismissRequest, Encode(MemberKey{3, 100})},
        {kMuteAllRequest, Encode(MemberKey{2, 100})},
    };
    for (const auto& [type, body] : actions) {
        Send(s2, type, body);
        // The student is not told of the refusal either; only the recorder's note shows it.
        for (ConnId c : {t, s2, s3}) EXPECT_TRUE(links_.Take(c).empty()) << type;
        EXPECT_TRUE(Noted("refused " + std::to_string(type) + ": not a teacher"));
    }
    // The refused grant must not have changed the server's own record.
    EXPECT_EQ(logic_->RightsOf(3, 100), 74u);
}

TEST_F(RoomLogic, SpeakControlBecomesRightsUpdateForTheWholeRoom) {
    ConnId t = Enter(1, 100), s2 = Enter(2, 100), s3 = Enter(3, 100);
    struct Row {
        SpeakControl ctl;
        RightsChange want;
        uint32_t rights_after;
    };
    // The rows build on each other: the first grant takes user 2 from 74 to 78, and the withdrawal
    // brings it back to 74. In the update the third value is the right concerned, bit 4, and the
    // last one is 0 for an answer to a raised hand and 1 for the teacher's own choice.
    const Row rows[] = {
        {{2, 100, proto::SpeakGrant::kGrant, proto::SpeakReason::kAnswerToHand}, {2, 100, 4, kRightsGrant, 0}, 74 | 4},
        {{2, 100, proto::SpeakGrant::kWithdraw, proto::SpeakReason::kTeacherChoice}, {2, 100, 4, kRightsWithdraw, 1}, 74},
        {{3, 100, proto::SpeakGrant::kGrant, proto::SpeakReason::kTeacherChoice}, {3, 100, 4, kRightsGrant, 1}, 74 | 4},
    };
    for (const Row& row : rows) {
        Send(t, kSpeakControlRelay, Encode(row.ctl));
        // The teacher who asked gets the update as well, unlike with plain relays, which leave out
        // their sender.
        for (ConnId c : {t, s2, s3}) {
            auto sent = links_.Take(c);
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].type, kRightsUpdate);
            EXPECT_EQ(sent[0].body, Encode(row.want));
        }
        EXPECT_EQ(logic_->RightsOf(row.ctl.user_id, 100), row.rights_after);
    }
    // A member who is not in the room: nothing.
    Send(t, kSpeakControlRelay, Encode(SpeakControl{42, 100, proto::SpeakGrant::kGrant, proto::SpeakReason::kTeacherChoice}));
    // The grant for an absent user produces no update, not even for the teacher who sent it.
    EXPECT_TRUE(links_.Take(t).empty());
}

TEST_F(RoomLogic, DismissGoesToThatMemberOnlyAndMuteAllToEverybody) {
    ConnId t = Enter(1, 100), s2 = Enter(2, 100), s3 = Enter(3, 100);
    // Gives user 2 the speak right first, so that muting has something to take away.
    Send(t, kSpeakControlRelay, Encode(SpeakControl{2, 100, proto::SpeakGrant::kGrant, proto::SpeakReason::kTeacherChoice}));
    links_.Forget();

    Send(t, kDismissRequest, Encode(MemberKey{3, 100}));
    // The server only passes the notice on. User 3 stays a member, which is why it still receives
    // the mute notice below.
    EXPECT_EQ(links_.TakeTypes(s3), std::vector<uint16_t>{kDismissNotice});
    EXPECT_TRUE(links_.Take(t).empty());
    EXPECT_TRUE(links_.Take(s2).empty());

    Send(t, kMuteAllRequest, Encode(MemberKey{1, 100}));
    for (ConnId c : {t, s2, s3})
        EXPECT_EQ(links_.TakeTypes(c), std::vector<uint16_t>{kMuteAllNotice});
    // The one notice stands for the change of rights: no separate updates are sent, yet the
    // server's record of user 2 has gone from 78 back to 74.
    EXPECT_EQ(logic_->RightsOf(2, 100), 74u);
    EXPECT_EQ(logic_->RightsOf(1, 100), kTeacherRights);  // the teacher keeps the speak right
}

TEST_F(RoomLogic, TeacherControlIsReportedToLaterMembersUntilReleased) {
    ConnId t = Enter(1, 100);
    // Keeps the room occupied after the teacher has gone, so the last check shows control ending
    // with the teacher and not with an emptied room.
    Enter(2, 100);
    // Logs a newcomer in, reads the room flags from its second message and closes the connection,
    // so that the same user can be used again for the next reading.
    auto flags_for_next = [&](uint32_t user) {
        ConnId c = Connect();
        Send(c, kServerLoginRequest, Encode(Login(user, 100)));
        auto sent = links_.Take(c);
        RoomInfo info;
        EXPECT_TRUE(sent.size() >= 2 && Decode(sent[1].body.data(), sent[1].body.size(), info));
        logic_->OnTcpClosed(c);
        return info.flags;
    };
    // The value 0 takes control and 1 releases it.
    Send(t, kViewControlRelay, Encode(ViewControl{kViewKindTeacherControl, 0}));
    EXPECT_EQ(flags_for_next(3), kRoomFlagTeacherControl);
    Send(t, kViewControlRelay, Encode(ViewControl{kViewKindTeacherControl, 1}));
    EXPECT_EQ(flags_for_next(3), 0u);
    // Taken again without a release, so that only the teacher's departure can clear the flag.
    Send(t, kViewControlRelay, Encode(ViewControl{kViewKindTeacherControl, 0}));
    logic_->OnTcpClosed(t);  // the last teacher leaves: control ends with it
    EXPECT_EQ(flags_for_next(3), 0u);
}

TEST_F(RoomLogic, AddAndRemovePeerMessages) {
    ConnId a = Enter(2, 100), b = Enter(3, 100);
    Send(a, kAddPeerRelay, Encode(MemberKey{3, 100}));
    auto sent = links_.Take(a);
    ASSERT_EQ(Types(sent), std::vector<uint16_t>{kAddPeerReply});
    // A successful reply is the result word 0 followed by the added member's record, which
    // therefore starts at byte 4.
    ASSERT_EQ(sent[0].body.size(), 4 + proto::kMemberRecordSize);
    EXPECT_EQ(Bytes(sent[0].body.begin(), sent[0].body.begin() + 4), EncodeWord(0));
    proto::MemberRecord rec{};
    ASSERT_TRUE(proto::Decode(std::span<const uint8_t>(sent[0].body).subspan(4), rec));
    EXPECT_EQ(rec.user_id, 3u);
    sent = links_.Take(b);
    // The added member is told who added it, with the record of the one who asked.
    ASSERT_EQ(Types(sent), std::vector<uint16_t>{kPeerAddedNotice});
    EXPECT_EQ(Member(sent[0]).user_id, 2u);

    Send(a, kAddPeerRelay, Encode(MemberKey{42, 100}));
    sent = links_.Take(a);
    ASSERT_EQ(Types(sent), std::vector<uint16_t>{kAddPeerReply});
    // For an absent user the reply is the word 1 alone, with no record behind it.
    EXPECT_EQ(sent[0].body, EncodeWord(1));

    Send(a, kRemovePeerRelay, EncodeWord(1));
    // Removing a given peer is accepted without an answer, whereas removing the first one, which
    // has no body, is answered to its sender.
    EXPECT_TRUE(links_.Take(a).empty());
    Send(a, kRemoveFirstPeerRelay, Bytes());
    EXPECT_EQ(links_.TakeTypes(a), std::vector<uint16_t>{kFirstPeerRemovedNotice});
    EXPECT_TRUE(links_.Take(b).empty());
}

// --- UDP endpoint ----------------------------------------------------------------------------

class RoomLogicUdp : public RoomLogic {
protected:
    // The message names only the user and the room. The address and port to be registered are
    // those the datagram came from.
    void Register(uint32_t user, uint32_t room, const char* addr, uint16_t port) {
        Bytes body = Encode(AddressRegister{user, room});
        logic_->OnUdpPacket(Ip(addr), port, kAddressRegister, body.data(), body.size());
    }
    void Udp(const char* addr, uint16_t port, uint16_t type, const Bytes& body) {
        logic_->OnUdpPacket(Ip(addr), port, type, body.data(), body.size());
    }
};

TEST_F(RoomLogicUdp, AddressRegisterIsReportedToTheMemberAndTheRoom) {
    ConnId a = Enter(2, 100), b = Enter(3, 100), steered = Enter(6, 100);
    Register(2, 100, "198.51.100.7", 41000);
    // The member itself is told its observed address, together with the rest of the room.
    AddressInfo want{2, 100, kAddressKindConnect, Ip("198.51.100.7"), 41000};
    for (ConnId c : {a, b, steered}) {
        auto sent = links_.Take(c);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].type, kAddressInfo);
        EXPECT_EQ(sent[0].body, Encode(want));
    }
    // A configured public address replaces the observed one.
    Register(6, 100, "127.0.0.1", 41001);
    auto sent = links_.Take(a);
    ASSERT_EQ(sent.size(), 1u);
    AddressInfo info;
    ASSERT_TRUE(Decode(sent[0].body.data(), sent[0].body.size(), info));
    EXPECT_EQ(EndpointText(info.address, info.port), "203.0.113.9:40000");
    // A later member sees the registered address in the record.
    ConnId late = Connect();
    Send(late, kServerLoginRequest, Encode(Login(1, 100)));
    sent = links_.Take(late);
    // The reply, the room information and three records in order of arrival; user 2 came first, so
    // its record is at index 2.
    ASSERT_EQ(sent.size(), 5u);
    proto::MemberRecord rec = Member(sent[2]);
    EXPECT_EQ(EndpointText(rec.public_address, rec.public_port), "198.51.100.7:41000");
    // Unknown members are not reported.
    links_.Forget();
    Register(42, 100, "127.0.0.1", 41002);
    EXPECT_TRUE(links_.Take(a).empty());
}

TEST_F(RoomLogicUdp, PunchRequestAsksBothSidesToSayHello) {
    Enter(2, 100);
    ConnId b = Enter(3, 100);
    Register(2, 100, "198.51.100.7", 41000);
    Register(3, 100, "203.0.113.5", 42000);
    // Clears the UDP messages sent so far, so the count below covers only the punch request.
    links_.TakeUdp();
    Udp("198.51.100.7", 41000, kPunchRequest,
        Encode(PunchRequest{2, 100, Ip("10.0.0.1"), Ip("203.0.113.5"), 42000}));
    auto udp = links_.TakeUdp();
    ASSERT_EQ(udp.size(), 2u);
    EXPECT_EQ(EndpointText(udp[0].addr, udp[0].port), "203.0.113.5:42000");
    EXPECT_EQ(udp[0].type, kHelloRequest);
    EXPECT_EQ(udp[0].body, Encode(HelloRequest{2, Ip("198.51.100.7"), 41000}));
    EXPECT_EQ(EndpointText(udp[1].addr, udp[1].port), "198.51.100.7:41000");
    EXPECT_EQ(udp[1].body, Encode(HelloRequest{3, Ip("203.0.113.5"), 42000}));

    // A target nobody is at, and a requester who is not a member, get nothing.
    Udp("198.51.100.7", 41000, kPunchRequest,
        Encode(PunchRequest{2, 100, 0, Ip("203.0.113.5"), 1}));
    Udp("198.51.100.7", 41000, kPunchRequest,
        Encode(PunchRequest{42, 100, 0, Ip("203.0.113.5"), 42000}));
    // The first request gives the target's address with port 1 instead of 42000, so both parts
    // must match a registered member. The second has a valid target but comes from a user who is
    // not in the room.
    EXPECT_TRUE(links_.TakeUdp().empty());
    // Nor does a member who has left.
    logic_->OnTcpClosed(b);
    Udp("198.51.100.7", 41000, kPunchRequest,
        Encode(PunchRequest{2, 100, 0, Ip("203.0.113.5"), 42000}));
    // Closing the TCP connection also ends the member's registered UDP address as a target.
    EXPECT_TRUE(links_.TakeUdp().empty());
}

TEST_F(RoomLogicUdp, ProbeModeProbesTheTargetBeforeTheHellos) {
    // Replaces the server from SetUp with one that probes first.
    Make("punch_probe 1\n");
    Enter(2, 100);
    Enter(3, 100);
    Register(2, 100, "198.51.100.7", 41000);
    Register(3, 100, "203.0.113.5", 42000);
    links_.TakeUdp();
    Udp("198.51.100.7", 41000, kPunchRequest,
        Encode(PunchRequest{2, 100, 0, Ip("203.0.113.5"), 42000}));
    auto udp = links_.TakeUdp();
    // The probe goes out alone: the hellos are held back until the target has reported.
    ASSERT_EQ(udp.size(), 1u);
    EXPECT_EQ(udp[0].type, kProbeRequest);
    EXPECT_EQ(EndpointText(udp[0].addr, udp[0].port), "203.0.113.5:42000");
    ProbeRequest probe;
    ASSERT_TRUE(Decode(udp[0].body.data(), udp[0].body.size(), probe));
    // The target is told to probe the requester's public address.
    EXPECT_EQ(EndpointText(probe.address, probe.port), "198.51.100.7:41000");

    // The target's report (whatever port its NAT used) releases the hellos, once.
    Bytes report = Encode(ProbeReport{3, 100, probe});
    Udp("203.0.113.5", 42000, kProbeReport, report);
    EXPECT_EQ(Types(links_.TakeUdp()), (std::vector<uint16_t>{kHelloRequest, kHelloRequest}));
    Udp("203.0.113.5", 42000, kProbeReport, report);
    // The first report used up the waiting request, so repeating it releases nothing.
    EXPECT_TRUE(links_.TakeUdp().empty());
}

// --- Documents -------------------------------------------------------------------------------

class RoomLogicDocs : public RoomLogic {
protected:
    // The FileId a relay would offer for the content, from a file written for the purpose.
    FileId IdOf(const Bytes& content) {
        // The counter gives each source its own file. They lie beside the store and not in it, so
        // the checks for an empty store are not disturbed.
        std::string path = dir_ + "/source" + std::to_string(next_source_++);
        // The temporary stream is destroyed at the end of this statement, which writes out and
        // closes the file before MakeFileId reads it.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(content.data()),
                   static_cast<std::streamsize>(content.size()));
        FileId f;
        MakeFileId(path, &f);
        return f;
    }
    int next_source_ = 0;
    static Bytes Content(size_t n) {
        Bytes b(n);
        // The bytes run 3, 10, 17 and so on, wrapping at 256, so neighbouring bytes differ and a
        // piece shifted by a few bytes shows up in the comparison.
        for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
        return b;
    }
    // Offers and uploads the whole document in 8192-byte pieces.
    void Upload(ConnId c, const FileId& file, const Bytes& content) {
        Send(c, kFileOffer, Encode(FileOffer{file, "/tmp/doc.swf"}));
        auto sent = links_.Take(c);
        ASSERT_EQ(Types(sent), std::vector<uint16_t>{kFileOfferReply});
        // The server does not hold the document yet, so it asks for an upload and names the file
        // in its answer.
        ASSERT_EQ(sent[0].body, Encode(WordAndFile{kOfferKindUpload, file}));
        size_t off = 0;
        // The body runs at least once, so an empty document is completed by one empty piece. 20000
        // bytes go as 8192, 8192 and 3616. A piece carries no offset or file, so the pieces must
        // be sent in order on the connection that made the offer.
        do {
            size_t n = std::min(kFilePiece, content.size() - off);
            Send(c, kFileUploadChunk, Bytes(content.begin() + off, content.begin() + off + n));
            off += n;
            // The next piece is sent only after this one has been acknowledged, and the last one
            // is acknowledged too.
            EXPECT_EQ(links_.TakeTypes(c), std::vector<uint16_t>{kFileUploadAck});
        } while (off < content.size());
    }
    Bytes Download(ConnId c, const FileId& file) {
        Send(c, kFileDownloadRequest, Encode(WordAndFile{0, file}));
        auto sent = links_.Take(c);
        EXPECT_EQ(Types(sent), std::vector<uint16_t>{kFileDownloadReply});
        // The word 0 with the same file means the document can be had; after any other answer no
        // piece is requested.
        if (sent.empty() || sent[0].body != Encode(WordAndFile{0, file})) return {};
        Bytes got;
        // Each request asks for the bytes from where the last answer ended: 0, 8192 and 16384 for
        // 20000 bytes, the last giving 3616. An empty document still takes one request, answered
        // with no bytes.
        do {
            Send(c, kFileDownloadNext,
                 Encode(FileDownloadNext{static_cast<uint32_t>(got.size()), 8192, file}));
            sent = links_.Take(c);
            if (sent.size() != 1 || sent[0].type != kFileDownloadData) return {};
            got.insert(got.end(), sent[0].body.begin(), sent[0].body.end());
        } while (got.size() < file.size);
        return got;
    }
};

TEST_F(RoomLogicDocs, UploadedDocumentIsAnnouncedStoredAndServedBack) {
    ConnId sharer = Enter(1, 100), other = Enter(2, 100);
    Bytes content = Content(20000);
    FileId file = IdOf(content);
    Upload(sharer, file, content);
    // The others learn of it and are told to fetch it.
    auto sent = links_.Take(other);
    // The announcement comes only once the upload is complete: first that sharing has started,
    // then the offer to fetch.
    ASSERT_EQ(Types(sent), (std::vector<uint16_t>{kDocShareState, kFileOfferReply}));
    EXPECT_EQ(sent[0].body, Encode(DocShareState{100, proto::ShareState::kStarted}));
    EXPECT_EQ(sent[1].body, Encode(WordAndFile{kOfferKindFetch, file}));
    // The sharer's acknowledgements were taken in Upload, and it gets no announcement of its own
    // document.
    EXPECT_TRUE(links_.Take(sharer).empty());
    EXPECT_TRUE(std::filesystem::exists(config_.store + "/" + StoreName(file)));

    EXPECT_EQ(Download(other, file), content);

    // A later member sees it in the room information.
    ConnId late = Connect();
    Send(late, kServerLoginRequest, Encode(Login(3, 100)));
    sent = links_.Take(late);
    RoomInfo info;
    ASSERT_TRUE(Decode(sent[1].body.data(), sent[1].body.size(), info));
    // Only the document flag is tested, so other room flags may be set as well.
    EXPECT_EQ(info.flags & kRoomFlagDocument, kRoomFlagDocument);
    EXPECT_EQ(info.document, file);
    links_.Forget();

    // Offered again: the server holds it, so the sharer is told to fetch and the room is told.
    Send(late, kFileOffer, Encode(FileOffer{file, "x"}));
    // The file is recognised by its identity and not by the path, which differs from the first
    // offer. No upload is asked for, and the room is told again, this time including the first
    // sharer.
    sent = links_.Take(late);
    ASSERT_EQ(Types(sent), std::vector<uint16_t>{kFileOfferReply});
    EXPECT_EQ(sent[0].body, Encode(WordAndFile{kOfferKindFetch, file}));
    for (ConnId c : {other, sharer})
        EXPECT_EQ(links_.TakeTypes(c), (std::vector<uint16_t>{kDocShareState, kFileOfferReply}));

    // Stopping the share clears it for the others and for later members.
    Send(sharer, kDocShareState, Encode(DocShareState{100, proto::ShareState::kStopped}));
    sent = links_.Take(other);
    ASSERT_EQ(Types(sent), std::vector<uint16_t>{kDocShareState});
    EXPECT_EQ(sent[0].body, Encode(DocShareState{100, proto::ShareState::kStopped}));
    EXPECT_TRUE(links_.Take(sharer).empty());
}

TEST_F(RoomLogicDocs, EdgeSizesRoundTrip) {
    ConnId sharer = Enter(1, 100), other = Enter(2, 100);
    // The sizes lie around the limits of the piece loop: nothing at all, a single byte, exactly
    // one full piece, and one byte more, which needs a second piece.
    for (size_t n : {size_t{0}, size_t{1}, kFilePiece, kFilePiece + 1}) {
        SCOPED_TRACE(n);
        Bytes content = Content(n);
        FileId file = IdOf(content);
        Upload(sharer, file, content);
        EXPECT_EQ(links_.TakeTypes(other),
                  (std::vector<uint16_t>{kDocShareState, kFileOfferReply}));
        EXPECT_EQ(Download(other, file), content);
    }
}

TEST_F(RoomLogicDocs, ContentThatDoesNotMatchItsFingerprintIsNotStored) {
    ConnId sharer = Enter(1, 100), other = Enter(2, 100);
    Bytes content = Content(5000);
    FileId file = IdOf(content);
    // The identity was computed before this change and the size stays the same, so the upload runs
    // to its end and only the final comparison can reject it.
    content[2500] ^= 1;  // inside the sampled bytes
    Upload(sharer, file, content);
    EXPECT_TRUE(links_.Take(other).empty());
    EXPECT_TRUE(Noted("fingerprint does not match"));
    // The rejected upload must leave no partial file behind either.
    EXPECT_TRUE(std::filesystem::is_empty(config_.store));
}

TEST_F(RoomLogicDocs, UnknownDocumentsAndPiecesAreRefused) {
    ConnId c = Enter(2, 100);
    // The identity is genuine, but the content was never uploaded.
    FileId missing = IdOf(Content(10));
    Send(c, kFileDownloadRequest, Encode(WordAndFile{0, missing}));
    auto sent = links_.Take(c);
    ASSERT_EQ(Types(sent), std::vector<uint16_t>{kFileDownloadReply});
    // The word 1 in front of the file says that the server does not have it.
    EXPECT_EQ(sent[0].body, Encode(WordAndFile{1, missing}));
    Send(c, kFileDownloadNext, Encode(FileDownloadNext{0, 8192, missing}));
    Send(c, kFileUploadChunk, Bytes(10));  // no upload was asked for
    FileId huge = missing;
    huge.size = kMaxDocumentSize + 1;  // beyond what 32-bit piece offsets reach
    Send(c, kFileOffer, Encode(FileOffer{huge, "big"}));
    // The piece request without a granted download, the piece without an upload and the oversized
    // offer all go unanswered.
    EXPECT_TRUE(links_.Take(c).empty());
    // These mistakes do not cost the connection, in contrast to a bad piece within a running
    // upload.
    EXPECT_TRUE(links_.closed().empty());
}

TEST_F(RoomLogicDocs, APieceThatBreaksTheRulesClosesTheUploader) {
    ConnId watcher = Enter(1, 100);
    struct Row {
        const char* what;
        size_t size;
        size_t piece;
    };
    // Each row breaks one rule alone: 8193 bytes would fit in a document of 20000, and 101 bytes
    // are within the piece limit but exceed the announced 100.
    const Row rows[] = {
        {"piece above 8192 bytes", 20000, kFilePiece + 1},
        {"piece past the announced size", 100, 101},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ConnId c = Enter(2, 100);
        FileId file = IdOf(Content(row.size));
        Send(c, kFileOffer, Encode(FileOffer{file, "p"}));
        // Drops the answer to the offer, so that the check below would notice an acknowledgement
        // of the bad piece.
        links_.Forget();
        Send(c, kFileUploadChunk, Bytes(row.piece));
        EXPECT_TRUE(links_.Take(c).empty());
        // The list of closed connections grows from row to row, so the latest entry is the one to
        // compare.
        EXPECT_EQ(links_.closed().back(), c);
        // The recording links do not report the close back, so the test does it. This also frees
        // user 2 for the login in the next row.
        logic_->OnTcpClosed(c);
        EXPECT_EQ(links_.TakeTypes(watcher), std::vector<uint16_t>{kUserLeft});
        EXPECT_FALSE(std::filesystem::exists(config_.store + "/" + StoreName(file)));
    }
    // Nothing half-written stays in the store.
    EXPECT_TRUE(std::filesystem::is_empty(config_.store));
}

}  // namespace
