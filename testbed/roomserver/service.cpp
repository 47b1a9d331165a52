/*
 * Joins the room logic to its two transports. Connects, packets and closes from the TCP server and
 * messages from the UDP endpoint are passed straight into logic_, and the logic answers through
 * the ServerLinks methods, which hand its output to tcp_ or udp_. Start builds the logic first
 * because both transports call into it, and Stop ends the transports while the logic still exists.
 */
#include "testbed/roomserver/service.h"

#include <algorithm>

namespace roomserver {

RoomService::RoomService() = default;

RoomService::~RoomService() {
    Stop();
}

bool RoomService::Start(const ServerConfig& config, Recorder* recorder, std::string& error) {
    ServerLinks& links = *this;
    TcpEvents& tcp_events = *this;
    UdpEvents& udp_events = *this;
    logic_ = std::make_unique<RoomServer>(config, links, recorder);
    if (!logic_->Init(error)) return false;
    // Every object exists before the first thread runs, so either side may send at once.
    tcp_ = std::make_unique<FramedTcpServer>(tcp_events);
    if (!tcp_->Listen(config.address, config.tcp_port, error)) return false;
    tcp_port_ = tcp_->port();
    constexpr uint32_t kMaxLoginTimeoutS = 24 * 3600;
    // The cap is applied in seconds, before the multiplication, so the product fits an int:
    // 5,000,000 s becomes 86,400 s, or 86,400,000 ms. Zero stays zero, which means no limit.
    tcp_->SetLoginTimeout(
        static_cast<int>(std::min(config.login_timeout_s, kMaxLoginTimeoutS) * 1000));
    udp_ = std::make_unique<UdpEndpoint>(udp_events);
    if (!udp_->Start(config.address, config.udp_port, config.max_members, error)) return false;
    udp_port_ = udp_->port();
    // The real port is known only after the bind, and the logic has it before the TCP thread
    // serves its first client.
    logic_->SetUdpPort(udp_port_);
    if (!tcp_->Start()) {
        error = "cannot start the TCP thread";
        return false;
    }
    return true;
}

void RoomService::Stop() {
    // The TCP loop first: after it no packet reaches the logic from there; then the endpoint.
    if (tcp_) tcp_->Stop();
    // Either pointer is null when Start failed before creating that transport.
    if (udp_) udp_->Stop();
}

void RoomService::OnConnect(ConnId conn, uint32_t addr, uint16_t port) {
    logic_->OnTcpConnect(conn, addr, port);
}

void RoomService::OnPacket(ConnId conn, uint16_t type, const uint8_t* body, size_t len) {
    logic_->OnTcpPacket(conn, type, body, len);
}

void RoomService::OnClosed(ConnId conn) {
    logic_->OnTcpClosed(conn);
}

void RoomService::OnRefused(ConnId conn, const std::string& why) {
    logic_->OnTcpRefused(conn, why);
}

void RoomService::OnUdpMessage(uint32_t addr, uint16_t port, uint16_t type, const uint8_t* body,
                               size_t len) {
    logic_->OnUdpPacket(addr, port, type, body, len);
}

void RoomService::SendTcp(ConnId conn, uint16_t type, const Bytes& body) {
    if (tcp_) tcp_->Send(conn, type, body);
}

void RoomService::CloseTcp(ConnId conn) {
    if (tcp_) tcp_->Close(conn);
}

void RoomService::AdmitTcp(ConnId conn) {
    if (tcp_) tcp_->Admit(conn);
}

void RoomService::SendUdp(uint32_t addr, uint16_t port, uint16_t type, const Bytes& body) {
    if (udp_) udp_->Send(addr, port, type, body);
}

}  // namespace roomserver
