// A relay service as a test script drives it: one framed TCP connection to the room server
// through the framed client tcpclient, every packet it receives kept in arrival order for the
// script to take. Bodies are proto's records.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "proto/roomlink.h"

namespace roomtest {

using Bytes = std::vector<uint8_t>;

struct Packet {
    uint16_t type = 0;
    Bytes body;
};

// A login as a relay service sends it, from 192.168.1.10 behind the gateway 192.168.1.1.
proto::ServerLoginRequest Login(uint32_t user, uint32_t room, uint16_t udp_port = 5288,
                                uint32_t flags = 0);

class ScriptedClient {
public:
    ScriptedClient();
    ~ScriptedClient();
    ScriptedClient(const ScriptedClient&) = delete;
    ScriptedClient& operator=(const ScriptedClient&) = delete;

    bool Connect(uint16_t port);
    bool Send(uint16_t type, const Bytes& body);
    void Close();

    // The next packet within the time; nullopt on time-out.
    std::optional<Packet> Next(int timeout_ms = 20000);
    // The next packet's type and body when it has that type; nullopt (and the packet is kept)
    // otherwise or on time-out.
    std::optional<Bytes> Expect(uint16_t type, int timeout_ms = 20000);
    // Skips packets of other types until one of this type comes.
    std::optional<Bytes> WaitFor(uint16_t type, int timeout_ms = 20000);
    // Every packet that arrives until nothing has come for quiet_ms.
    std::vector<Packet> Drain(int quiet_ms = 200);
    // True once the server has closed the connection (waits up to the time).
    bool WaitClosed(int timeout_ms = 20000);

    // Logs in and takes the reply and the room information; the reply's result.
    uint32_t Login(uint32_t user, uint32_t room, uint16_t udp_port = 5288, uint32_t flags = 0);

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace roomtest
