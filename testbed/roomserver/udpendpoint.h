// The room server's UDP endpoint: the relay services' PeerHeader messages over natlink, one
// reliable stream per member, on the relay's own peer transport.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "testbed/roomserver/protocol.h"

namespace roomserver {

class UdpEvents {
public:
    virtual ~UdpEvents() = default;
    // One call per message, on the endpoint's dispatch thread; the body lives for the call.
    virtual void OnUdpMessage(uint32_t addr, uint16_t port, uint16_t type, const uint8_t* body,
                              size_t len) = 0;
};

class UdpEndpoint {
public:
    explicit UdpEndpoint(UdpEvents& events);
    ~UdpEndpoint();
    UdpEndpoint(const UdpEndpoint&) = delete;
    UdpEndpoint& operator=(const UdpEndpoint&) = delete;

    // Binds (port 0 takes a free port) and starts; capacity is the number of connections.
    bool Start(uint32_t addr, uint16_t port, uint32_t capacity, std::string& error);
    uint16_t port() const { return port_; }
    void Stop();

    void Send(uint32_t addr, uint16_t port, uint16_t type, const Bytes& body);

private:
    class Impl;
    UdpEvents& events_;
    std::unique_ptr<Impl> impl_;
    uint16_t port_ = 0;
};

}  // namespace roomserver
