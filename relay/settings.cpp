#include "relay/settings.h"

#include <arpa/inet.h>

#include "common/kvfile.h"
#include "common/sysutil.h"

namespace {

// A number that must be positive: 0 or below gives the default.
int32_t Positive(const KeyValueFile& f, const char* key, int32_t def) {
    int32_t v;
    f.GetInt(key, v, def);
    return v <= 0 ? def : v;
}

// A number that may be 0: below 0 gives the default.
int32_t NonNegative(const KeyValueFile& f, const char* key, int32_t def) {
    int32_t v;
    f.GetInt(key, v, def);
    return v < 0 ? def : v;
}

}  // namespace

uint32_t ParseDottedAddress(const std::string& text) {
    in_addr addr{};
    if (inet_pton(AF_INET, text.c_str(), &addr) == 1) return addr.s_addr;
    return INADDR_NONE;
}

RelayNetworkSettings ReadNetworkSettings(const KeyValueFile& f) {
    RelayNetworkSettings s{};
    std::string text;
    f.GetString("katops_tcp_address", text, "127.0.0.1");
    s.tcp_address = ParseDottedAddress(text);
    f.GetString("katops_udp_address", text, "0.0.0.0");
    s.udp_address = ParseDottedAddress(text);
    // Ports have no upper bound here: the value is taken as a 16-bit port.
    s.tcp_port = static_cast<uint16_t>(Positive(f, "katops_tcp_port", 5288));
    s.udp_port = static_cast<uint16_t>(Positive(f, "katops_udp_port", 5288));
    s.local_http_port = Positive(f, "local_http_port", 5289);
    s.max_client_count = Positive(f, "max_client_count", 48);
    return s;
}

RelayServerSettings ReadServerSettings(const KeyValueFile& f) {
    RelayServerSettings s{};
    s.keeptime = NonNegative(f, "keeptime", 10000);
    s.keepcnt = NonNegative(f, "keepcnt", 3);
    s.retrys = NonNegative(f, "retrys", 12);
    f.GetString("meridan_server", s.meridan_server, kDefaultRoomServer);
    s.server_address = ResolveHost(s.meridan_server.c_str());
    s.server_port = static_cast<uint16_t>(Positive(f, "meridan_port", 443));
    return s;
}

int32_t ReadUserHashSize(const KeyValueFile& f) { return Positive(f, "user_hash_size", 50); }
