// The whole room server over its real sockets, driven by scripted clients: logins, arrival and
// departure, a relay of each kind, the teacher's actions, a misbehaving client, documents, and
// the program itself with its port line and record file.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "common/fingerprint.h"
#include "common/peerlink/peertransport.h"
#include "proto/bytes.h"
#include "proto/peerheader.h"
#include "support/links/rawsocket.h"
#include "support/roomserver/scripted_client.h"
#include "testbed/roomserver/launcher.h"
#include "testbed/roomserver/service.h"
#include "testbed/support/roomserver_fakes.h"

using namespace roomserver;
using namespace roomtest;

namespace {

// Owns a fresh directory for one test and removes it with its contents at the end. An empty path
// means that creating it failed, so users check path() first.
class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the six X characters in place, so it needs a writable string and not a
        // literal.
        std::string templ = (std::filesystem::temp_directory_path() / "roomsrv-XXXXXX").string();
        if (mkdtemp(templ.data())) path_ = templ;
    }
    ~TempDir() {
        // Nothing is removed when no directory was made.
        if (!path_.empty()) std::filesystem::remove_all(path_);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Starts a new service with its own store for each test, so no member, document or record carries
// over from one test to the next.
class RoomServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        std::string error;
        // Parsing comes first, so that the store path set next replaces whatever the configuration
        // gave. Otherwise documents could land outside the temporary directory.
        ASSERT_TRUE(ParseConfig(kTestConfig, config_, error)) << error;
        config_.store = dir_.path() + "/store";
        ASSERT_TRUE(service_.Start(config_, &recorder_, error)) << error;
        // Clients connect to the port the service reports, so a zero here would make every later
        // step fail for an unclear reason.
        ASSERT_NE(service_.tcp_port(), 0);
    }
    // Stops the service while the recorder and directory still exist. GoogleTest also calls this
    // after a failed SetUp, so Stop is reached even when Start did not succeed.
    void TearDown() override { service_.Stop(); }

    // A client logged in to a room, with what it was sent at entry taken.
    std::unique_ptr<ScriptedClient> Member(uint32_t user, uint32_t room, size_t present) {
        // The present argument is the number of members already in the room, as the server sends a
        // newcomer one kExistingUser for each. Too high a count fails here; too low a count leaves
        // messages unread. The checks are EXPECT because ASSERT cannot be used in a function that
        // returns a value.
        auto c = std::make_unique<ScriptedClient>();
        EXPECT_TRUE(c->Connect(service_.tcp_port()));
        EXPECT_EQ(c->Login(user, room), kLoginOk);
        for (size_t i = 0; i < present; ++i) EXPECT_TRUE(c->Expect(kExistingUser));
        return c;
    }

    // Members are destroyed in reverse order, so the service goes first, then the recorder it
    // points to, and the directory last.
    TempDir dir_;
    ServerConfig config_;
    MemoryRecorder recorder_;
    RoomService service_;
};

TEST_F(RoomServiceTest, LoginsArrivalAndDepartureOverTheWire) {
    ScriptedClient nobody;
    ASSERT_TRUE(nobody.Connect(service_.tcp_port()));
    // Both refused logins use one connection, so a refusal must leave it open for another try.
    EXPECT_EQ(nobody.Login(99, 100), kLoginNoSuchUser);
    EXPECT_EQ(nobody.Login(1, 999), kLoginNoSuchRoom);

    auto teacher = Member(1, 100, 0);
    auto student = Member(2, 100, 1);
    auto body = teacher->Expect(kNewUserEnter);
    ASSERT_TRUE(body);
    proto::MemberRecord rec{};
    ASSERT_TRUE(proto::Decode(*body, rec));
    EXPECT_EQ(rec.user_id, 2u);
    EXPECT_EQ(rec.Name(), "Student Two");

    ScriptedClient twice;
    ASSERT_TRUE(twice.Connect(service_.tcp_port()));
    // User 2 is still in the room through the student's connection, so a second login is turned
    // away.
    EXPECT_EQ(twice.Login(2, 100), kLoginAlreadyIn);

    // The connection drops without a leave request, and the room must still be told.
    student->Close();
    body = teacher->Expect(kUserLeft);
    ASSERT_TRUE(body);
    EXPECT_EQ(*body, Encode(MemberKey{2, 100}));

    // This login relies on the departure read above: once the teacher has been told, user 2 is out
    // of the room. Logging in before that could meet kLoginAlreadyIn.
    auto again = Member(2, 100, 1);
    EXPECT_TRUE(teacher->Expect(kNewUserEnter));
    // The orderly way out: the leaver gets a reply word of 0, and the room gets the same notice as
    // for a dropped connection.
    ASSERT_TRUE(again->Send(kLeaveRoom, Encode(MemberKey{2, 100})));
    EXPECT_EQ(again->Expect(kLeaveRoomReply), EncodeWord(0));
    EXPECT_EQ(teacher->Expect(kUserLeft), Encode(MemberKey{2, 100}));
}

TEST_F(RoomServiceTest, OneRelayOfEachKind) {
    auto a = Member(5, 200, 0);
    auto b = Member(2, 200, 1);
    auto c = Member(3, 200, 2);
    // The first member sees two arrivals, the second one and the third none. Reading them here
    // leaves the relayed messages as the next thing to come.
    EXPECT_TRUE(a->Expect(kNewUserEnter));
    EXPECT_TRUE(a->Expect(kNewUserEnter));
    EXPECT_TRUE(b->Expect(kNewUserEnter));
    // Both students watch the teacher, so its video through the server reaches them.
    ASSERT_TRUE(b->Send(kWatchVideo, Encode(WatchVideo{2, 5, proto::WatchAction::kStart})));
    // Waiting for the relayed request also fixes the order. Clients have separate connections, so
    // without it the teacher's video could reach the server before the watch request does.
    EXPECT_EQ(a->Expect(kWatchVideo), Encode(WatchVideo{2, 5, proto::WatchAction::kStart}));
    ASSERT_TRUE(c->Send(kWatchVideo, Encode(WatchVideo{3, 5, proto::WatchAction::kStart})));
    EXPECT_EQ(a->Expect(kWatchVideo), Encode(WatchVideo{3, 5, proto::WatchAction::kStart}));

    Bytes chat(kChatFixedSize + 6);
    {
        ByteWriter w(chat.data(), chat.size());
        w.U32(5);
        w.U32(200);
        w.U32(0xFFFFFFFF);
        w.Zeros(52);
        // The 12 bytes and 52 zeros before it put this length at offset 64. It counts six bytes:
        // the five letters of "hello" and the closing zero.
        w.U32(6);
        w.Bytes("hello", 6);
    }
    Bytes video(kVideoFixedSize + 4000, 0x11);
    {
        ByteWriter w(video.data(), video.size());
        w.U32(5);
        w.U32(200);
        // The length sits at offset 8 and matches the 4000 bytes after the fixed part. Unwritten
        // bytes keep the 0x11 fill, so the comparison covers them too.
        w.U32(4000);
    }
    Bytes voice(kVoiceFixedSize + 20, 0x22);
    {
        ByteWriter w(voice.data(), voice.size());
        w.U32(5);
        w.U32(200);
        w.U32(1);
        // The voice length is a 16-bit field at offset 12, unlike the 32-bit ones in chat and
        // video.
        w.U16(20);
    }
    // Each message type is paired with a body that must reach the other two members byte for byte.
    const std::pair<uint16_t, Bytes> relays[] = {
        {kChatRelay, chat},
        {kWhiteboardRelay, Bytes{5, 0, 0, 0, 2}},
        {kVoiceData, voice},
        {kVideoRelay, video},
        {kStreamInfoRelay, Encode(VideoStreamInfo{5, 200, 0x44495658, 320, 240, 24})},
        {kDocViewRelay, Bytes{1, 0, 0, 0, 3, 0, 0, 0}},
        {kHandRaiseRelay, Encode(MemberKey{5, 200})},
        {kViewControlRelay, Encode(ViewControl{proto::ViewKind::kViewPage, 1})},
    };
    // Each message is awaited at both receivers before the next is sent, so a failure points to
    // one type.
    for (const auto& [type, body] : relays) {
        ASSERT_TRUE(a->Send(type, body));
        for (ScriptedClient* to : {b.get(), c.get()}) EXPECT_EQ(to->Expect(type), body) << type;
    }
    // The sender hears nothing back.
    EXPECT_TRUE(a->Drain(100).empty());
}

TEST_F(RoomServiceTest, TeacherActionsAndTheirRefusal) {
    auto teacher = Member(1, 100, 0);
    auto student = Member(2, 100, 1);
    auto other = Member(3, 100, 2);
    // Clears the arrival notices, two for the teacher and one for the student, so that the silence
    // checked below means something.
    teacher->Drain(100);
    student->Drain(100);

    ASSERT_TRUE(student->Send(kMuteAllRequest, Encode(MemberKey{2, 100})));
    ASSERT_TRUE(student->Send(kDismissRequest, Encode(MemberKey{3, 100})));
    ASSERT_TRUE(student->Send(kSpeakControlRelay, Encode(SpeakControl{3, 100, proto::SpeakGrant::kGrant, proto::SpeakReason::kAnswerToHand})));
    // A refused action is silent for everyone, the sender included: no reply and no notice to the
    // room.
    for (ScriptedClient* c : {teacher.get(), student.get(), other.get()})
        EXPECT_TRUE(c->Drain(200).empty());

    // The same body that was refused from the student now takes effect. It comes out as a
    // different message, a rights change granting mask 4 to user 3, and goes to all three members,
    // the teacher included.
    ASSERT_TRUE(teacher->Send(kSpeakControlRelay, Encode(SpeakControl{3, 100, proto::SpeakGrant::kGrant, proto::SpeakReason::kAnswerToHand})));
    for (ScriptedClient* c : {teacher.get(), student.get(), other.get()})
        EXPECT_EQ(c->Expect(kRightsUpdate), Encode(RightsChange{3, 100, 4, kRightsGrant, 0}));
    ASSERT_TRUE(teacher->Send(kDismissRequest, Encode(MemberKey{3, 100})));
    EXPECT_TRUE(other->Expect(kDismissNotice));
    ASSERT_TRUE(teacher->Send(kMuteAllRequest, Encode(MemberKey{1, 100})));
    // The dismissed member is still in this list: the dismiss notice alone does not take a client
    // out of the room.
    for (ScriptedClient* c : {teacher.get(), student.get(), other.get()})
        EXPECT_TRUE(c->Expect(kMuteAllNotice));
}

TEST_F(RoomServiceTest, MisbehavingClientIsClosedWithoutHarmToTheRoom) {
    auto teacher = Member(1, 100, 0);
    // Frames written by hand, so that the framing can break.
    RawConnection rogue(service_.tcp_port());
    ASSERT_TRUE(rogue.ok());
    ASSERT_TRUE(rogue.WriteFrame(kServerLoginRequest, Encode(Login(2, 100))));
    // The rogue client must be a full member first, or its departure below would not be announced.
    EXPECT_TRUE(teacher->Expect(kNewUserEnter));
    // The header declares nearly 4 GiB and no body follows. The server has to act on the length
    // alone, because waiting for the bytes would hold the connection open.
    ASSERT_TRUE(rogue.WriteFrame(kChatRelay, 0xFFFFFFF0, {}));
    EXPECT_TRUE(rogue.PeerClosed());
    EXPECT_EQ(teacher->Expect(kUserLeft), Encode(MemberKey{2, 100}));
    // The room goes on.
    auto late = Member(3, 100, 1);
    EXPECT_TRUE(teacher->Expect(kNewUserEnter));
    ASSERT_TRUE(late->Send(kHandRaiseRelay, Encode(MemberKey{3, 100})));
    EXPECT_TRUE(teacher->Expect(kHandRaiseRelay));
}

TEST_F(RoomServiceTest, DocumentIsStoredAndServedBackByteIdentical) {
    auto sharer = Member(1, 100, 0);
    auto viewer = Member(2, 100, 1);
    EXPECT_TRUE(sharer->Expect(kNewUserEnter));

    Bytes content(70000);  // above the sampling threshold: three windows are fingerprinted
    // Neighbouring bytes differ and the value wraps at 256: index 8 gives 255, index 9 gives 286,
    // stored as 30.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 31 + 7);
    std::string source = dir_.path() + "/deck.swf";
    // The temporary stream closes at the end of this statement, so the whole file is on disk
    // before MakeFileId reads it.
    std::ofstream(source, std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()),
               static_cast<std::streamsize>(content.size()));
    FileId file;
    ASSERT_TRUE(MakeFileId(source, &file));

    ASSERT_TRUE(sharer->Send(kFileOffer, Encode(FileOffer{file, source})));
    // The store is new, so the server asks for the contents.
    EXPECT_EQ(sharer->Expect(kFileOfferReply), Encode(WordAndFile{kOfferKindUpload, file}));
    // A chunk carries only file bytes and no offset, so order alone places it. Each one is
    // acknowledged before the next is sent, and the last may be shorter.
    for (size_t off = 0; off < content.size(); off += kFilePiece) {
        size_t n = std::min(kFilePiece, content.size() - off);
        ASSERT_TRUE(sharer->Send(kFileUploadChunk,
                                 Bytes(content.begin() + off, content.begin() + off + n)));
        ASSERT_TRUE(sharer->Expect(kFileUploadAck));
    }
    // The viewer asked for nothing: the server itself announces the share and then offers the file
    // for fetching.
    EXPECT_EQ(viewer->Expect(kDocShareState), Encode(DocShareState{100, proto::ShareState::kStarted}));
    EXPECT_EQ(viewer->Expect(kFileOfferReply), Encode(WordAndFile{kOfferKindFetch, file}));

    ASSERT_TRUE(viewer->Send(kFileDownloadRequest, Encode(WordAndFile{0, file})));
    EXPECT_EQ(viewer->Expect(kFileDownloadReply), Encode(WordAndFile{0, file}));
    Bytes got;
    // The bytes received so far give the next offset. Every request asks for a full piece, and the
    // reply near the end may be shorter.
    while (got.size() < content.size()) {
        ASSERT_TRUE(viewer->Send(
            kFileDownloadNext,
            Encode(FileDownloadNext{static_cast<uint32_t>(got.size()), kFilePiece, file})));
        auto piece = viewer->Expect(kFileDownloadData);
        ASSERT_TRUE(piece);
        // An empty piece would not move the offset, and the loop would never end.
        ASSERT_FALSE(piece->empty());
        got.insert(got.end(), piece->begin(), piece->end());
    }
    EXPECT_EQ(got, content);
}

// A relay service's UDP side: its own PeerTransport on a free loopback port.
class PeerSide : public peer_event_handler {
public:
    struct Message {
        // Kept in network byte order as the socket gives it, while the port is converted to host
        // order.
        uint32_t addr;
        uint16_t port;
        uint16_t type;
        Bytes body;
    };

    PeerSide() : transport_(this) {}
    // Stops the transport before any member is destroyed, because its callback uses the lock and
    // the queue.
    ~PeerSide() override { transport_.stop(); }
    // Port 0 lets the system choose a free port, which port() then reports. It is meaningful only
    // after this call succeeds.
    bool Start() { return transport_.init(htonl(INADDR_LOOPBACK), 0, 8) && transport_.start(); }
    uint16_t port() { return transport_.local_port(); }
    void Send(uint16_t to_port, uint16_t type, const Bytes& body) {
        uint8_t* out = nullptr;
        // The transport supplies the buffer and points out at the place for the body, so the body
        // is copied in before the buffer is handed back for sending. A null buffer ends only this
        // method, not the calling test.
        auto* buf = transport_.get_send_buff(static_cast<uint32_t>(body.size()), &out);
        ASSERT_NE(buf, nullptr);
        std::copy(body.begin(), body.end(), out);
        transport_.send_packet(htonl(INADDR_LOOPBACK), to_port, buf, type);
    }
    std::optional<Message> Next() {
        std::unique_lock<std::mutex> g(lock_);
        // The condition is tested under the lock before waiting, so a message that came earlier is
        // found at once. After 20 seconds without one the caller gets an empty result.
        if (!changed_.wait_for(g, std::chrono::seconds(20), [&] { return !got_.empty(); }))
            return std::nullopt;
        Message m = got_.front();
        got_.erase(got_.begin());
        return m;
    }

    bool on_peer_packet(const sockaddr_in& source, const uint8_t* msg, uint32_t len) override {
        proto::PeerHeader h;
        // A packet without a readable header is dropped. This check also comes before the body is
        // cut out by skipping the header's size.
        if (!proto::ReadPeerHeader(msg, len, &h)) return true;
        std::lock_guard<std::mutex> g(lock_);
        got_.push_back({source.sin_addr.s_addr, ntohs(source.sin_port), h.type,
                        Bytes(msg + proto::kPeerHeaderSize, msg + len)});
        changed_.notify_all();
        return true;
    }
    bool on_peer_closed(const sockaddr_in&) override { return true; }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Message> got_;
    // Declared last, so it is built after the lock and queue its callback needs, and destroyed
    // before them.
    PeerTransport transport_;
};

TEST_F(RoomServiceTest, UdpEndpointReportsAddressesAndBrokersPunching) {
    PeerSide udp_a, udp_b;
    ASSERT_TRUE(udp_a.Start());
    ASSERT_TRUE(udp_b.Start());
    ASSERT_NE(service_.udp_port(), 0);
    auto a = std::make_unique<ScriptedClient>();
    ASSERT_TRUE(a->Connect(service_.tcp_port()));
    // The login names the UDP port of this client's own peer side.
    ASSERT_EQ(a->Login(2, 100, udp_a.port()), kLoginOk);
    auto b = std::make_unique<ScriptedClient>();
    ASSERT_TRUE(b->Connect(service_.tcp_port()));
    ASSERT_EQ(b->Login(3, 100, udp_b.port()), kLoginOk);
    EXPECT_TRUE(b->Expect(kExistingUser));
    EXPECT_TRUE(a->Expect(kNewUserEnter));

    // The address each relay's datagrams come from is reported to it and to the room.
    udp_a.Send(service_.udp_port(), kAddressRegister, Encode(AddressRegister{2, 100}));
    Bytes report_a =
        Encode(AddressInfo{2, 100, kAddressKindConnect, htonl(INADDR_LOOPBACK), udp_a.port()});
    // The report goes to the registering client as well as to the other member.
    EXPECT_EQ(a->Expect(kAddressInfo), report_a);
    EXPECT_EQ(b->Expect(kAddressInfo), report_a);
    udp_b.Send(service_.udp_port(), kAddressRegister, Encode(AddressRegister{3, 100}));
    // Reading these reports shows that the second registration has been handled. Datagrams from
    // two sockets have no fixed order, so the punch request must wait for it.
    EXPECT_TRUE(a->Expect(kAddressInfo));
    EXPECT_TRUE(b->Expect(kAddressInfo));

    // A punch request makes both sides say hello to each other.
    udp_a.Send(service_.udp_port(), kPunchRequest,
               Encode(PunchRequest{2, 100, 0, htonl(INADDR_LOOPBACK), udp_b.port()}));
    auto to_b = udp_b.Next();
    ASSERT_TRUE(to_b);
    // The message comes from the server's port, not from the other peer. Each side is told the
    // user, address and port of the other: B learns of user 2, and A of user 3.
    EXPECT_EQ(to_b->port, service_.udp_port());
    EXPECT_EQ(to_b->type, kHelloRequest);
    EXPECT_EQ(to_b->body, Encode(HelloRequest{2, htonl(INADDR_LOOPBACK), udp_a.port()}));
    auto to_a = udp_a.Next();
    ASSERT_TRUE(to_a);
    EXPECT_EQ(to_a->type, kHelloRequest);
    EXPECT_EQ(to_a->body, Encode(HelloRequest{3, htonl(INADDR_LOOPBACK), udp_b.port()}));
}

TEST(RoomServerProgram, PrintsItsPortsRecordsAndEndsOnRequest) {
    // Declared before the process object, so the directory is removed after that object is gone.
    TempDir dir;
    RoomServerProcess server;
    std::string error;
    ASSERT_TRUE(
        server.Start(std::string(KATO_PROG_DIR) + "/roomserver", dir.path(), kTestConfig, error))
        << error;
    ASSERT_NE(server.tcp_port(), 0);
    ASSERT_NE(server.udp_port(), 0);
    ScriptedClient client;
    ASSERT_TRUE(client.Connect(server.tcp_port()));
    EXPECT_EQ(client.Login(2, 100), kLoginOk);
    // The record shows 102 bytes for the login body, whose last byte is the one at index 101 in
    // the layout test.
    EXPECT_TRUE(server.WaitRecord({"in tcp", "type=1000", "len=102"}));
    EXPECT_TRUE(server.WaitRecord({"out tcp", "user=2 room=100", "type=2000"}));
    // A refusal sends nothing back to the client, so the note in the record is where it can be
    // seen.
    client.Send(kDismissRequest, Encode(MemberKey{3, 100}));
    EXPECT_TRUE(server.WaitRecord({"note", "refused 1035: not a teacher"}));
    // Stop returns the program's result, and 0 means that it ended normally when asked.
    EXPECT_EQ(server.Stop(), 0);
}

TEST(RoomServerProgram, RefusesABadConfiguration) {
    TempDir dir;
    RoomServerProcess server;
    std::string error;
    // The attribute in this room line is not accepted, so Start must fail, and its error text must
    // say how the program ended rather than only that no ports appeared.
    EXPECT_FALSE(server.Start(std::string(KATO_PROG_DIR) + "/roomserver", dir.path(),
                              "room 100 colour=red\n", error));
    EXPECT_NE(error.find("ended with 1"), std::string::npos) << error;
}

}  // namespace
