// The room client's side of the local link to its relay service: the login request it builds,
// what it does with every message the relay sends it (and the shortest body it accepts for
// each), and the readers of the bodies the room window acts on.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "relay/localmessages.h"
#include "relay/memberrecord.h"
#include "relay/messages.h"

// The relay service's program, in the room client's program directory.
inline constexpr char kRelayProgramName[] = "katops";

struct RelayProcessInfo {
    pid_t pid = 0;
    std::string path;  // its executable
};
// The first running relay service (of program_dir only, when given); false when none runs.
bool FindRelayProcess(RelayProcessInfo* out, std::string_view program_dir = {});

// LoginRequest flags: a login again after the relay lost the room server.
inline constexpr uint32_t kLoginReconnect = 4;
// The meeting key field: the key text's hexadecimal digits decoded, the rest zeros.
inline constexpr size_t kLoginKeyFieldSize = 20;

struct LoginFields {
    bool reconnect = false;
    int32_t apptype = 0;
    uint32_t user_id = 0;
    uint32_t room_id = 0;
    std::string_view key_text = {};  // up to 40 hexadecimal digits
    uint64_t time_stamp = 0;
    uint32_t window = 0;          // the room window's handle, for the sound device
    uint32_t server_address = 0;  // network order; 0: the relay's own setting
    uint16_t server_port = 0;     // 0: the relay's own setting
    uint32_t transfer_mode = 0;
};

// The 58-byte LoginRequest. False, and nothing written, when the key text has more than 40
// characters (it would not fit the key field).
bool EncodeLoginRequest(const LoginFields& fields, std::array<uint8_t, kLoginRequestSize>& out);

// What the room client does with a message from the relay service.
enum class InboundAction : uint8_t {
    kPost,    // copied and handled on the user-interface thread
    kVideo,   // handed to the video wall on the link's thread (it decodes under its own lock)
    kDrop,    // arrives but nothing shows it (relay notices)
    kIgnore,  // numbers the room client does not act on
};

struct InboundMessage {
    uint16_t type;
    const char* name;
    uint32_t fixed;     // the shortest body acted on
    int32_t count_at;   // offset of a u32 count of bytes after the fixed part; -1 none
    bool may_be_empty;  // an empty body is valid too (a started share the relay announces)
    InboundAction action;
};

// One row for every message number the relay sends; other numbers are ignored.
extern const std::array<InboundMessage, 25> kInboundMessages;
// The row of a message number; null for numbers without one.
const InboundMessage* FindInboundMessage(uint16_t type);
// True when the body holds the fixed part and the counted bytes after it (64-bit arithmetic).
bool InboundBodyFits(const InboundMessage& message, const uint8_t* body, uint32_t length);

struct LoginResultBody {
    uint32_t result = 0;
    uint32_t rights = 0;
    char name[kLoginResultNameSize] = {};  // as on the wire
    uint32_t volume = 0;
};
bool DecodeLoginResult(const uint8_t* body, uint32_t length, LoginResultBody& out);

struct UserLeaveBody {
    uint32_t user_id = 0;
    uint32_t rights = 0;  // what the leaver held
};
bool DecodeUserLeave(const uint8_t* body, uint32_t length, UserLeaveBody& out);

// The room flags word of RoomInfo (offset 4).
inline constexpr uint32_t kRoomInfoFlagsOffset = 4;
inline constexpr uint32_t kRoomInfoMinimum = kRoomInfoFlagsOffset + 4;
bool DecodeRoomFlags(const uint8_t* body, uint32_t length, uint32_t& flags);

// The language key of a login refusal's reason: "Success" for 0, the five reasons for 1 to 5,
// null (an empty reason) for any other code.
const char* LoginFailureReasonKey(int64_t code);
