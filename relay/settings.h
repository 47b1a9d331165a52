// The relay service's settings from katops.txt, with their defaults and range rules.
#pragma once

#include <cstdint>
#include <string>

class KeyValueFile;

// Host used when katops.txt names no room server; a deployment setting.
inline constexpr const char* kDefaultRoomServer = "127.0.0.1";

struct RelayNetworkSettings {
    uint32_t tcp_address;  // network order; INADDR_NONE when the text does not parse
    uint16_t tcp_port;
    uint32_t udp_address;
    uint16_t udp_port;
    int32_t local_http_port;  // read and not used
    int32_t max_client_count;
};

struct RelayServerSettings {
    int32_t keeptime;
    int32_t keepcnt;
    int32_t retrys;
    std::string meridan_server;
    uint32_t server_address;  // resolved once; INADDR_NONE when it does not resolve
    uint16_t server_port;
};

RelayNetworkSettings ReadNetworkSettings(const KeyValueFile& file);
RelayServerSettings ReadServerSettings(const KeyValueFile& file);
int32_t ReadUserHashSize(const KeyValueFile& file);
// Dotted IPv4 text to network order; INADDR_NONE (255.255.255.255) when it does not parse.
uint32_t ParseDottedAddress(const std::string& text);
