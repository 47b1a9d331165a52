// Messages from the room client: what reaches the room server, the peers and the voice engine.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "proto/codec.h"
#include "proto/locallink.h"
#include "support/fakes.h"
#include "support/service_access.h"
#include "tests/support/bytebuilder.h"

namespace {

using Access = RelayServiceTestAccess;
using Bytes = std::vector<uint8_t>;

// No byte value repeats across the two ids, so a swapped id or a wrong byte order shows up in the
// exact body comparisons.
constexpr uint32_t kUid = 0x11223344;
constexpr uint32_t kRid = 0x55667788;
constexpr uint32_t kJunk = 0xEEEEEEEE;  // what the room client may leave in the id fields

// Little-endian body builder.
using testsupport::B;

// The fixed part is 68 bytes, the same length kMinimums gives for kChatSend. The text length of 3
// counts the NUL after "hi", and one more byte follows the text.
Bytes Chat(uint32_t uid, uint32_t rid) {
    return B()
        .u32(uid)
        .u32(rid)
        .u32(0xFFFFFFFF)  // everybody
        .u16(0)
        .u16(0)
        .zeros(16)
        .text("Sans", 24)
        .u16(1)
        .u16(200)
        .u32(0x0000FF00)
        .u32(3)
        .text("hi", 3)
        .u8(0);
}

// The fourcc sits at bytes 8 to 11 of these 18 bytes. A value of 0 there means the camera is off.
Bytes StreamInfo(uint32_t uid, uint32_t rid, uint32_t fourcc) {
    return B().u32(uid).u32(rid).u32(fourcc).u16(320).u16(240).u16(24);
}

// A 20-byte header and then three payload bytes, which the third field counts. Only the two ids
// should differ between what goes in and what comes out.
Bytes Frame(uint32_t uid, uint32_t rid) {
    return B().u32(uid).u32(rid).u32(3).u32(230400).u32(1).u8(0xA1).u8(0xA2).u8(0xA3);
}

// The private endpoint is always filled in and differs from the public one, so a test can tell
// from the address and port which of the two the service picked.
MemberRecord Member(uint32_t user, const char* public_ip, uint16_t public_port) {
    MemberRecord r{};
    r.user_id = user;
    r.room_id = kRid;
    r.public_address = Ip(public_ip);
    r.public_port = public_port;
    r.private_address = Ip("10.0.0.9");
    r.private_port = uint16_t(6000 + user);
    r.rights = 4;
    r.SetName("member");
    return r;
}

// Every test starts logged in and with a known public address, because handlers stamp the login
// ids into bodies and the video path compares the public address with that of each watcher.
struct LocalHandlers : testing::Test {
    LocalHandlers() {
        Access::SetLogin(f.service, kUid, kRid);
        Access::SetPublicAddress(f.service, Ip("198.51.100.1"));
    }
    // Calls the handler directly on the test's thread, so for single-threaded tests the effects
    // can be checked as soon as this returns.
    void Send(uint16_t type, const Bytes& body) {
        f.service.OnLocalPacket(type, body.data(), uint32_t(body.size()));
    }
    // A failed ASSERT returns from this helper only, not from the calling test, which then runs on
    // without the member. The watcher key uses kRid because Member puts every record in that room.
    void AddMember(uint32_t user, bool watching = false) {
        ASSERT_TRUE(f.users.add_user(Member(user, "203.0.113.7", uint16_t(7000 + user))));
        if (watching) {
            ASSERT_TRUE(f.users.add_watcher({user, kRid}));
        }
    }
    RelayFixture f;
};

// ---- Forwarding: each message in, the exact room server bytes out -----------------------------

struct Forward {
    const char* name;
    uint16_t type;
    Bytes in;
    // Expected messages in sending order. An empty list means that nothing may reach the room
    // server.
    std::vector<std::pair<uint16_t, Bytes>> out;
};

// Ids from the room client are overwritten where the message carries them, so kJunk must not come
// out in those fields. The second kJunk in the whiteboard draw is payload and stays. For watching,
// only 1 means start and anything else goes out as 2; 257 is 0x0101, which would pass for 1 if the
// field were cut to its low byte. Removing a peer takes 12 bytes in but sends only the 4-byte
// flag.
const Forward kForwards[] = {
    {"chat gets both ids",
     proto::local_in::kChatSend,
     Chat(0, 0),
     {{proto::server::kChatRelay, Chat(kUid, kRid)}}},
    {"whiteboard draw gets the sender only",
     proto::local_in::kWhiteboardSend,
     B().u32(kJunk).u8(0).u32(kJunk).u8(9),
     {{proto::server::kWhiteboardRelay, B().u32(kUid).u8(0).u32(kJunk).u8(9)}}},
    {"whiteboard clear is five bytes",
     proto::local_in::kWhiteboardSend,
     B().u32(0).u8(2),
     {{proto::server::kWhiteboardRelay, B().u32(kUid).u8(2)}}},
    {"logout", proto::local_in::kLogoutRequest, {}, {{proto::server::kLeaveRoom, B().u32(kUid).u32(kRid)}}},
    {"stream info gets both ids",
     proto::local_in::kVideoStreamInfo,
     StreamInfo(kJunk, kJunk, 0x44495658),
     {{proto::server::kStreamInfoRelay, StreamInfo(kUid, kRid, 0x44495658)}}},
    {"view sync unchanged",
     proto::local_in::kDocViewSync,
     B().u32(2).u32(150),
     {{proto::server::kDocViewRelay, B().u32(2).u32(150)}}},
    {"share stop", proto::local_in::kDocShareStop, {}, {{proto::server::kDocShareState, B().u32(kRid).u16(0)}}},
    {"hand raise", proto::local_in::kHandRaise, {}, {{proto::server::kHandRaiseRelay, B().u32(kUid).u32(kRid)}}},
    {"view control unchanged, no sender added",
     proto::local_in::kViewControl,
     B().u8(4).u8(1),
     {{proto::server::kViewControlRelay, B().u8(4).u8(1)}}},
    {"watch start",
     proto::local_in::kWatchVideoRequest,
     B().u32(42).u16(1),
     {{proto::server::kWatchVideo, B().u32(kUid).u32(42).u16(1)}}},
    {"watch 0 is stop",
     proto::local_in::kWatchVideoRequest,
     B().u32(42).u16(0),
     {{proto::server::kWatchVideo, B().u32(kUid).u32(42).u16(2)}}},
    {"watch 7 is stop",
     proto::local_in::kWatchVideoRequest,
     B().u32(42).u16(7),
     {{proto::server::kWatchVideo, B().u32(kUid).u32(42).u16(2)}}},
    {"watch 257 is stop",
     proto::local_in::kWatchVideoRequest,
     B().u32(42).u16(257),
     {{proto::server::kWatchVideo, B().u32(kUid).u32(42).u16(2)}}},
    {"speak control gets the room id",
     proto::local_in::kSpeakControl,
     B().u32(42).u32(kJunk).u16(3).u16(4),
     {{proto::server::kSpeakControlRelay, B().u32(42).u32(kRid).u16(3).u16(4)}}},
    {"dismiss gets the room id",
     proto::local_in::kDismissMember,
     B().u32(42).u32(kJunk),
     {{proto::server::kDismissRequest, B().u32(42).u32(kRid)}}},
    {"mute all", proto::local_in::kMuteAll, {}, {{proto::server::kMuteAllRequest, B().u32(kUid).u32(kRid)}}},
    {"add peer unchanged",
     proto::local_in::kAddPeerRequest,
     B().u8(1).u8(2).u8(3),
     {{proto::server::kAddPeerRelay, B().u8(1).u8(2).u8(3)}}},
    {"add peer empty", proto::local_in::kAddPeerRequest, {}, {{proto::server::kAddPeerRelay, {}}}},
    {"remove peer flag 0",
     proto::local_in::kRemovePeerRequest,
     B().u32(0).u32(42).u32(kRid),
     {{proto::server::kRemovePeerRelay, B().u32(0)}}},
    {"remove peer flag 5",
     proto::local_in::kRemovePeerRequest,
     B().u32(5).u32(42).u32(kRid),
     {{proto::server::kRemovePeerRelay, B().u32(5)}}},
    {"remove first peer",
     proto::local_in::kRemoveFirstPeerRequest,
     {},
     {{proto::server::kRemoveFirstPeerRelay, {}}}},
    {"longer body passes whole",
     proto::local_in::kDismissMember,
     B().u32(42).u32(0).u8(0x5A),
     {{proto::server::kDismissRequest, B().u32(42).u32(kRid).u8(0x5A)}}},
    {"speaker volume goes nowhere", proto::local_in::kSpeakerVolume, B().u32(1).u32(50), {}},
    {"video without watchers goes nowhere", proto::local_in::kVideoFrame, Frame(0, 0), {}},
    {"unknown number ignored", 99, B().u32(1), {}},
};

// All rows share one service, so state carries over from row to row. The logout row comes early
// and later rows still expect kUid and kRid, so logging out must not clear the ids.
TEST_F(LocalHandlers, ForwardsToTheRoomServer) {
    for (const Forward& row : kForwards) {
        SCOPED_TRACE(row.name);
        Send(row.type, row.in);
        // Take also empties the fake, which keeps one row's messages out of the next row's count.
        auto sent = f.server.Take();
        // This has to be an ASSERT: the loop below indexes row.out by the number of messages sent.
        ASSERT_EQ(sent.size(), row.out.size());
        for (size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i].type, row.out[i].first);
            EXPECT_EQ(sent[i].body, row.out[i].second);
        }
        EXPECT_TRUE(f.peers.Take().empty());
        EXPECT_TRUE(f.local.Take().empty());
    }
}

// ---- Short bodies are dropped -----------------------------------------------------------------

struct Minimum {
    uint16_t type;
    // Smallest accepted body in bytes. The test sends one byte less.
    uint32_t length;
};

// The fixed parts as the room client sends them.
const Minimum kMinimums[] = {
    {proto::local_in::kLoginRequest, 58},     {proto::local_in::kChatSend, 68},
    {proto::local_in::kWhiteboardSend, 5},    {proto::local_in::kVideoFrame, 20},
    {proto::local_in::kVideoStreamInfo, 18},  {proto::local_in::kMicOpenRequest, 20},
    {proto::local_in::kDocViewSync, 8},       {proto::local_in::kDocShareStart, 4},
    {proto::local_in::kSpeakerVolume, 8},     {proto::local_in::kViewControl, 2},
    {proto::local_in::kWatchVideoRequest, 6}, {proto::local_in::kSpeakControl, 12},
    {proto::local_in::kDismissMember, 8},     {proto::local_in::kRemovePeerRequest, 12},
};

// Each message gets a body one byte under its minimum and must leave no trace in any link, the
// voice engine or the member table.
TEST_F(LocalHandlers, DropsBodiesShorterThanTheirFixedPart) {
    // The right, the watcher and the second member remove the other reasons for doing nothing.
    // Without them a short microphone request or video frame would be ignored anyway, and the test
    // would pass without a length check.
    Access::SetRights(f.service, proto::kRightSpeak);
    AddMember(1, true);
    AddMember(2);
    for (const Minimum& m : kMinimums) {
        SCOPED_TRACE(m.type);
        // Bytes that would act if read: a non-zero fourcc is absent, volume flags are set.
        Bytes body(m.length - 1, 0x01);
        Send(m.type, body);
        EXPECT_TRUE(f.server.Take().empty());
        // A login request acts by connecting rather than by sending, so the empty message list
        // alone would not catch it.
        EXPECT_TRUE(f.server.connects.empty());
        EXPECT_TRUE(f.peers.Take().empty());
        EXPECT_TRUE(f.voice.Take().empty());
        EXPECT_TRUE(f.local.Take().empty());
        EXPECT_EQ(f.users.member_count(), 2u);
        EXPECT_EQ(f.users.watcher_count(), 1u);
    }
    // A stream-info body of zeros one byte short would have meant "camera off".
    Send(proto::local_in::kVideoStreamInfo, Bytes(17, 0));
    // All of the fourcc fits in 17 bytes, so a handler that looked at it before checking for 18
    // would read 0 and clear the list.
    EXPECT_EQ(f.users.watcher_count(), 1u);
}

// The length field counts the NUL, so "a.swf" is stored with length 6. The path ends at the first
// NUL within that length, and a body with no NUL there is refused.
TEST(DocSharePath, DecodesOnlyWholePathsWithTheirNul) {
    struct Row {
        const char* name;
        Bytes body;
        bool ok;
        std::string path;
    };
    // The length near 2^32 guards against wrapping: 4 + 0xFFFFFFFF is 3 in 32 bits, which would
    // look as if it fitted in this 10-byte body. An early NUL is accepted and shortens the path,
    // so length 5 over "ab", NUL, "c", NUL gives "ab".
    const Row rows[] = {
        {"whole", B().u32(6).text("a.swf", 6), true, "a.swf"},
        {"trailing bytes after the path", B().u32(3).text("ab", 3).u8(7), true, "ab"},
        {"early NUL", B().u32(5).text("ab", 3).u8('c').u8(0), true, "ab"},
        {"length runs past the body", B().u32(7).text("a.swf", 6), false, ""},
        {"length near 2^32", B().u32(0xFFFFFFFF).text("a.swf", 6), false, ""},
        {"no NUL", B().u32(5).text("a.swf", 5), false, ""},
        {"empty path field", B().u32(0), false, ""},
        {"no length", B().u8(1).u8(0), false, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        proto::DocSharePath out{};
        ASSERT_EQ(proto::Decode(r.body, out), r.ok);
        // After a refused body the contents of out are left unchecked, so callers should go by the
        // return value.
        if (!r.ok) continue;
        EXPECT_EQ(out.path, r.path);
    }
}

// ---- Video fan-out ----------------------------------------------------------------------------

TEST_F(LocalHandlers, VideoGoesToWatchersOrOnceToTheServer) {
    // Covers zero, one and two watchers in both delivery modes, with a new fixture for each so
    // that no watcher or message is left over from the combination before.
    for (int watchers = 0; watchers <= 2; ++watchers) {
        for (bool via_server : {false, true}) {
            SCOPED_TRACE(testing::Message() << watchers << " watchers, via server " << via_server);
            RelayFixture g;
            Access::SetLogin(g.service, kUid, kRid);
            const uint32_t own_public = Ip("198.51.100.1");
            Access::SetPublicAddress(g.service, own_public);
            // The conditional binds looser than the bitwise or, so this reads as (flag | 1) or 1.
            // Bit 0 is set in both modes and the via-server flag is the only difference.
            Access::SetRoomFlags(g.service, via_server ? proto::kRoomFlagVideoViaServer | 1 : 1);
            // Member 1 sits behind the own address translation; member 2 elsewhere with a learned
            // port; member 3 is present but does not watch.
            MemberRecord near = Member(1, "198.51.100.1", 7001);
            MemberRecord far = Member(2, "203.0.113.7", 7002);
            // A non-zero alternative port takes precedence over public_port, so frames for this
            // member must go to 9002 and not to 7002.
            far.alt_public_port = 9002;
            ASSERT_TRUE(g.users.add_user(Member(3, "203.0.113.8", 7003)));
            ASSERT_TRUE(g.users.add_user(far));
            ASSERT_TRUE(g.users.add_user(near));
            if (watchers >= 1) {
                // The far member starts watching first although its user id is higher. Sending in
                // id order would therefore fail the order check below.
                ASSERT_TRUE(g.users.add_watcher(far.key()));
            }
            if (watchers >= 2) {
                ASSERT_TRUE(g.users.add_watcher(near.key()));
            }

            Bytes in = Frame(0, 0);
            g.service.OnLocalPacket(proto::local_in::kVideoFrame, in.data(), uint32_t(in.size()));
            // Peers and server get the same bytes: the frame with both ids filled in and the
            // payload untouched.
            const Bytes expected = Frame(kUid, kRid);

            auto to_server = g.server.Take();
            auto to_peers = g.peers.Take();
            if (watchers == 0) {
                EXPECT_TRUE(to_server.empty());
                EXPECT_TRUE(to_peers.empty());
            } else if (via_server) {
                // One copy whatever the number of watchers; passing it on to each of them is left
                // to the server.
                ASSERT_EQ(to_server.size(), 1u);
                EXPECT_EQ(to_server[0].type, proto::server::kVideoRelay);
                EXPECT_EQ(to_server[0].body, expected);
                EXPECT_TRUE(to_peers.empty());
            } else {
                EXPECT_TRUE(to_server.empty());
                ASSERT_EQ(to_peers.size(), size_t(watchers));
                // In the order they started watching.
                EXPECT_EQ(to_peers[0].address, far.public_address);
                EXPECT_EQ(to_peers[0].port, 9002);
                if (watchers == 2) {
                    EXPECT_EQ(to_peers[1].address, near.private_address);
                    EXPECT_EQ(to_peers[1].port, near.private_port);
                }
                for (const SentMessage& m : to_peers) {
                    EXPECT_EQ(m.type, proto::peer::kPeerVideoFrame);
                    EXPECT_EQ(m.body, expected);
                }
            }
        }
    }
}

// A non-zero fourcc leaves the watchers alone, while 0 removes them all but keeps the members.
// Frames that still arrive afterwards must go nowhere, not even to the server.
TEST_F(LocalHandlers, CameraOffEmptiesTheWatcherListBeforeItIsSent) {
    AddMember(1, true);
    AddMember(2, true);
    Send(proto::local_in::kVideoStreamInfo, StreamInfo(0, 0, 0x44495658));
    EXPECT_EQ(f.users.watcher_count(), 2u);
    Send(proto::local_in::kVideoStreamInfo, StreamInfo(0, 0, 0));
    EXPECT_EQ(f.users.watcher_count(), 0u);
    EXPECT_EQ(f.users.member_count(), 2u);
    // Throws away the two forwarded stream-info messages, so the check at the end sees only what
    // the frame causes.
    f.server.Take();
    Send(proto::local_in::kVideoFrame, Frame(0, 0));
    EXPECT_TRUE(f.peers.Take().empty());
    EXPECT_TRUE(f.server.Take().empty());
}

// ---- Microphone -------------------------------------------------------------------------------

const Bytes kMicOpenBody = B().u32(0).u32(30).u32(8).u32(8000).u16(16).u16(2);
// The last field is 1 for on and 2 for off, the same start and stop values as in the watch
// request, so off is not 0.
const Bytes kMicOnState = B().u32(kUid).u32(kRid).u32(4).u16(1);
const Bytes kMicOffState = B().u32(kUid).u32(kRid).u32(4).u16(2);

// Two separate conditions: the speak right decides whether the request is accepted at all, and the
// presence of another member decides whether capture runs. Alone in the room, the microphone
// counts as open and is announced, but capture waits for somebody to arrive.
TEST_F(LocalHandlers, MicOpenNeedsTheSpeakRightAndAMember) {
    struct Row {
        const char* name;
        uint32_t rights;
        int members_before;
        bool acts;           // MicState on sent, flag set
        bool capture;        // right after the request
        bool capture_later;  // after one more member arrived
    };
    const Row rows[] = {
        {"no right", proto::kRightTeacher | 2, 1, false, false, false},
        {"alone", proto::kRightSpeak, 0, true, false, true},
        {"with members", proto::kRightSpeak, 2, true, true, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        RelayFixture g;
        Access::SetLogin(g.service, kUid, kRid);
        Access::SetRights(g.service, r.rights);
        // Ids start at 10 so that they cannot collide with member 99, who is added later.
        for (int i = 0; i < r.members_before; ++i)
            ASSERT_TRUE(g.users.add_user(Member(uint32_t(10 + i), "203.0.113.7", 7000)));

        g.service.OnLocalPacket(proto::local_in::kMicOpenRequest, kMicOpenBody.data(),
                                uint32_t(kMicOpenBody.size()));
        auto sent = g.server.Take();
        EXPECT_EQ(g.service.mic_open(), r.acts);
        EXPECT_EQ(g.voice.capture, r.capture);
        if (r.acts) {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].type, proto::server::kMicState);
            EXPECT_EQ(sent[0].body, kMicOnState);
        } else {
            EXPECT_TRUE(sent.empty());
            // A refused request must not touch the engine at all, not even to switch off capture
            // that is already off.
            EXPECT_TRUE(g.voice.Take().empty());
        }

        // A member arriving decides again, as the member handlers do.
        ASSERT_TRUE(g.users.add_user(Member(99, "203.0.113.7", 7099)));
        // Adding to the table directly bypasses the member handlers, so the test has to ask for
        // the new decision itself. In the row without the right, the flag was never set and
        // capture stays off in spite of the new member.
        Access::UpdateCapture(g.service);
        EXPECT_EQ(g.voice.capture, r.capture_later);
    }
}

// Records what the room server had received when the stop mark was asked for.
struct StopMarkProbe : IAudioRecEncodedBufferCall {
    // Keeps a reference to the server fake, which must outlive the probe.
    explicit StopMarkProbe(FakeServerLink& s) : server(s) {}
    void OnEncodedAudio(const uint8_t*, int) override {}
    void OnSpeechEnded() override {
        std::lock_guard<std::mutex> g(server.lock);
        // Copies the types without taking the messages, so the test can still check the MicState
        // body afterwards. The lock is needed because sent is read directly here.
        for (const SentMessage& m : server.sent) seen.push_back(m.type);
    }
    FakeServerLink& server;
    std::vector<uint16_t> seen;
};

// Closing has a fixed order: capture goes off before the end mark is requested, so that no new
// audio follows the mark, and the off state has already been sent by then.
TEST_F(LocalHandlers, MicCloseStopsCaptureThenAsksForTheStopMark) {
    StopMarkProbe probe(f.server);
    f.voice.sink = &probe;
    Access::SetRights(f.service, proto::kRightSpeak);
    // Without a member, capture would not start and there would be nothing to stop.
    AddMember(1);
    Send(proto::local_in::kMicOpenRequest, kMicOpenBody);
    ASSERT_TRUE(f.voice.capture);
    // Drops the traffic from opening, so the exact lists below contain only what closing produces.
    f.server.Take();
    f.voice.Take();

    Send(proto::local_in::kMicCloseRequest, {});
    EXPECT_FALSE(f.service.mic_open());
    EXPECT_EQ(f.voice.Take(), (std::vector<std::string>{"EnableCapture 0", "MarkEndOfSpeech"}));
    // Exactly one message had gone out when the mark was requested, which puts the off state ahead
    // of anything the mark itself may trigger.
    EXPECT_EQ(probe.seen, std::vector<uint16_t>{proto::server::kMicState});
    auto sent = f.server.Take();
    ASSERT_GE(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, proto::server::kMicState);
    EXPECT_EQ(sent[0].body, kMicOffState);

    // Closed stays closed when members come and go.
    AddMember(2);
    // With a member present and the right granted, only the cleared microphone flag can keep
    // capture off here.
    Access::UpdateCapture(f.service);
    EXPECT_FALSE(f.voice.capture);
}

// A null engine is a supported setup. The microphone states must still reach the room server,
// since other members depend on them, while volume changes have no effect.
TEST(LocalHandlersNoVoice, MicAndVolumeWorkWithoutAVoiceEngine) {
    FakeLocalLink local;
    FakeServerLink server;
    FakePeerLink peers;
    UserTable users(50);
    RelayService service(RelayFixture::Config(), users, local, server, peers, nullptr);
    Access::SetLogin(service, kUid, kRid);
    Access::SetRights(service, proto::kRightSpeak);
    service.OnLocalPacket(proto::local_in::kMicOpenRequest, kMicOpenBody.data(),
                          uint32_t(kMicOpenBody.size()));
    Bytes volume = B().u32(1).u32(40);
    service.OnLocalPacket(proto::local_in::kSpeakerVolume, volume.data(), uint32_t(volume.size()));
    service.OnLocalPacket(proto::local_in::kMicCloseRequest, nullptr, 0);
    auto sent = server.Take();
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[0].body, kMicOnState);
    // The volume message was handled between the two microphone requests. Finding the off state at
    // index 1 shows that it sent nothing to the server.
    EXPECT_EQ(sent[1].body, kMicOffState);
}

// The flag, the member count and the decision change on two threads; the last decision must
// match the final state.
TEST_F(LocalHandlers, CaptureDecisionHoldsUnderConcurrentChanges) {
    Access::SetRights(f.service, proto::kRightSpeak);
    // An even count matters: the last index is 1999, which is odd, so both loops end on their
    // undoing step, a close on one thread and a removal on the other.
    constexpr int kRounds = 2000;
    std::thread mic([&] {
        for (int i = 0; i < kRounds; ++i)
            Send(i % 2 ? proto::local_in::kMicCloseRequest : proto::local_in::kMicOpenRequest, kMicOpenBody);
        // Leaves the microphone open as the final state, whatever the interleaving was.
        Send(proto::local_in::kMicOpenRequest, kMicOpenBody);
    });
    std::thread members([&] {
        const MemberRecord m = Member(5, "203.0.113.7", 7005);
        for (int i = 0; i < kRounds; ++i) {
            if (i % 2) {
                f.users.remove_user(m.key());
            } else {
                f.users.add_user(m);
            }
            // Always after the change, so that the decision sees the new count. Reading the state
            // and switching capture must also be one step: if the microphone thread read a count
            // of 1, the member then left and capture went off, and the first thread switched it on
            // with its old count, it would stay on in an empty room.
            Access::UpdateCapture(f.service);
        }
    });
    mic.join();
    members.join();
    EXPECT_TRUE(f.service.mic_open());
    EXPECT_EQ(f.users.member_count(), 0u);
    // The microphone is open but the table is empty, so whichever thread decided last must have
    // switched capture off.
    EXPECT_FALSE(f.voice.capture);
    // Shows that the flag survived the race: one arriving member is enough to start capture
    // without a new request.
    AddMember(6);
    Access::UpdateCapture(f.service);
    EXPECT_TRUE(f.voice.capture);
}

// ---- Speaker volume ---------------------------------------------------------------------------

TEST_F(LocalHandlers, SpeakerVolumeAppliesOnlyWithItsFlag) {
    struct Row {
        uint32_t apply, volume;
        std::vector<std::string> calls;
    };
    const Row rows[] = {
        {1, 50, {"SetSpeakerVolume 50"}},   {0, 50, {}},
        {1, 0, {"SetSpeakerVolume 0"}},     {7, 100, {"SetSpeakerVolume 100"}},
        {1, 500, {"SetSpeakerVolume 100"}}, {1, 0x80000000, {"SetSpeakerVolume 100"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.apply << " " << r.volume);
        Send(proto::local_in::kSpeakerVolume, B().u32(r.apply).u32(r.volume));
        EXPECT_EQ(f.voice.Take(), r.calls);
        // Volume is a local matter and is never announced to the room.
        EXPECT_TRUE(f.server.Take().empty());
    }
}

// ---- Logout -----------------------------------------------------------------------------------

// Notes the member table as it stands when LeaveRoom goes out.
struct LeaveWatcher : FakeServerLink {
    // Reads the counts before passing the message on, so they describe the table at the moment of
    // sending and not after the logout has finished.
    bool SendToServer(uint16_t type, const uint8_t* body, uint32_t length) override {
        if (type == proto::server::kLeaveRoom && users) {
            members_at_leave = int(users->member_count());
            watchers_at_leave = int(users->watcher_count());
        }
        return FakeServerLink::SendToServer(type, body, length);
    }
    // Set by the test once the table exists. While it is null, messages are still recorded but no
    // counts are taken.
    const UserTable* users = nullptr;
    // Stays at -1 if LeaveRoom is never sent, which keeps a missing message apart from an empty
    // table.
    int members_at_leave = -1;
    int watchers_at_leave = -1;
};

// The table is cleared first, capture is decided again with nobody present, and the leave message
// carries the ids from the login.
TEST(LocalHandlersLogout, EmptiesTheMemberTableBeforeLeaving) {
    FakeLocalLink local;
    LeaveWatcher server;
    FakePeerLink peers;
    FakeVoiceEngine voice;
    UserTable users(50);
    server.users = &users;
    // The service works on this same table rather than a copy, which is why the probe in the
    // server fake can watch it being emptied.
    RelayService service(RelayFixture::Config(), users, local, server, peers, &voice);
    Access::SetLogin(service, kUid, kRid);
    Access::SetRights(service, proto::kRightSpeak);
    ASSERT_TRUE(users.add_user(Member(1, "203.0.113.7", 7001)));
    ASSERT_TRUE(users.add_user(Member(2, "203.0.113.7", 7002)));
    ASSERT_TRUE(users.add_watcher({1, kRid}));
    service.OnLocalPacket(proto::local_in::kMicOpenRequest, kMicOpenBody.data(),
                          uint32_t(kMicOpenBody.size()));
    // Makes sure that capture is really running, otherwise finding it off after the logout would
    // prove nothing.
    ASSERT_TRUE(voice.capture);
    server.Take();

    service.OnLocalPacket(proto::local_in::kLogoutRequest, nullptr, 0);
    EXPECT_EQ(server.members_at_leave, 0);
    EXPECT_EQ(server.watchers_at_leave, 0);
    EXPECT_FALSE(voice.capture);  // nobody left to hear
    auto sent = server.Take();
    // Exactly one message: capture stops on logout without a separate MicState being sent.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, proto::server::kLeaveRoom);
    EXPECT_EQ(sent[0].body, Bytes(B().u32(kUid).u32(kRid)));
}

// ---- Bodies toward the room client ------------------------------------------------------------

using proto::ToBytes;

// Compares whole bodies, so field order, widths and padding are fixed as well as the values. Note
// the direction of the speaking change: started is written as 0 and stopped as 1, while for
// watchers 1 means the first has come and 0 that none are left.
TEST(LocalMessages, EncodesTheBodiesForTheRoomClient) {
    using proto::SpeakingChange;
    using proto::Watchers;
    EXPECT_EQ(ToBytes(proto::UserLeave{42, 0x55}), Bytes(B().u32(42).u32(0x55).u32(1)));
    EXPECT_EQ(ToBytes(proto::SpeakingState{42, proto::kSpeakingMark, SpeakingChange::kStarted}),
              Bytes(B().u32(42).u8(1).u8(0)));
    EXPECT_EQ(ToBytes(proto::SpeakingState{42, proto::kSpeakingMark, SpeakingChange::kStopped}),
              Bytes(B().u32(42).u8(1).u8(1)));
    EXPECT_EQ(ToBytes(proto::WatcherState{Watchers::kFirst}), Bytes(B().u16(1)));
    EXPECT_EQ(ToBytes(proto::WatcherState{Watchers::kNone}), Bytes(B().u16(0)));
    EXPECT_EQ(ToBytes(proto::LogoutResult{0}), Bytes(B().u32(0)));
    EXPECT_EQ(ToBytes(proto::AddPeerResult{3}), Bytes(B().u32(3)));
    EXPECT_EQ(ToBytes(proto::PeerAdded{42, kRid}), Bytes(B().u32(42).u32(kRid)));
    // The name fills a fixed field of 20 bytes, padded after the text, so the number that follows
    // is at the same offset for every name. At most 19 characters fit, which is why the 24-letter
    // name below ends at S.
    EXPECT_EQ(ToBytes(proto::LoginResult{0, 0x5D, "Teacher Li", 70}),
              Bytes(B().u32(0).u32(0x5D).text("Teacher Li", 20).u32(70)));
    // A full-width name keeps room for its NUL.
    EXPECT_EQ(ToBytes(proto::LoginResult{2, 4, "ABCDEFGHIJKLMNOPQRSTUVWX", 0}),
              Bytes(B().u32(2).u32(4).text("ABCDEFGHIJKLMNOPQRS", 20).u32(0)));
}

TEST(LocalMessages, RelayNoticeAndSharePathCarryTheirCountedText) {
    const std::string notice = "OnNewUserEnter add_user failed";
    // The notice has 30 characters and the count includes the NUL, hence 31.
    EXPECT_EQ(ToBytes(proto::RelayNotice{notice}), Bytes(B().u32(31).text(notice, 31)));
    // Text stops at an embedded NUL: of the five bytes given, only "ab" is sent, with a count of
    // 3.
    EXPECT_EQ(ToBytes(proto::RelayNotice{std::string("ab\0cd", 5)}),
              Bytes(B().u32(3).text("ab", 3)));
    const std::string long_text(300, 'x');
    Bytes cut = ToBytes(proto::RelayNotice{long_text});
    ASSERT_EQ(cut.size(), 4u + proto::kRelayNoticeMaxText + 1);
    // A text of 300 characters is cut to 259 plus the NUL. The count is 260, the length after
    // cutting, so the reader never expects more bytes than were sent.
    EXPECT_EQ(cut, Bytes(B().u32(260).text(long_text.substr(0, 259), 260)));

    // Encodes and decodes again, so both directions have to agree that the length includes the
    // NUL.
    Bytes path = ToBytes(proto::DocSharePath{"/opt/kato/files/0A1B"});
    proto::DocSharePath back{};
    ASSERT_TRUE(proto::Decode(path, back));
    EXPECT_EQ(back.path, "/opt/kato/files/0A1B");
    // The path has 20 characters, so the counted text takes 21 bytes after the 4-byte length.
    EXPECT_EQ(path.size(), 4u + 21u);
}

}  // namespace
