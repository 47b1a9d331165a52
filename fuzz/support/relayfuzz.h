// The relay service wired to the test fakes (tests/relay/support/fakes.h) for the handler
// targets, brought into a chosen state by real messages, and the valid messages that the set-up
// and the seed generator share.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fuzz/support/script.h"
#include "proto/fileid.h"
#include "relay/ports.h"
#include "tests/relay/support/fakes.h"

namespace fuzzrelay {

using Bytes = std::vector<uint8_t>;

// Who this service is, and the members the set-up brings into the room.
inline constexpr uint32_t kOwnUser = 1001;
inline constexpr uint32_t kOwnRoom = 77;
inline constexpr uint32_t kMemberIds[] = {2001, 2002, 2003};
inline constexpr uint16_t kServerUdpPort = 5300;
// Addresses in text form; the fixture's server is RelayFixture::Config()'s.
inline constexpr const char* kServerAddress = "192.0.2.10";
inline constexpr const char* kOwnPublic = "198.51.100.7";

// Set-up bits (the first input byte of the handler targets).
enum SetupBits : uint8_t {
    kSetupLogin = 1,         // the room client's login
    kSetupLoginReply = 2,    // the room server's positive reply (voice set up)
    kSetupTeacher = 4,       // ...granting teacher and speaker rights
    kSetupMembers = 8,       // three members reported
    kSetupAddresses = 16,    // the own and the members' public addresses reported
    kSetupWatchers = 32,     // two members watch this member's video
    kSetupVideoServer = 64,  // room information: video goes through the server
    kSetupDocument = 128,    // room information: a document is shared
};

// ---- valid bodies, built with the project's encoders
Bytes LocalLogin(uint32_t flags = 0);
Bytes LoginReply(uint32_t result, uint32_t rights, uint16_t block_ms = 20);
// RoomInfo naming `document` as the shared one; without it, a fixed document.
Bytes RoomInfo(uint32_t flags, const proto::FileId& document);
Bytes RoomInfo(uint32_t flags);
Bytes MemberBody(size_t index);  // a MemberRecord of kMemberIds[index]
Bytes AddressInfo(uint32_t user, uint32_t kind, const char* address, uint16_t port);
Bytes WatchVideo(uint32_t watcher, bool start);
Bytes IdPair(uint32_t user, uint32_t room);
// VoiceData: header and `frames` as given.
Bytes VoiceData(uint32_t user, uint32_t sequence, const Bytes& frames);

class FuzzRelay {
public:
    // `voice` null: the recording fake engine. `program_dir` with its trailing separator.
    explicit FuzzRelay(VoiceEngine* voice = nullptr, const std::string& program_dir = "/tmp/");

    // Brings the service into the state the bits name, by delivering the messages that lead
    // there; `block_ms` is the voice format the login reply announces.
    void Setup(uint8_t bits, uint16_t block_ms = 20);
    void Deliver(const fuzzscript::Message& m);
    // Until a worker thread (the document reader or writer) sends something, or a few
    // milliseconds pass.
    void WaitForWorkers();
    // Runs a whole script after the set-up byte.
    void Run(const uint8_t* data, size_t size, std::span<const fuzzscript::Entry> table,
             fuzzscript::Channel main);
    // Aborts when an invariant broke: the member table's lists and counts, sizes of what went
    // out on each link. Forgets what the links recorded.
    void Check();

    FakeLocalLink local;
    FakeServerLink server;
    FakePeerLink peers;
    FakeVoiceEngine fake_voice;
    UserTable users;
    RelayService service;
};

}  // namespace fuzzrelay
