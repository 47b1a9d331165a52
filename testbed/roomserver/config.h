// The room server's configuration: a key-value file (see README.md for every key).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "testbed/roomserver/protocol.h"

namespace roomserver {

// A meeting key as the login carries it: the 16 bytes of an MD5 digest; absent means any key.
using MeetingKey = std::optional<std::array<uint8_t, 16>>;

struct RoomConfig {
    uint32_t id = 0;
    uint32_t flags = 0;  // RoomFlags given at start; the document bit is the server's own
    MeetingKey key;
};

struct UserConfig {
    uint32_t id = 0;
    MeetingKey key;
    std::string name;
    uint32_t rights = 0;
    std::optional<uint32_t> room;  // absent: any configured room
    // The public address (and port) reported for this member instead of the observed one.
    std::optional<uint32_t> public_addr;
    std::optional<uint16_t> public_port;
};

// The voice format and preprocessing the server hands out when its configuration names none.
inline constexpr VoiceSettings kDefaultVoice{8000, 20, 10, 10, 24000, 12, 40, 15};

struct ServerConfig {
    uint32_t address = 0x0100007f;  // 127.0.0.1, network order
    uint16_t tcp_port = 0;
    uint16_t udp_port = 0;
    std::string store;           // document store folder; empty: "files" beside the config file
    bool punch_probe = false;    // probe the target before asking both sides to say hello
    uint32_t max_members = 256;  // UDP connections the endpoint keeps
    uint32_t login_timeout_s = 30;  // a connection without a login is closed after it; 0 never
    VoiceSettings voice = kDefaultVoice;
    std::map<uint32_t, RoomConfig> rooms;
    std::map<uint32_t, UserConfig> users;
};

// Parses the text of a configuration; false and a message naming the line's key on an error.
bool ParseConfig(const std::string& text, ServerConfig& out, std::string& error);
// Reads the file; a relative store folder is taken beside the file.
bool LoadConfig(const std::string& path, ServerConfig& out, std::string& error);

}  // namespace roomserver
