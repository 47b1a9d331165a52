// What the login tells the room server about this machine: the chosen network interface and
// the operating system's version.
#pragma once

#include <string_view>

#include "relay/relayservice.h"

class KeyValueFile;

// Setting: 1 lets software devices (bridges, veth pairs, tunnels) be chosen, as network
// namespaces and containers need; 0 (the default) skips them.
inline constexpr const char* kAcceptVirtualInterfaceKey = "accept_virtual_interface";

// The interface choice and the kernel's version, read now.
HostInfo ReadHostInfo(bool accept_virtual_interface);
// The source the service uses at each login, with the setting above read once.
HostInfoSource DefaultHostInfoSource(const KeyValueFile& settings);
// "6.1.0-18-amd64" gives 6, 1, 0; missing or non-numeric parts give 0.
void ParseKernelRelease(std::string_view release, HostInfo& out);
