// The whole directory server in one object: the store (seeded), the logic and its TCP side,
// on the given address and port. The program and in-process tests both run it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "testbed/dirserver/dirserver.h"
#include "testbed/dirserver/seed.h"
#include "testbed/dirserver/store.h"
#include "testbed/dirserver/tcpserver.h"

namespace dirserver {

struct ServiceConfig {
    uint32_t address = 0x0100007f;  // 127.0.0.1, network order
    uint16_t port = 5277;           // 0 takes a free port
    std::string database = ":memory:";
    ServerOptions server;
};

class DirServerService : public TcpEvents, public DirLinks {
public:
    DirServerService() = default;
    ~DirServerService() override;
    DirServerService(const DirServerService&) = delete;
    DirServerService& operator=(const DirServerService&) = delete;

    // Opens the store, writes the seed into it when it holds no organisation yet, listens and
    // serves. The seed's code page applies. recorder may be null.
    bool Start(const ServiceConfig& config, const Seed& seed, Recorder* recorder,
               std::string& error);
    void Stop();

    uint16_t port() const { return tcp_ ? tcp_->port() : 0; }
    DirStore& store() { return store_; }

    // TcpEvents and DirLinks: the wiring between the logic and its TCP side.
    void OnConnect(ConnId conn, uint32_t address, uint16_t port) override;
    void OnMessage(ConnId conn, uint16_t type, uint8_t flags, uint8_t* body,
                   uint32_t length) override;
    void OnClosed(ConnId conn) override;
    void OnRefused(ConnId conn, const std::string& why) override;
    void Send(ConnId conn, std::vector<uint8_t> frame) override;
    void Close(ConnId conn) override;

private:
    DirStore store_;
    std::unique_ptr<DirServer> logic_;
    std::unique_ptr<LinkTcpServer> tcp_;
};

}  // namespace dirserver
