// The room server link against recording fakes: login, the reply, room information, member
// events, relays, voice and the lost link.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/sysutil.h"
#include "proto/bytes.h"
#include "support/fakes.h"
#include "support/roomprobe.h"
#include "tests/support/bytebuilder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The user and room go into every login body, so they can be recognised in the golden request
// bytes: 1001 appears there as e9030000 and 77 as 4d000000.
constexpr uint32_t kOwnUser = 1001;
constexpr uint32_t kOwnRoom = 77;
constexpr uint32_t kAlice = 2001;
constexpr uint32_t kBob = 2002;

// Little-endian body builder.
using testsupport::B;

// Spaces are dropped first, so golden text can be grouped freely. Each digit pair then becomes one
// byte, and std::stoi throws if a pair does not start with a hex digit.
Bytes Hex(const std::string& text) {
    Bytes out;
    std::string digits;
    for (char c : text)
        if (c != ' ') digits += c;
    // Testing i + 1 keeps substr on whole pairs: an odd last digit is ignored, and an empty string
    // gives an empty result without an unsigned size wrapping below zero.
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(uint8_t(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

// The first part is taken by value, so a caller's vector stays as it was while the copy grows.
// Used to put a result code in front of a member record, or a header in front of a voice block.
Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The offset must lie inside the body, because the remaining size is an unsigned subtraction.
// Callers check the number of messages first and then read a field at a fixed place, such as the
// volume at 28 in a login result.
uint32_t ReadLe32(const Bytes& b, size_t offset) {
    ByteReader in(b.data() + offset, b.size() - offset);
    return in.U32();
}

// Cuts bytes off the end, one by default, to turn a body that is just long enough into one that
// must be dropped. The body must hold at least that many bytes, since the new size is computed
// unsigned.
Bytes Truncated(Bytes b, size_t less = 1) {
    b.resize(b.size() - less);
    return b;
}

// Builds the 58-byte login body: 16 bytes of numbers, 16 counting bytes from 0x10, 4 zeros, then
// 8, 4, 4, 2 and 4 bytes. With address and port left at zero the service keeps the room server it
// already has.
Bytes LoginBody(uint32_t flags, uint32_t transfer_mode = 0, uint32_t address = 0,
                uint16_t port = 0) {
    B b;
    b.u32(flags).u32(3).u32(kOwnUser).u32(kOwnRoom);
    for (int i = 0; i < 16; ++i) b.u8(uint8_t(0x10 + i));
    b.zeros(4).u64(0x0102030405060708ull).u32(0x1234);
    // The address is copied as it lies in memory and does not pass through u32, so the body
    // carries exactly the bytes of the value that Ip() returned and that the connect checks
    // compare.
    b.v.insert(b.v.end(), reinterpret_cast<uint8_t*>(&address),
               reinterpret_cast<uint8_t*>(&address) + 4);
    b.u16(port).u32(transfer_mode);
    return b;
}

// The defaults describe a reply that is accepted and starts the voice engine. Tests change one
// value at a time, so a different outcome can be put down to that value.
struct ReplyFields {
    uint32_t result = 0;
    uint32_t rights = 4 | 2;
    std::string name = "me";
    uint16_t rate = 8000, block_ms = 20, capture = 3, playback = 5;
    uint16_t agc_level = 24000;
    int16_t agc_inc = 12, agc_dec = -40, noise = -15;
};

// Comes to 50 bytes: 4 + 4 + 6 + 20 and eight 16-bit values. That is the shortest reply the
// service accepts. The signed gain and noise values keep their two's complement bits through the
// cast, so -40 is sent as 0xFFD8.
Bytes ReplyBody(const ReplyFields& f) {
    return B()
        .u32(f.result)
        .u32(f.rights)
        .zeros(6)
        .text(f.name, 20)
        .u16(f.rate)
        .u16(f.block_ms)
        .u16(f.capture)
        .u16(f.playback)
        .u16(f.agc_level)
        .u16(uint16_t(f.agc_inc))
        .u16(uint16_t(f.agc_dec))
        .u16(uint16_t(f.noise));
}

// The defaults give a member with a public address unlike the own one, no second public port and
// right 4. Tests that need a second member change at least the user, since user and room together
// are the key in the table.
struct Member {
    uint32_t user = kAlice;
    uint32_t room = kOwnRoom;
    uint32_t rights = 4;
    const char* pub = "203.0.113.7";
    uint16_t pub_port = 5288;
    uint16_t alt_pub_port = 0;
    const char* gateway = "192.168.1.1";
    const char* priv = "192.168.1.20";
    uint16_t priv_port = 5288;
    uint32_t flags = 0x40;  // the server's word: must not survive
    std::string name = "alice";
};

// A full member record is 98 bytes, with the name in the last 20. Dropping a single byte is
// therefore enough to make the service refuse the whole record.
Bytes RecordBody(const Member& m) {
    return B()
        .u32(m.user)
        .u32(m.room)
        .ip(m.pub)
        .u16(m.pub_port)
        .u16(m.alt_pub_port)
        .ip(m.gateway)
        .ip(m.priv)
        .zeros(4)
        .u16(m.priv_port)
        .u16(0)
        .u32(m.rights)
        .u32(m.flags)
        .u32(0)
        .u16(0)
        .u16(0)
        .u16(0)
        .zeros(28)
        .text(m.name, 20);
}

// What the client is expected to receive for a record: 48 bytes with the private address, port,
// rights and name. Room, public address, gateway and server flags are left out, so a test
// comparing this body also proves that they are not passed on.
Bytes MemberInfoBody(const Member& m) {
    return B()
        .u32(m.user)
        .ip(m.priv)
        .u16(m.priv_port)
        .u32(m.rights)
        .u32(0)
        .u32(0)
        .u16(0)
        .u16(0)
        .u16(0)
        .text(m.name, 20);
}

// The announced length n and the number of data bytes are separate arguments, so a test can make
// them disagree. The header takes 14 bytes: user, room, sequence and length, with the sequence at
// offset 8.
Bytes VoiceBody(uint32_t user, uint32_t sequence, uint16_t n, size_t data_bytes) {
    B b;
    b.u32(user).u32(kOwnRoom).u32(sequence).u16(n);
    for (size_t i = 0; i < data_bytes; ++i) b.u8(uint8_t(i));
    return b;
}

// Every send of the three links, in one order, as "local 999", "server 1000", "peer 1030".
struct Journal {
    // The fakes may be called from several threads at once, as in ThreadsShareTheServiceState, so
    // both adding and taking go through this mutex.
    std::mutex lock;
    std::vector<std::string> lines;
    void Add(const char* link, uint16_t type) {
        std::lock_guard<std::mutex> g(lock);
        lines.push_back(std::string(link) + " " + std::to_string(type));
    }
    // Returns the lines and leaves the list empty in one locked step, so a line added by another
    // thread lands either in this result or in the next one.
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> g(lock);
        return std::exchange(lines, {});
    }
};

// Notes the message type in the shared journal and then lets the base fake keep the body. The
// journal proves the order across links, which the separate lists of the fakes cannot show; the
// lists prove the contents.
class JournalLocal : public FakeLocalLink {
public:
    explicit JournalLocal(Journal& j) : journal(j) {}
    bool SendToClient(uint16_t type, const uint8_t* body, uint32_t length) override {
        journal.Add("local", type);
        return FakeLocalLink::SendToClient(type, body, length);
    }
    // Only a reference: the journal must be created before the link and outlive it. The fixture
    // ensures this by declaring the journal first.
    Journal& journal;
};

class JournalServer : public FakeServerLink {
public:
    explicit JournalServer(Journal& j) : journal(j) {}
    // Connecting is not written to the journal, which holds sends only. The base fake runs first,
    // so the attempt is recorded and its result fixed before the hook gets its turn.
    bool Connect(uint32_t ip, uint16_t port) override {
        bool ok = FakeServerLink::Connect(ip, port);
        // Runs on the caller's thread, inside the service's own login call. A test can thus close
        // the link at the moment when the connect has succeeded but the service has not yet seen
        // the result.
        if (during_connect) during_connect();
        return ok;
    }
    bool SendToServer(uint16_t type, const uint8_t* body, uint32_t length) override {
        journal.Add("server", type);
        return FakeServerLink::SendToServer(type, body, length);
    }
    Journal& journal;
    std::function<void()> during_connect;
};

class JournalPeers : public FakePeerLink {
public:
    explicit JournalPeers(Journal& j) : journal(j) {}
    bool SendToPeer(uint32_t ip, uint16_t port, uint16_t type, const uint8_t* body,
                    uint32_t length) override {
        journal.Add("peer", type);
        return FakePeerLink::SendToPeer(ip, port, type, body, length);
    }
    Journal& journal;
};

class RoomLinkTest : public ::testing::Test {
protected:
    // The service is built last because it refers to everything declared before it, and is
    // destroyed first for the same reason. The voice fake gets its sink in the body, once the
    // service exists.
    RoomLinkTest()
        : local(journal),
          server(journal),
          peers(journal),
          users(50),
          service(MakeConfig(), users, local, server, peers, &voice) {
        voice.sink = &service;
    }

    // Starts from the shared fixture settings but replaces host information and clock with
    // functions that read this object. Runs while the service member is being built, so host and
    // now_ms must be declared ahead of it. Tests that build their own service call it too, which
    // puts host back to the fixture's values.
    RelayServiceConfig MakeConfig() {
        RelayServiceConfig c = RelayFixture::Config();
        host = c.host_info();
        // Captures this and not a copy, so a change to host, such as the dialup flag, shows up in
        // the next login of a service that already exists.
        c.host_info = [this] { return host; };
        c.clock = [this] { return now_ms.load(); };
        return c;
    }

    void Login(uint32_t flags = 0, uint32_t transfer_mode = 0, uint32_t address = 0,
               uint16_t port = 0) {
        RoomLinkProbe::Login(service, LoginBody(flags, transfer_mode, address, port));
    }
    // Hands a packet straight to the service on the calling thread. All its effects on the fakes
    // are therefore visible when the call returns, and no test needs to wait.
    void Server(uint16_t type, const Bytes& body) {
        service.OnServerPacket(type, body.data(), static_cast<uint32_t>(body.size()));
    }
    // Logged in with voice running on 20 ms blocks; the fakes start empty.
    void LoggedIn(uint32_t rights = 4 | 2) {
        Login();
        ReplyFields f;
        f.rights = rights;
        Server(proto::server::kServerLoginReply, ReplyBody(f));
        Clear();
    }
    // Besides the message lists, the closed connections have to be emptied by hand, because
    // peers.Take() leaves them in place. Without this, closes from the setup would be counted in
    // the test proper.
    void Clear() {
        local.Take();
        server.Take();
        peers.Take();
        voice.Take();
        journal.Take();
        std::lock_guard<std::mutex> g(peers.lock);
        peers.closed.clear();
    }
    // The local messages sent since the last take, as (type, body).
    std::vector<std::pair<uint16_t, Bytes>> Local() {
        std::vector<std::pair<uint16_t, Bytes>> out;
        for (auto& m : local.Take()) out.emplace_back(m.type, m.body);
        return out;
    }
    std::vector<uint16_t> LocalTypes() {
        std::vector<uint16_t> out;
        for (auto& m : local.Take()) out.push_back(m.type);
        return out;
    }

    // Read again at each login through the lambda in MakeConfig, so tests may change it at any
    // point between logins.
    HostInfo host;
    // Time moves only when a test adds to it, which makes the two-second repeat exact and quick to
    // check. Atomic because the service may ask for the time from any of its threads.
    std::atomic<uint32_t> now_ms{5000};
    // From here down the order of declaration matters: the links take the journal, and the service
    // takes the table, links and voice engine.
    Journal journal;
    JournalLocal local;
    JournalServer server;
    JournalPeers peers;
    FakeVoiceEngine voice;
    UserTable users;
    RelayService service;
};

using LocalList = std::vector<std::pair<uint16_t, Bytes>>;

// ---- login

TEST_F(RoomLinkTest, ServerLoginRequestGoldenBytes) {
    // Fixture host: 10.0.0.5 behind 10.0.0.1, system 6.1 build 0 platform 2 "linux".
    const std::string rest =
        "03000000 0a000001 0a000005 a814 e9030000"
        " 101112131415161718191a1b1c1d1e1f 00000000"
        " 4d000000 0807060504030201 0600 0100 00000000 02000000"
        " 6c696e7578 00000000000000000000000000000000000000000000000000000000000000";
    // The request's flags word starts from the login's flags, gains 2 for a dialup host and 8 for
    // transfer mode 1. The last row is 4 + 2 + 8 = 14, sent as 0e000000.
    struct Row {
        uint32_t login_flags;
        bool dialup;
        uint32_t transfer_mode;
        const char* flags_hex;
    } rows[] = {
        {0, false, 0, "00000000"},
        {4, false, 0, "04000000"},
        {4, true, 0, "06000000"},
        {4, true, 1, "0e000000"},
    };
    for (const Row& r : rows) {
        host.dialup = r.dialup;
        Login(r.login_flags, r.transfer_mode);
        auto sent = server.Take();
        ASSERT_EQ(sent.size(), 1u) << r.flags_hex;
        EXPECT_EQ(sent[0].type, proto::server::kServerLoginRequest);
        Bytes want = Hex(std::string(r.flags_hex) + rest);
        // Checks the expected text itself: 4 bytes of flags and 98 bytes of rest. A slip in the
        // hex string is then reported here and not as a difference in the service's output.
        ASSERT_EQ(want.size(), 102u);
        EXPECT_EQ(HexString(sent[0].body.data(), sent[0].body.size()),
                  HexString(want.data(), want.size()))
            << r.flags_hex;
    }
}

TEST_F(RoomLinkTest, ServiceTextFillsItsFieldWithoutTerminator) {
    // The field runs from offset 66 to the end at 102, so it holds 36 characters. Forty are given:
    // the last four are cut, and no byte is set aside for a terminating zero.
    host.os_service_pack = std::string(40, 'x');
    Login();
    auto sent = server.Take();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].body.size(), 102u);
    EXPECT_EQ(std::string(sent[0].body.begin() + 66, sent[0].body.end()), std::string(36, 'x'));
}

TEST_F(RoomLinkTest, RoomServerAddressFromLoginStaysForLaterLogins) {
    Login();
    Login(4, 0, Ip("198.51.100.4"), 9000);
    Login(4);
    std::vector<std::pair<uint32_t, uint16_t>> want = {
        {Ip("192.0.2.10"), 443}, {Ip("198.51.100.4"), 9000}, {Ip("198.51.100.4"), 9000}};
    EXPECT_EQ(server.connects, want);
    EXPECT_EQ(server.Take().size(), 3u);

    // When the connect fails, nothing is sent in either direction: no login request to the server,
    // and no message to the client from this path.
    server.connect_result = false;
    Login(4);
    EXPECT_TRUE(server.Take().empty());
    EXPECT_TRUE(local.Take().empty());
}

// ---- login reply

TEST_F(RoomLinkTest, LoginReplyTable) {
    // Each row edits a good reply and then sets its size. The volume is non-zero just where the
    // engine ends up running, so it also tells the client whether voice is available.
    struct Row {
        const char* name;
        std::function<void(ReplyFields&)> edit;
        size_t size;
        bool setup_result;
        bool result_sent;
        std::vector<std::string> voice_calls;
        uint32_t volume;
    };
    // The preprocess call lists noise first, then level, increment and decrement, while the packet
    // has noise last. With four different values, two swapped arguments would show.
    const std::vector<std::string> kSetUp = {
        "SetupAudio 8000 20", "SetPreprocessSettings -15 24000 12 -40", "StartAudio"};
    // Only a reply under 50 bytes is dropped without a result. A refusal, an unusable audio format
    // or a failing engine still produces one, with volume 0. The format rows differ from the
    // accepted one in a single value and must be turned down before SetupAudio is called; a
    // failing SetupAudio stops the two calls after it.
    std::vector<Row> rows = {
        {"49 bytes", [](ReplyFields&) {}, 49, true, false, {}, 0},
        {"refused", [](ReplyFields& f) { f.result = 2; }, 50, true, true, {}, 0},
        {"accepted", [](ReplyFields&) {}, 50, true, true, kSetUp, 80},
        {"longer body", [](ReplyFields&) {}, 64, true, true, kSetUp, 80},
        {"engine fails", [](ReplyFields&) {}, 50, false, true, {"SetupAudio 8000 20"}, 0},
        {"0 ms block", [](ReplyFields& f) { f.block_ms = 0; }, 50, true, true, {}, 0},
        {"25 ms block", [](ReplyFields& f) { f.block_ms = 25; }, 50, true, true, {}, 0},
        {"110 ms block", [](ReplyFields& f) { f.block_ms = 110; }, 50, true, true, {}, 0},
        {"16000 Hz", [](ReplyFields& f) { f.rate = 16000; }, 50, true, true, {}, 0},
        {"one capture block", [](ReplyFields& f) { f.capture = 1; }, 50, true, true, {}, 0},
        {"65 playback blocks", [](ReplyFields& f) { f.playback = 65; }, 50, true, true, {}, 0},
    };
    for (const Row& r : rows) {
        // Every row needs its own service and engine, because a service sets its engine up once
        // and would ignore the audio values of later rows.
        FakeLocalLink sink_local;
        FakeServerLink sink_server;
        FakePeerLink sink_peers;
        FakeVoiceEngine engine;
        engine.setup_result = r.setup_result;
        UserTable table(50);
        RelayService s(MakeConfig(), table, sink_local, sink_server, sink_peers, &engine);
        RoomLinkProbe::Login(s, LoginBody(0));

        ReplyFields f;
        f.rights = 0x46;
        f.name = "abcdefghijklmnopqrst";  // fills the field: cut to leave room for the NUL
        r.edit(f);
        Bytes body = ReplyBody(f);
        // Shortens the 50-byte reply to 49 or pads it to 64 with 0xEE. The padded row shows that
        // extra bytes at the end are accepted and do not leak into the result, whose body is
        // compared in full.
        body.resize(r.size, 0xEE);
        s.OnServerPacket(proto::server::kServerLoginReply, body.data(), uint32_t(body.size()));

        EXPECT_EQ(engine.Take(), r.voice_calls) << r.name;
        auto sent = sink_local.Take();
        if (!r.result_sent) {
            EXPECT_TRUE(sent.empty()) << r.name;
            continue;
        }
        ASSERT_EQ(sent.size(), 1u) << r.name;
        EXPECT_EQ(sent[0].type, proto::local_out::kLoginResult);
        // The result is 32 bytes: code, rights, 20 bytes of name and the volume at offset 28. The
        // name keeps 19 of its 20 letters, so the last byte of the field is zero.
        Bytes want = B().u32(f.result).u32(0x46).text("abcdefghijklmnopqrs", 20).u32(r.volume);
        EXPECT_EQ(sent[0].body, want) << r.name;
        // A refused login still shows the client the rights from the reply, but the service does
        // not take them over: its own rights stay 0.
        EXPECT_EQ(s.own_rights(), f.result == 0 ? 0x46u : 0u) << r.name;
        if (r.volume) {
            EXPECT_EQ(engine.format.capture_blocks, 3u);
            EXPECT_EQ(engine.format.playback_blocks, 5u);
        }
    }
}

TEST_F(RoomLinkTest, VoiceEngineIsSetUpOnce) {
    Login();
    Server(proto::server::kServerLoginReply, ReplyBody({}));
    EXPECT_EQ(voice.Take().size(), 3u);
    local.Take();

    ReplyFields again;
    again.rights = 1 | 4;
    // A block length other than the running 20 ms. As the engine must not be touched again, this
    // value has no effect, whereas the rights in the same reply do replace the old ones.
    again.block_ms = 40;
    Server(proto::server::kServerLoginReply, ReplyBody(again));
    EXPECT_TRUE(voice.Take().empty());
    auto sent = local.Take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(ReadLe32(sent[0].body, 28), 80u);  // the running engine's volume
    EXPECT_EQ(service.own_rights(), 1u | 4u);
}

TEST_F(RoomLinkTest, FailedEngineIsNotSetUpAgain) {
    voice.setup_result = false;
    Login();
    Server(proto::server::kServerLoginReply, ReplyBody({}));
    // The second reply finds an engine that has already failed. It must not try SetupAudio again,
    // yet the client still gets a result for each reply, with volume 0.
    Server(proto::server::kServerLoginReply, ReplyBody({}));
    EXPECT_EQ(voice.Take(), std::vector<std::string>{"SetupAudio 8000 20"});
    auto sent = local.Take();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(ReadLe32(sent[1].body, 28), 0u);
}

// ---- room information

TEST_F(RoomLinkTest, RoomInfoWithDocumentRunsInOrder) {
    LoggedIn();
    // Flags 9 contain bit 1, which announces a document, so the 10-byte head is followed by an
    // 8-byte number and 20 bytes of text. The client gets all 38 bytes unchanged.
    Bytes body = B().u32(0xAAAAAAAA).u32(9).u16(6000).u64(12345).text("fingerprint", 20);
    ASSERT_EQ(body.size(), 38u);
    Server(proto::server::kRoomInfo, body);

    // The document is not in the cache: it is asked for last.
    EXPECT_EQ(journal.Take(), (std::vector<std::string>{"local 999", "server 999", "peer 1030",
                                                        "server 1033"}));
    auto to_client = local.Take();
    ASSERT_EQ(to_client.size(), 1u);
    EXPECT_EQ(to_client[0].body, body);
    auto to_server = server.Take();
    ASSERT_EQ(to_server.size(), 2u);
    EXPECT_TRUE(to_server[0].body.empty());
    // The document request is a zero word followed by everything after the head, from offset 10: 4
    // + 28 = 32 bytes.
    EXPECT_EQ(to_server[1].body, Cat(B().u32(0), Bytes(body.begin() + 10, body.end())));
    auto to_peer = peers.Take();
    ASSERT_EQ(to_peer.size(), 1u);
    // The packet carries only the UDP port. The address to register with is that of the room
    // server the service is connected to.
    EXPECT_EQ(to_peer[0].address, Ip("192.0.2.10"));
    EXPECT_EQ(to_peer[0].port, 6000);
    EXPECT_EQ(to_peer[0].body, Bytes(B().u32(kOwnUser).u32(kOwnRoom).u32(0)));
    EXPECT_EQ(service.room_flags(), 9u);
    EXPECT_EQ(service.server_udp_port(), 6000);
}

// After a room server restart the registration must reach the new endpoint on a connection it
// knows, and must go out again until the endpoint confirms it.
TEST_F(RoomLinkTest, RegistrationIsFreshAndRepeatedUntilTheEndpointConfirmsIt) {
    LoggedIn();
    const auto endpoint = std::make_pair(Ip("192.0.2.10"), uint16_t{6000});
    // Counts the registrations since the last call and empties the list, so each count covers one
    // step of the test. Any other peer message, or one to another endpoint, fails here.
    auto registrations = [&] {
        size_t n = 0;
        for (auto& m : peers.Take()) {
            EXPECT_EQ(m.type, proto::peer::kAddressRegister);
            EXPECT_EQ(std::make_pair(m.address, m.port), endpoint);
            ++n;
        }
        return n;
    };
    auto closes = [&] {
        std::lock_guard<std::mutex> g(peers.lock);
        return std::exchange(peers.closed, {});
    };
    Server(proto::server::kRoomInfo, B().u32(0).u32(0).u16(6000));
    EXPECT_EQ(registrations(), 1u);
    // A close of the endpoint goes with the first registration too, even though nothing was sent
    // to it before. This is how the service makes sure that the registration opens a new
    // connection.
    EXPECT_EQ(closes(), (std::vector<std::pair<uint32_t, uint16_t>>{endpoint}));

    // Unconfirmed: again every two seconds, each on a fresh connection, and not forever.
    now_ms += 1999;
    // One millisecond short of the interval nothing may go out. The next millisecond completes
    // 2000 and must trigger the repeat.
    service.OnTick();
    EXPECT_EQ(registrations(), 0u);
    now_ms += 1;
    service.OnTick();
    EXPECT_EQ(registrations(), 1u);
    EXPECT_EQ(closes().size(), 1u);
    // One hundred seconds pass without an answer, far more than the repeats may last. The two
    // registrations already counted are added to the rest, and the total must lie between 4 and
    // 10, which leaves the exact limit to the service.
    for (int i = 0; i < 50; ++i) {
        now_ms += 2000;
        service.OnTick();
    }
    size_t total = 2 + registrations();
    EXPECT_GT(total, 3u);
    EXPECT_LE(total, 10u);

    // A new room information starts again; the endpoint's report of this member ends it.
    Server(proto::server::kRoomInfo, B().u32(0).u32(0).u16(6000));
    EXPECT_EQ(registrations(), 1u);
    // The report names the own user with kind 1. After it, even a ten-second jump must not cause
    // another registration.
    Server(proto::server::kAddressInfo,
           B().u32(kOwnUser).u32(kOwnRoom).u32(1).ip("203.0.113.7").u16(4000));
    now_ms += 10000;
    service.OnTick();
    EXPECT_EQ(registrations(), 0u);

    // A lost link closes the UDP connection too; the next room information registers afresh.
    closes();
    service.OnServerClosed();
    EXPECT_EQ(closes(), (std::vector<std::pair<uint32_t, uint16_t>>{endpoint}));
    now_ms += 10000;
    service.OnTick();
    EXPECT_EQ(registrations(), 0u);
}

TEST_F(RoomLinkTest, ShortRoomInfoIsDropped) {
    LoggedIn();
    // One body is 9 bytes, a byte short of the head. The other sets the document bit but has 37 of
    // its 38 bytes. Both must be dropped before anything is sent or the room flags change.
    Server(proto::server::kRoomInfo, Truncated(B().u32(0).u32(0).u16(6000)));
    Server(proto::server::kRoomInfo, Truncated(B().u32(0).u32(1).u16(6000).zeros(28)));
    EXPECT_TRUE(journal.Take().empty());
    EXPECT_EQ(service.room_flags(), 0u);

    Server(proto::server::kRoomInfo, B().u32(0).u32(8).u16(6000));  // no document: 10 bytes do
    EXPECT_EQ(journal.Take(), (std::vector<std::string>{"local 999", "server 999", "peer 1030"}));
    EXPECT_EQ(service.room_flags(), 8u);
}

// ---- members

TEST_F(RoomLinkTest, MemberEvents) {
    LoggedIn();
    Member alice;
    Member bob;
    bob.user = kBob;
    bob.name = "bob";

    Server(proto::server::kNewUserEnter, RecordBody(alice));
    EXPECT_EQ(Local(), (LocalList{{proto::local_out::kUserEnter, MemberInfoBody(alice)}}));
    MemberRecord stored;
    ASSERT_TRUE(users.find_user({kAlice, kOwnRoom}, &stored));
    // The record arrived with flags 0x40, but the stored member starts at 0: these flags belong to
    // this side and are not taken from the server.
    EXPECT_EQ(stored.local_flags, 0u);

    // A repeated entry is refused by the table, and the client gets a notice instead of a second
    // kUserEnter.
    Server(proto::server::kNewUserEnter, RecordBody(alice));
    std::string notice = "OnNewUserEnter add_user failed";
    // The text's length includes its terminating zero: 30 letters give 31, so the notice body is 4
    // + 31 bytes.
    Bytes notice_body = B().u32(uint32_t(notice.size() + 1)).text(notice, notice.size() + 1);
    EXPECT_EQ(Local(), (LocalList{{proto::local_out::kRelayNotice, notice_body}}));

    Server(proto::server::kExistingUser, Truncated(RecordBody(bob)));
    EXPECT_TRUE(Local().empty());
    Server(proto::server::kExistingUser, RecordBody(bob));
    EXPECT_EQ(Local(), (LocalList{{proto::local_out::kUserPresent, MemberInfoBody(bob)}}));
    // Unlike a repeated entry, an existing user who is already in the table is passed over without
    // a notice, and the member count stays at two.
    Server(proto::server::kExistingUser, RecordBody(bob));
    EXPECT_TRUE(Local().empty());
    EXPECT_EQ(users.member_count(), 2u);
}

TEST_F(RoomLinkTest, MemberLeavingClosesItsConnections) {
    LoggedIn();
    Member far;  // behind another NAT, with a learned port
    far.alt_pub_port = 40001;
    Member near;  // behind the own NAT: same public address and gateway
    near.user = kBob;
    near.pub = "198.51.100.9";
    near.gateway = "10.0.0.1";
    near.priv = "10.0.0.6";
    near.rights = 1 | 4;
    Server(proto::server::kAddressInfo, B().u32(kOwnUser).u32(kOwnRoom).u32(3).ip("198.51.100.9").u16(1));
    Server(proto::server::kNewUserEnter, RecordBody(far));
    Server(proto::server::kNewUserEnter, RecordBody(near));
    Clear();

    Server(proto::server::kUserLeft, B().u32(kAlice).u32(kOwnRoom));
    EXPECT_EQ(Local(), (LocalList{{proto::local_out::kUserLeave, B().u32(kAlice).u32(4).u32(1)}}));
    // A far member may have been reached on either public port, so both connections are closed,
    // the regular one first.
    std::vector<std::pair<uint32_t, uint16_t>> want = {{Ip("203.0.113.7"), 5288},
                                                       {Ip("203.0.113.7"), 40001}};
    EXPECT_EQ(peers.closed, want);
    // Capture is left alone here because another member is still in the room. It goes off when the
    // last one leaves.
    EXPECT_EQ(voice.Take(), std::vector<std::string>{"RemoveSpeaker 2001"});
    peers.closed.clear();

    // Seven bytes instead of eight: the member must stay in the table.
    Server(proto::server::kUserLeft, Truncated(B().u32(kBob).u32(kOwnRoom)));
    EXPECT_EQ(users.member_count(), 1u);

    Server(proto::server::kUserLeft, B().u32(kBob).u32(kOwnRoom));
    EXPECT_EQ(Local(), (LocalList{{proto::local_out::kUserLeave, B().u32(kBob).u32(5).u32(1)}}));
    // Behind the same NAT the private address is the one in use, so that single connection is
    // closed and the public address is not touched.
    want = {{Ip("10.0.0.6"), 5288}};
    EXPECT_EQ(peers.closed, want);
    // The room is empty now: capture goes off.
    EXPECT_EQ(voice.Take(), (std::vector<std::string>{"RemoveSpeaker 2002", "EnableCapture 0"}));

    // Not in the table: nothing to report, but the speaker is still dropped.
    Server(proto::server::kUserLeft, B().u32(kBob).u32(kOwnRoom));
    EXPECT_TRUE(Local().empty());
    EXPECT_EQ(voice.Take(), (std::vector<std::string>{"RemoveSpeaker 2002", "EnableCapture 0"}));
}

TEST_F(RoomLinkTest, PeerRepliesAndNotices) {
    LoggedIn();
    Member alice;
    Member bob;
    bob.user = kBob;

    // Result 0 promises a record, so a reply with a record one byte short is dropped whole: no
    // member and no result. A reply under 4 bytes does not even hold a result.
    Server(proto::server::kAddPeerReply, Truncated(Cat(B().u32(0), RecordBody(alice))));
    Server(proto::server::kAddPeerReply, B().u16(0));
    EXPECT_TRUE(Local().empty());

    // The member is announced ahead of the result, so a client that reacts to the result already
    // knows the new peer.
    Server(proto::server::kAddPeerReply, Cat(B().u32(0), RecordBody(alice)));
    EXPECT_EQ(Local(), (LocalList{{proto::local_out::kUserEnter, MemberInfoBody(alice)},
                                  {proto::local_out::kAddPeerResult, B().u32(0)}}));
    // A failure needs no record; four bytes are enough and the code is passed on as it came.
    Server(proto::server::kAddPeerReply, B().u32(3));
    EXPECT_EQ(Local(), (LocalList{{proto::local_out::kAddPeerResult, B().u32(3)}}));

    // User and room are enough for the client to be told. As no record follows, nobody is added to
    // the table and no kUserPresent is sent.
    Server(proto::server::kPeerAddedNotice, B().u32(kBob).u32(kOwnRoom));  // too short for a record
    EXPECT_EQ(Local(), (LocalList{{proto::local_out::kPeerAdded, B().u32(kBob).u32(kOwnRoom)}}));
    // With a full record the member is stored and announced first. The notice that follows is
    // still cut to the first 8 bytes, the user and the room.
    Server(proto::server::kPeerAddedNotice, RecordBody(bob));
    EXPECT_EQ(Local(), (LocalList{{proto::local_out::kUserPresent, MemberInfoBody(bob)},
                                  {proto::local_out::kPeerAdded, B().u32(kBob).u32(kOwnRoom)}}));

    // The packet names nobody. The member that goes is Alice, who was added before Bob, and her
    // leaving is reported in the usual way before the notice itself.
    Server(proto::server::kFirstPeerRemovedNotice, {});
    EXPECT_EQ(Local(), (LocalList{{proto::local_out::kUserLeave, B().u32(kAlice).u32(4).u32(1)},
                                  {proto::local_out::kFirstPeerRemoved, {}}}));
    EXPECT_EQ(users.member_count(), 1u);
}

TEST_F(RoomLinkTest, ReconnectionLoginStartsFromAnEmptyRoom) {
    LoggedIn();
    Member alice;
    Server(proto::server::kNewUserEnter, RecordBody(alice));
    // Leaves a watcher behind, and the voice packet after it a speaker, so the reconnection has
    // something to clear besides the member.
    Server(proto::server::kWatchVideo, B().u32(kAlice).u32(kOwnUser).u16(1));
    Server(proto::server::kVoiceData, VoiceBody(kAlice, 1, 20, 20));
    Clear();

    service.OnServerClosed();
    Login(4);
    EXPECT_EQ(users.member_count(), 0u);
    EXPECT_EQ(users.watcher_count(), 0u);
    // A watcher was present, so the client must be told that nobody watches any longer. The lost
    // link is reported before that.
    EXPECT_EQ(Local(), (LocalList{{proto::local_out::kServerLinkLost, {}},
                                  {proto::local_out::kWatcherState, B().u16(0)}}));
    EXPECT_EQ(voice.Take(), (std::vector<std::string>{"RemoveSpeaker 2001", "EnableCapture 0"}));

    Server(proto::server::kServerLoginReply, ReplyBody({}));
    Local();
    // Proves that the table was really emptied. Had Alice still been in it, this packet would
    // count as a repeat and pass without any message.
    Server(proto::server::kExistingUser, RecordBody(alice));
    EXPECT_EQ(Local(), (LocalList{{proto::local_out::kUserPresent, MemberInfoBody(alice)}}));
}

// ---- relays

TEST_F(RoomLinkTest, RelaysAtTheirMinimums) {
    // Each body is the shortest its type allows and must reach the client unchanged. Chat has 68
    // bytes of head with the text length at offset 64, so 5 letters make 73. Video has 20 bytes of
    // head with the length at offset 8, so 4 frame bytes make 24.
    struct Row {
        const char* name;
        uint16_t type;
        uint16_t local_type;
        Bytes minimum;
    } rows[] = {
        {"chat", proto::server::kChatRelay, proto::local_out::kChatReceive,
         B().u32(kAlice).u32(kOwnRoom).zeros(56).u32(5).text("hi", 5)},
        {"chat, empty text", proto::server::kChatRelay, proto::local_out::kChatReceive, B().zeros(68)},
        {"whiteboard", proto::server::kWhiteboardRelay, proto::local_out::kWhiteboardReceive,
         B().u32(kAlice).u8(2)},
        {"video", proto::server::kVideoRelay, proto::local_out::kVideoFrame,
         B().u32(kAlice).u32(kOwnRoom).u32(4).u32(100).u32(1).u32(0xDEADBEEF)},
        {"video, no frame bytes", proto::server::kVideoRelay, proto::local_out::kVideoFrame, B().zeros(20)},
        {"stream info", proto::server::kStreamInfoRelay, proto::local_out::kVideoStreamInfo,
         B().u32(kAlice).u32(kOwnRoom).u32(0x44495658).u16(320).u16(240).u16(24)},
        {"document view", proto::server::kDocViewRelay, proto::local_out::kDocViewSync, B().u32(1).u32(3)},
        {"hand raise", proto::server::kHandRaiseRelay, proto::local_out::kHandRaise,
         B().u32(kAlice).u32(kOwnRoom)},
        {"view control", proto::server::kViewControlRelay, proto::local_out::kViewControl, B().u8(4).u8(1)},
        {"rights", proto::server::kRightsUpdate, proto::local_out::kRightsChange,
         B().u32(kOwnUser).u32(kOwnRoom).u32(8).u16(21).u16(0)},
    };
    // Nobody has entered the room in this test, so the rows also show that a relay is passed on
    // without its sender being in the member table.
    LoggedIn();
    for (const Row& r : rows) {
        Server(r.type, r.minimum);
        EXPECT_EQ(Local(), (LocalList{{r.local_type, r.minimum}})) << r.name;
        // Without its last byte the same body must vanish. For chat and video with contents this
        // means the length field is checked against the bytes present, not just the head.
        Server(r.type, Truncated(r.minimum));
        EXPECT_TRUE(Local().empty()) << r.name << ", one byte short";
    }
}

TEST_F(RoomLinkTest, RelayLengthFieldsCannotOverflow) {
    LoggedIn();
    // Lengths near 2^32 would wrap a 32-bit "minimum plus length".
    Server(proto::server::kChatRelay, B().zeros(64).u32(0xFFFFFFFF).zeros(8));
    // In 32 bits 68 + 0xFFFFFFFC wraps to 64, and 68 + 0xFFFFFFFF in the line before to 67. Both
    // would fit the 76 bytes of the body, so the check has to be made without such a sum.
    Server(proto::server::kChatRelay, B().zeros(64).u32(0xFFFFFFFC).zeros(8));
    // The same for video: 20 + 0xFFFFFFF0 would wrap to 4, less than the 24 bytes that are there.
    Server(proto::server::kVideoRelay, B().zeros(8).u32(0xFFFFFFF0).zeros(12));
    EXPECT_TRUE(Local().empty());
}

TEST_F(RoomLinkTest, RightsUpdates) {
    LoggedIn(2 | 4);
    Member alice;
    Server(proto::server::kNewUserEnter, RecordBody(alice));
    Local();
    auto rights = [](uint32_t user, uint32_t room, uint32_t mask, uint16_t op) {
        return Bytes(B().u32(user).u32(room).u32(mask).u16(op).u16(0));
    };
    // Looks the member up again at each call, because find_user fills a record given by the caller
    // and a record kept from before would not be updated.
    auto alice_rights = [&] {
        MemberRecord r;
        users.find_user({kAlice, kOwnRoom}, &r);
        return r.rights;
    };

    // Operation 21 adds the mask to what is there: 4 with 8 and 16 gives 28. Withdrawing 4 and 8
    // in the next step leaves 16.
    Server(proto::server::kRightsUpdate, rights(kAlice, kOwnRoom, 8 | 16, 21));
    EXPECT_EQ(alice_rights(), 4u | 8u | 16u);
    Server(proto::server::kRightsUpdate, rights(kAlice, kOwnRoom, 4 | 8, 7));  // not 21: withdraw
    EXPECT_EQ(alice_rights(), 16u);
    // The own user is not in the member table, so an update naming it goes to the service's own
    // rights: 6 without 4 leaves 2.
    Server(proto::server::kRightsUpdate, rights(kOwnUser, kOwnRoom, 4, 22));
    EXPECT_EQ(service.own_rights(), 2u);
    EXPECT_EQ(LocalTypes(), std::vector<uint16_t>(3, proto::local_out::kRightsChange));

    Server(proto::server::kRightsUpdate, rights(kAlice, kOwnRoom + 1, 4, 21));  // another room
    EXPECT_TRUE(Local().empty());
}

TEST_F(RoomLinkTest, WatchVideoReportsOnlyTheEdges) {
    LoggedIn();
    Member alice;
    Member bob;
    bob.user = kBob;
    Server(proto::server::kNewUserEnter, RecordBody(alice));
    Server(proto::server::kNewUserEnter, RecordBody(bob));
    Local();
    // Sends one request and returns what the client was told because of it, so that each step
    // below is judged on its own.
    auto watch = [&](uint32_t who, uint16_t value) {
        Server(proto::server::kWatchVideo, B().u32(who).u32(kOwnUser).u16(value));
        return Local();
    };
    const LocalList first = {{proto::local_out::kWatcherState, B().u16(1)}};
    const LocalList last = {{proto::local_out::kWatcherState, B().u16(0)}};

    // The client hears of a change only when the number of watchers leaves zero or returns to it.
    // Here the count goes 1, 1, 2, 1, 1, 1, 0, so of the seven requests just the first and the
    // last are reported.
    EXPECT_EQ(watch(kAlice, 1), first);
    EXPECT_TRUE(watch(kAlice, 1).empty());  // already watching
    EXPECT_TRUE(watch(kBob, 1).empty());    // not the first
    EXPECT_TRUE(watch(kAlice, 2).empty());  // not the last
    EXPECT_TRUE(watch(kAlice, 2).empty());  // was not watching
    EXPECT_TRUE(watch(4242, 1).empty());    // not a member
    EXPECT_EQ(watch(kBob, 7), last);        // any value but 1 stops
    // Nine of ten bytes, with a value that would start watching. The watcher count checked
    // afterwards shows that it was not applied.
    Server(proto::server::kWatchVideo, Truncated(B().u32(kAlice).u32(kOwnUser).u16(1)));
    EXPECT_TRUE(Local().empty());
    EXPECT_EQ(users.watcher_count(), 0u);
}

TEST_F(RoomLinkTest, DocumentStateAndNotices) {
    struct Row {
        const char* name;
        uint16_t type;
        Bytes body;
        LocalList want;
    } rows[] = {
        {"sharing started",
         proto::server::kDocShareState,
         B().u32(kOwnRoom).u16(1),
         {{proto::local_out::kDocShareStart, {}}}},
        {"sharing stopped",
         proto::server::kDocShareState,
         B().u32(kOwnRoom).u16(0),
         {{proto::local_out::kDocShareStop, {}}}},
        {"another room", proto::server::kDocShareState, B().u32(kOwnRoom + 1).u16(1), {}},
        {"short share state", proto::server::kDocShareState, B().u32(kOwnRoom).u8(1), {}},
        {"left the room",
         proto::server::kLeaveRoomReply,
         B().u32(0),
         {{proto::local_out::kLogoutResult, B().u32(0)}}},
        {"leave refused", proto::server::kLeaveRoomReply, B().u32(1), {}},
        {"short leave reply", proto::server::kLeaveRoomReply, B().u16(0).u8(0), {}},
        {"dismissed", proto::server::kDismissNotice, {}, {{proto::local_out::kDismissed, {}}}},
        {"unknown number", 1017, B().u32(1), {}},
    };
    LoggedIn();
    // The rows share one service. They stay independent because a refused or short packet changes
    // nothing that a later row relies on, and each row empties the local list.
    for (const Row& r : rows) {
        Server(r.type, r.body);
        EXPECT_EQ(Local(), r.want) << r.name;
    }
}

TEST_F(RoomLinkTest, MuteAllKeepsTheTeachersRight) {
    // Muting takes right 4 away from everyone who lacks right 1. Own rights 7 therefore stay 7,
    // while 6 becomes 2.
    struct Row {
        uint32_t own_before;
        uint32_t own_after;
    } rows[] = {{1 | 4 | 2, 1 | 4 | 2}, {4 | 2, 2}};
    for (const Row& r : rows) {
        // A new table and service for each row, so rights lowered by the first row do not carry
        // over. The server and peer fakes of the fixture are shared, as nothing here reads them.
        UserTable table(50);
        FakeLocalLink sink_local;
        FakeVoiceEngine engine;
        RelayService s(MakeConfig(), table, sink_local, server, peers, &engine);
        RoomLinkProbe::Login(s, LoginBody(0));
        ReplyFields f;
        f.rights = r.own_before;
        Bytes reply = ReplyBody(f);
        s.OnServerPacket(proto::server::kServerLoginReply, reply.data(), uint32_t(reply.size()));
        Member teacher;
        teacher.rights = 1 | 4;
        Member student;
        student.user = kBob;
        student.rights = 4 | 8;
        for (const Member& m : {teacher, student}) {
            Bytes rec = RecordBody(m);
            s.OnServerPacket(proto::server::kNewUserEnter, rec.data(), uint32_t(rec.size()));
        }
        sink_local.Take();
        engine.Take();

        // The notice has no contents, so a null pointer with length 0 must be accepted.
        s.OnServerPacket(proto::server::kMuteAllNotice, nullptr, 0);
        EXPECT_EQ(s.own_rights(), r.own_after);
        MemberRecord m;
        ASSERT_TRUE(table.find_user({kAlice, kOwnRoom}, &m));
        EXPECT_EQ(m.rights, 1u | 4u);
        ASSERT_TRUE(table.find_user({kBob, kOwnRoom}, &m));
        // Only the one bit goes: 4 and 8 without 4 leaves 8. The teacher keeps 1 and 4.
        EXPECT_EQ(m.rights, 8u);
        auto sent = sink_local.Take();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].type, proto::local_out::kMuteAll);
        EXPECT_TRUE(engine.Take().empty());  // capture is left as it is
    }
}

// ---- voice

TEST_F(RoomLinkTest, ReceivedVoice) {
    struct Row {
        const char* name;
        Bytes body;
        bool frames_free;
        std::vector<std::string> calls;
        LocalList want;
    };
    // The last byte tells the two apart: 0 when the member starts speaking, 1 when the member
    // stops.
    const Bytes started = B().u32(kAlice).u8(1).u8(0);
    const Bytes stopped = B().u32(kAlice).u8(1).u8(1);
    // The rows run in order against one engine, so the first starts the speaker, the second finds
    // it speaking and sends no new state, and the stop mark ends it. The rows between have a bad
    // length or too few bytes: 0xFFFE must not pass as a small signed number, 200 is too long, and
    // 15 is not a whole number of 10-byte frames.
    std::vector<Row> rows = {
        {"first frames",
         VoiceBody(kAlice, 1, 20, 20),
         true,
         {"QueueSpeakerFrames 2001 20"},
         {{proto::local_out::kSpeakingState, started}}},
        {"following frames",
         VoiceBody(kAlice, 2, 10, 10),
         true,
         {"QueueSpeakerFrames 2001 10"},
         {}},
        {"length -2", VoiceBody(kAlice, 3, 0xFFFE, 20), true, {}, {}},
        {"length 200", VoiceBody(kAlice, 3, 200, 200), true, {}, {}},
        {"length 15", VoiceBody(kAlice, 3, 15, 15), true, {}, {}},
        {"body shorter than its length", VoiceBody(kAlice, 3, 20, 19), true, {}, {}},
        {"no header", Truncated(VoiceBody(kAlice, 3, 0, 0)), true, {}, {}},
        {"stop mark",
         VoiceBody(kAlice, 0, 0, 0),
         true,
         {"RemoveSpeaker 2001"},
         {{proto::local_out::kSpeakingState, stopped}}},
        {"no free frame item",
         VoiceBody(kBob, 1, 20, 20),
         false,
         {"QueueSpeakerFrames 2002 20"},
         {}},
    };
    LoggedIn();
    for (const Row& r : rows) {
        // With no free item the engine is still asked to queue the frames, but as it takes none,
        // the client is not told that the member is speaking.
        voice.frames_free = r.frames_free;
        Server(proto::server::kVoiceData, r.body);
        EXPECT_EQ(voice.Take(), r.calls) << r.name;
        EXPECT_EQ(Local(), r.want) << r.name;
    }
}

TEST_F(RoomLinkTest, VoiceWithoutRunningEngineIsDropped) {
    Login();
    ReplyFields f;
    // A block length of 0 is an accepted login without a voice engine. In that state the stop mark
    // has to be ignored as well, not just the frames.
    f.block_ms = 0;
    Server(proto::server::kServerLoginReply, ReplyBody(f));
    Clear();
    Server(proto::server::kVoiceData, VoiceBody(kAlice, 1, 20, 20));
    Server(proto::server::kVoiceData, VoiceBody(kAlice, 0, 0, 0));
    EXPECT_TRUE(voice.Take().empty());
    EXPECT_TRUE(Local().empty());
}

TEST_F(RoomLinkTest, SentVoiceCountsOverTheServicesLife) {
    LoggedIn();
    Bytes block(20, 0x5A);
    // The sequence follows user and room in the voice header, at offset 8.
    auto sequence_of = [](const SentMessage& m) { return ReadLe32(m.body, 8); };

    service.OnEncodedAudio(block.data(), 20);
    service.OnEncodedAudio(block.data(), 10);
    // The end of speech sends a mark with sequence 0 and length 0. It neither uses up a number nor
    // restarts the count, so the next block is 3.
    service.OnSpeechEnded();
    service.OnEncodedAudio(block.data(), 20);
    service.OnEncodedAudio(block.data(), 30);  // more than one block: not ours to send
    // Empty blocks are not sent. A zero length on the wire would look like the mark for the end of
    // speech. Neither this call nor the one before uses a number, and four messages remain.
    service.OnEncodedAudio(block.data(), 0);

    auto sent = server.Take();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].body, Cat(B().u32(kOwnUser).u32(kOwnRoom).u32(1).u16(20), block));
    EXPECT_EQ(sequence_of(sent[1]), 2u);
    EXPECT_EQ(sent[2].body, Bytes(B().u32(kOwnUser).u32(kOwnRoom).u32(0).u16(0)));
    EXPECT_EQ(sequence_of(sent[3]), 3u);
    for (const auto& m : sent) EXPECT_EQ(m.type, proto::server::kVoiceData);
}

TEST_F(RoomLinkTest, ThreadsShareTheServiceState) {
    LoggedIn();
    constexpr uint32_t kBlocks = 2000;
    // The encode thread sends voice while the framelink thread changes members and rights and
    // the local dispatch thread removes members.
    std::thread encode([&] {
        Bytes block(20, 1);
        for (uint32_t i = 0; i < kBlocks; ++i) service.OnEncodedAudio(block.data(), 20);
    });
    std::thread local_side([&] {
        // Bob may or may not be in the table at this moment. Leaving twice, or before entering,
        // has to be harmless.
        for (int i = 0; i < 200; ++i) service.OnUserLeft(kBob, kOwnRoom);
    });
    Member bob;
    bob.user = kBob;
    // Each round adds Bob, flips the own right 4, mutes everyone and queues voice, so the table,
    // the rights and the speakers change while the other two threads run.
    for (uint32_t i = 0; i < 200; ++i) {
        Server(proto::server::kNewUserEnter, RecordBody(bob));
        Server(proto::server::kRightsUpdate,
               B().u32(kOwnUser).u32(kOwnRoom).u32(4).u16(i % 2 ? 21 : 22).u16(0));
        Server(proto::server::kMuteAllNotice, {});
        Server(proto::server::kVoiceData, VoiceBody(kAlice, i + 1, 20, 20));
    }
    // Both threads must end before the messages are read; otherwise the list would still be
    // growing.
    encode.join();
    local_side.join();

    uint32_t expected = 1;
    for (const auto& m : server.Take()) {
        if (m.type == proto::server::kVoiceData) {
            // Only the encode thread sends voice, so the numbers must run from 1 without gaps or
            // repeats, in sending order. The macro evaluates its arguments once, so the increment
            // happens once per message.
            EXPECT_EQ(ReadLe32(m.body, 8), expected++);
        }
    }
    EXPECT_EQ(expected, kBlocks + 1);
}

// ---- address reports

TEST_F(RoomLinkTest, AddressReports) {
    LoggedIn();
    Member alice;
    Server(proto::server::kNewUserEnter, RecordBody(alice));
    auto info = [](uint32_t user, uint32_t kind, const char* ip, uint16_t port) {
        return Bytes(B().u32(user).u32(kOwnRoom).u32(kind).ip(ip).u16(port));
    };
    auto alice_public = [&] {
        MemberRecord r;
        users.find_user({kAlice, kOwnRoom}, &r);
        return std::make_pair(r.public_address, r.public_port);
    };

    // A report is 18 bytes; with 17 the own address must remain unset.
    Server(proto::server::kAddressInfo, Truncated(info(kOwnUser, 3, "198.51.100.1", 1)));
    EXPECT_EQ(service.own_public_address(), 0u);
    Server(proto::server::kAddressInfo, info(kOwnUser, 3, "198.51.100.1", 1));
    EXPECT_EQ(service.own_public_address(), Ip("198.51.100.1"));
    // For another member kind 2 does not change the stored public address, while kind 1 two lines
    // further replaces address and port together.
    Server(proto::server::kAddressInfo, info(kAlice, 2, "198.51.100.2", 6000));
    EXPECT_EQ(alice_public(), std::make_pair(Ip("203.0.113.7"), uint16_t(5288)));
    Server(proto::server::kAddressInfo, info(kAlice, 1, "198.51.100.2", 6000));
    EXPECT_EQ(alice_public(), std::make_pair(Ip("198.51.100.2"), uint16_t(6000)));
}

// ---- lost link

TEST_F(RoomLinkTest, OneServerLinkLostPerLostLink) {
    service.OnServerClosed();  // no link yet
    EXPECT_TRUE(Local().empty());

    Login();
    service.OnServerClosed();
    // The second close finds no link any more, so the client must not get a second report.
    service.OnServerClosed();
    EXPECT_EQ(LocalTypes(), std::vector<uint16_t>{proto::local_out::kServerLinkLost});

    server.connect_result = false;  // a failed connect is not a lost link
    Login(4);
    service.OnServerClosed();
    EXPECT_TRUE(Local().empty());

    server.connect_result = true;  // a new link is lost once more
    Login(4);
    service.OnServerClosed();
    EXPECT_EQ(LocalTypes(), std::vector<uint16_t>{proto::local_out::kServerLinkLost});

    // Lost while the login was still connecting: reported once, no login request sent.
    server.Take();
    // The fake still returns success from Connect, so the service has to notice by itself that the
    // link has gone in the meantime and must not send its request on it.
    server.during_connect = [this] { service.OnServerClosed(); };
    Login(4);
    server.during_connect = nullptr;
    service.OnServerClosed();
    EXPECT_EQ(LocalTypes(), std::vector<uint16_t>{proto::local_out::kServerLinkLost});
    EXPECT_TRUE(server.Take().empty());
}

}  // namespace
