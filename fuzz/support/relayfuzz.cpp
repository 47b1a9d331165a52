/*
 * Drives a relay service through its packet handlers with fake links and aborts the process when
 * an invariant breaks. The free functions encode valid message bodies, and Setup feeds a chosen
 * set of them to the service to reach a starting state. Run then reads messages from a script and
 * hands each to Deliver, which calls the matching handler or waits briefly for worker threads.
 * Setup and every step of Run end in Check, which tests the user table and the sizes of sent
 * packets and empties the fakes, so each step is judged on what was recorded since the last one.
 */
#include "fuzz/support/relayfuzz.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "common/peerlink/peertransport.h"
#include "proto/bytes.h"
#include "proto/codec.h"
#include "proto/locallink.h"
#include "proto/messages.h"
#include "proto/packetheader.h"
#include "proto/peerlink.h"
#include "proto/roomlink.h"
#include "proto/values.h"
#include "relay/memberaddress.h"

using proto::kMaxPacketBody;

namespace fuzzrelay {

namespace {

constexpr uint32_t kAppType = 3;
// Long enough for a file worker to read or write one piece; short, since most waits that
// mutations make find nothing to wait for.
constexpr auto kWorkerWait = std::chrono::milliseconds(5);

// Returns a changed copy by value, so the constructor can use it inside its initializer list.
RelayServiceConfig ConfigWith(const std::string& program_dir) {
    RelayServiceConfig c = RelayFixture::Config();
    c.program_dir = program_dir;
    return c;
}

}  // namespace

Bytes LocalLogin(uint32_t flags) {
    proto::LoginRequest m;
    m.flags = flags;
    m.app_type = kAppType;
    m.user_id = kOwnUser;
    m.room_id = kOwnRoom;
    for (size_t i = 0; i < m.key.size(); ++i) m.key[i] = static_cast<uint8_t>(0x10 + i);
    m.time_stamp = 0x0102030405060708ull;
    m.window = 0x1234;
    // The server address and port stay 0: the configured server is kept.
    return proto::ToBytes(m);
}

Bytes LoginReply(uint32_t result, uint32_t rights, uint16_t block_ms) {
    proto::ServerLoginReply m;
    m.result = result;
    m.rights = rights;
    m.name = "fuzz";
    m.voice.block_ms = block_ms;
    m.voice.capture_blocks = 4;
    m.voice.playback_blocks = 8;
    return proto::ToBytes(m);
}

Bytes RoomInfo(uint32_t flags, const proto::FileId& document) {
    proto::RoomInfo m;
    m.flags = flags;
    m.udp_port = kServerUdpPort;
    m.document = document;
    return proto::ToBytes(m);
}

// Gives every caller the same document, with fingerprint bytes counting up from 0xA0, so repeated
// calls with equal flags build equal bodies.
Bytes RoomInfo(uint32_t flags) {
    proto::FileId document;
    document.size = 123456;
    for (size_t i = 0; i < proto::kFingerprintSize; ++i) document.fingerprint[i] = uint8_t(0xA0 + i);
    return RoomInfo(flags, document);
}

// The index is not checked and must stay below the size of kMemberIds. The record starts
// value-initialized, so fields that a case leaves out, such as the video format of the first two
// members, keep their defaults.
Bytes MemberBody(size_t index) {
    MemberRecord r{};
    r.user_id = kMemberIds[index];
    r.room_id = kOwnRoom;
    r.rights = index == 0 ? proto::kRightSpeak : 0;
    r.public_port = 5288;
    r.private_port = 5288;
    r.gateway = Ip("192.168.1.1");
    // The index is added to the top byte, which holds the last octet when the address is in
    // network order on a little-endian host: indexes 0, 1 and 2 then give .20, .21 and .22.
    r.private_address = Ip("192.168.1.20") + (uint32_t(index) << 24);
    switch (index) {
        case 0:  // behind the own NAT
            r.public_address = Ip(kOwnPublic);
            break;
        case 1:
            r.public_address = Ip("203.0.113.7");
            r.alt_public_port = 6100;
            break;
        default:
            r.public_address = Ip("203.0.113.99");
            r.video_fourcc = 0x30323449;
            r.video_width = 320;
            r.video_height = 240;
            r.video_bits = 12;
            break;
    }
    r.SetName("member");
    Bytes b = proto::ToBytes(r);
    return b;
}

Bytes AddressInfo(uint32_t user, uint32_t kind, const char* address, uint16_t port) {
    proto::AddressInfo m;
    m.user_id = user;
    m.room_id = kOwnRoom;
    // The cast is unchecked, so a caller can also encode a kind that the enum does not name.
    m.kind = proto::AddressKind(kind);
    m.address = Ip(address);
    m.port = port;
    return proto::ToBytes(m);
}

Bytes WatchVideo(uint32_t watcher, bool start) {
    proto::WatchVideo m;
    m.watcher = watcher;
    m.watched = kOwnUser;
    m.action = start ? proto::WatchAction::kStart : proto::WatchAction::kStop;
    return proto::ToBytes(m);
}

Bytes IdPair(uint32_t user, uint32_t room) {
    return proto::ToBytes(proto::MemberKey{user, room});
}

Bytes VoiceData(uint32_t user, uint32_t sequence, const Bytes& frames) {
    return proto::ToBytes(proto::VoiceData{user, kOwnRoom, sequence, frames});
}

FuzzRelay::FuzzRelay(VoiceEngine* voice, const std::string& program_dir)
    : users(kDefaultUserHashSize),
      service(ConfigWith(program_dir), users, local, server, peers, voice ? voice : &fake_voice) {
    // The sink can be set only here: members are built in declaration order, with the service
    // last, after the links, the fake engine and the table that it is given.
    fake_voice.sink = &service;
}

// Each bit is tested by itself, so a state may lack its usual forerunner: 8 alone reports members
// with no login. The messages still go out in a fixed order, login first and room information
// last.
void FuzzRelay::Setup(uint8_t bits, uint16_t block_ms) {
    auto to_server = [this](uint16_t type, const Bytes& b) {
        service.OnServerPacket(type, b.data(), static_cast<uint32_t>(b.size()));
    };
    if (bits & kSetupLogin) {
        Bytes b = LocalLogin();
        service.OnLocalPacket(proto::local_in::kLoginRequest, b.data(), static_cast<uint32_t>(b.size()));
    }
    if (bits & kSetupLoginReply) {
        // The teacher bit matters only together with the reply bit: 2 sends rights 0, 6 sends
        // teacher and speaker rights, and 4 alone sends nothing.
        uint32_t rights = (bits & kSetupTeacher) ? (proto::kRightTeacher | proto::kRightSpeak) : 0;
        to_server(proto::server::kServerLoginReply, LoginReply(0, rights, block_ms));
    }
    if (bits & kSetupMembers)
        for (size_t i = 0; i < std::size(kMemberIds); ++i)
            to_server(proto::server::kNewUserEnter, MemberBody(i));
    if (bits & kSetupAddresses) {
        to_server(proto::server::kAddressInfo, AddressInfo(kOwnUser, 3, kOwnPublic, 40000));
        to_server(proto::server::kAddressInfo, AddressInfo(kMemberIds[1], 1, "203.0.113.7", 6200));
        to_server(proto::server::kAddressInfo, AddressInfo(kMemberIds[2], 3, "203.0.113.99", 6300));
    }
    if (bits & kSetupWatchers) {
        to_server(proto::server::kWatchVideo, WatchVideo(kMemberIds[0], true));
        to_server(proto::server::kWatchVideo, WatchVideo(kMemberIds[1], true));
    }
    uint32_t flags = 0;
    if (bits & kSetupVideoServer) flags |= proto::kRoomFlagVideoViaServer;
    if (bits & kSetupDocument) flags |= proto::kRoomFlagDocument;
    // Both room flags travel in one message, since a second one would carry only its own flag;
    // with neither bit set, none is sent.
    if (flags) to_server(proto::server::kRoomInfo, RoomInfo(flags));
    Check();
}

// The body points into the script's input, so that buffer must outlive the call. The closed and
// wait channels ignore type and body.
void FuzzRelay::Deliver(const fuzzscript::Message& m) {
    switch (m.channel) {
        case fuzzscript::Channel::kLocal:
            service.OnLocalPacket(m.type, m.body, m.length);
            break;
        case fuzzscript::Channel::kServer:
            service.OnServerPacket(m.type, m.body, m.length);
            break;
        case fuzzscript::Channel::kServerClosed:
            service.OnServerClosed();
            break;
        case fuzzscript::Channel::kWait:
            WaitForWorkers();
            break;
    }
}

// Returns at once if a local or server packet is already recorded, so it relies on Check having
// emptied the fakes beforehand. Peer packets do not end the wait.
void FuzzRelay::WaitForWorkers() {
    auto end = std::chrono::steady_clock::now() + kWorkerWait;
    while (std::chrono::steady_clock::now() < end) {
        {
            // Both locks are released before the sleep below; held through it, they would keep a
            // worker from recording the very packet awaited.
            std::lock_guard<std::mutex> a(local.lock);
            std::lock_guard<std::mutex> b(server.lock);
            if (!local.sent.empty() || !server.sent.empty()) return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

void FuzzRelay::Run(const uint8_t* data, size_t size, std::span<const fuzzscript::Entry> table,
                    fuzzscript::Channel main) {
    fuzzscript::ScriptReader script(data, size, table, main);
    fuzzscript::Message m;
    while (script.Next(&m)) {
        Deliver(m);
        // Checking after each message ties a failure to the step just delivered and leaves the
        // fakes empty for a wait that follows.
        Check();
    }
}

// A body of exactly the limit passes. Peer packets have their own limit, taken from the peer
// transport.
void FuzzRelay::Check() {
    if (!users.self_check()) std::abort();
    for (const SentMessage& s : local.Take())
        if (s.body.size() > kMaxPacketBody) std::abort();
    for (const SentMessage& s : server.Take())
        if (s.body.size() > kMaxPacketBody) std::abort();
    for (const SentMessage& s : peers.Take())
        if (s.body.size() > PeerTransport::kMaxBody) std::abort();
    // Nothing is tested here; the records are taken only so that they do not pile up over a long
    // script.
    fake_voice.Take();
}

}  // namespace fuzzrelay
