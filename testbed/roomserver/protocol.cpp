/*
 * Converts between message bodies and plain values, and between addresses and text, for the
 * server's handlers. Numeric addresses stay in network order throughout, so nothing here swaps
 * their bytes.
 */
#include "testbed/roomserver/protocol.h"

#include <arpa/inet.h>

#include <cstring>

#include "common/fingerprint.h"
#include "common/sysutil.h"
#include "proto/bytes.h"

namespace roomserver {

std::string StoreName(const FileId& file) {
    return FingerprintName(file.fingerprint);
}

bool ChatBodyComplete(const uint8_t* body, size_t len) {
    return proto::ChatTextFits(std::span<const uint8_t>(body, len));
}

// The decoded frame is thrown away, as the caller relays the original bytes and needs only the
// verdict.
bool VideoBodyComplete(const uint8_t* body, size_t len) {
    proto::VideoFrame frame;
    return Decode(body, len, frame);
}

bool VoiceBodyComplete(const uint8_t* body, size_t len) {
    proto::VoiceData voice;
    return Decode(body, len, voice);
}

// A body that does not decode leaves out untouched.
bool DecodeWord(const uint8_t* body, size_t len, uint32_t& out) {
    proto::Word word;
    if (!Decode(body, len, word)) return false;
    out = word.value;
    return true;
}

Bytes EncodeWord(uint32_t word) {
    return Encode(proto::Word{word});
}

std::string AddressText(uint32_t addr) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = addr;
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

std::string EndpointText(uint32_t addr, uint16_t port) {
    return AddressText(addr) + ":" + std::to_string(port);
}

// Only a numeric address parses; a host name gives false and leaves out as it was.
bool ParseAddress(const std::string& text, uint32_t& out) {
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
    out = a.s_addr;
    return true;
}

}  // namespace roomserver
