/*
 * Gathers the network interface and kernel version sent at login. DefaultHostInfoSource fixes the
 * interface setting once and returns a function that reads the rest afresh on each call.
 */
#include "relay/hostinfo.h"

#include <sys/utsname.h>

#include "common/kvfile.h"
#include "platform/netif.h"

namespace {

// The platform value the room server knows for a current desktop system.
constexpr uint32_t kOsPlatformId = 2;

// The leading decimal number of text, advancing past it and one following separator.
uint32_t TakeNumber(std::string_view& text) {
    uint64_t v = 0;
    size_t i = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        // Growth stops once past 32 bits, so the 64-bit value cannot overflow; the remaining
        // digits are still skipped.
        if (v <= UINT32_MAX) v = v * 10 + uint32_t(text[i] - '0');
        ++i;
    }
    bool digits = i > 0;
    if (digits && i < text.size() && text[i] == '.') ++i;
    // Without a leading digit the rest is discarded, so later parts read 0: "6.1-rc3" gives 6, 1,
    // 0.
    text.remove_prefix(digits ? i : text.size());
    return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v);
}

}  // namespace

void ParseKernelRelease(std::string_view release, HostInfo& out) {
    uint32_t major = TakeNumber(release);
    uint32_t minor = TakeNumber(release);
    uint32_t build = TakeNumber(release);
    // Clamped because a plain cast would wrap 65536 to 0.
    out.os_major = static_cast<uint16_t>(major > UINT16_MAX ? UINT16_MAX : major);
    out.os_minor = static_cast<uint16_t>(minor > UINT16_MAX ? UINT16_MAX : minor);
    out.os_build = build;
}

HostInfo ReadHostInfo(bool accept_virtual_interface) {
    HostInfo h;
    int dialup = 0;
    uint32_t gateway = 0;
    h.private_address = PickLocalInterface(&dialup, &gateway, accept_virtual_interface);
    // With no interface chosen, the gateway is reported as 0 too.
    h.gateway = h.private_address ? gateway : 0;
    h.dialup = h.private_address != 0 && dialup != 0;
    h.os_platform = kOsPlatformId;
    utsname u{};
    if (uname(&u) == 0) {
        ParseKernelRelease(u.release, h);
        h.os_service_pack = std::string(u.sysname) + " " + u.release;
    }
    return h;
}

HostInfoSource DefaultHostInfoSource(const KeyValueFile& settings) {
    int32_t accept = 0;
    settings.GetInt(kAcceptVirtualInterfaceKey, accept, 0);
    // Captured by value, so the source does not depend on the settings object.
    bool accept_virtual = accept != 0;
    return [accept_virtual] { return ReadHostInfo(accept_virtual); };
}
