/*
 * Joins the store, the directory logic and the TCP server: network events go to logic_, and its
 * replies and closes go back through tcp_. The forwarding methods use both pointers unchecked, so
 * Start creates both before it starts the TCP server.
 */
#include "testbed/dirserver/service.h"

namespace dirserver {

DirServerService::~DirServerService() {
    Stop();
}

bool DirServerService::Start(const ServiceConfig& config, const Seed& seed, Recorder* recorder,
                             std::string& error) {
    if (!store_.Open(config.database, error)) return false;
    // A database file that already has companies keeps its rows over a restart, and the seed then
    // supplies just the code page.
    if (!store_.HasCompanies() && !ApplySeed(seed, store_, error)) return false;
    ServerOptions options = config.server;
    options.codepage = seed.codepage;
    logic_ = std::make_unique<DirServer>(store_, *this, recorder, options);
    tcp_ = std::make_unique<LinkTcpServer>(*this);
    if (!tcp_->Listen(config.address, config.port, error)) return false;
    return tcp_->Start();
}

void DirServerService::Stop() {
    // tcp_ is still null when Start was not called or failed early, and the destructor comes
    // through here too.
    if (tcp_) tcp_->Stop();
}

void DirServerService::OnConnect(ConnId conn, uint32_t address, uint16_t port) {
    logic_->OnConnect(conn, address, port);
}

void DirServerService::OnMessage(ConnId conn, uint16_t type, uint8_t flags, uint8_t* body,
                                 uint32_t length) {
    logic_->OnMessage(conn, type, flags, body, length);
}

void DirServerService::OnClosed(ConnId conn) {
    logic_->OnClosed(conn);
}

void DirServerService::OnRefused(ConnId conn, const std::string& why) {
    logic_->OnRefused(conn, why);
}

void DirServerService::Send(ConnId conn, std::vector<uint8_t> frame) {
    tcp_->Send(conn, frame);
}

void DirServerService::Close(ConnId conn) {
    tcp_->Close(conn);
}

}  // namespace dirserver
