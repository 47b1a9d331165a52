// The whole room server in one object: the logic, its TCP server and its UDP endpoint, started
// on the configured (or free) ports. The program and in-process tests both run it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "testbed/roomserver/config.h"
#include "testbed/roomserver/recorder.h"
#include "testbed/roomserver/roomserver.h"
#include "testbed/roomserver/tcpserver.h"
#include "testbed/roomserver/udpendpoint.h"

namespace roomserver {

class RoomService : private TcpEvents, private UdpEvents, private ServerLinks {
public:
    RoomService();
    ~RoomService() override;
    RoomService(const RoomService&) = delete;
    RoomService& operator=(const RoomService&) = delete;

    // Binds both ports and starts serving; recorder may be null. False and a message on failure.
    bool Start(const ServerConfig& config, Recorder* recorder, std::string& error);
    void Stop();

    uint16_t tcp_port() const { return tcp_port_; }
    uint16_t udp_port() const { return udp_port_; }
    RoomServer* logic() { return logic_.get(); }

private:
    // TcpEvents
    void OnConnect(ConnId conn, uint32_t addr, uint16_t port) override;
    void OnPacket(ConnId conn, uint16_t type, const uint8_t* body, size_t len) override;
    void OnClosed(ConnId conn) override;
    void OnRefused(ConnId conn, const std::string& why) override;
    // UdpEvents
    void OnUdpMessage(uint32_t addr, uint16_t port, uint16_t type, const uint8_t* body,
                      size_t len) override;
    // ServerLinks
    void SendTcp(ConnId conn, uint16_t type, const Bytes& body) override;
    void CloseTcp(ConnId conn) override;
    void AdmitTcp(ConnId conn) override;
    void SendUdp(uint32_t addr, uint16_t port, uint16_t type, const Bytes& body) override;

    std::unique_ptr<RoomServer> logic_;
    std::unique_ptr<FramedTcpServer> tcp_;
    std::unique_ptr<UdpEndpoint> udp_;
    uint16_t tcp_port_ = 0;
    uint16_t udp_port_ = 0;
};

}  // namespace roomserver
