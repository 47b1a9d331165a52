// The relay service process: its three transports, member table, voice engine and file workers,
// wired to the message handling of RelayService.
#pragma once

#include <memory>
#include <string>

#include "common/framelink.h"
#include "common/kvfile.h"
#include "platform/sync.h"
#include "relay/localserver.h"
#include "common/peerlink/peertransport.h"
#include "relay/ports.h"
#include "relay/relayservice.h"
#include "relay/settings.h"
#include "relay/usertable.h"

class CAudio;

// The service's peer link over the peer transport, as the process joins them.
class PeerTransportLink final : public PeerLink {
public:
    explicit PeerTransportLink(PeerTransport& peers) : peers_(peers) {}
    bool SendToPeer(uint32_t ip, uint16_t port, uint16_t type, const uint8_t* body,
                    uint32_t length) override;
    void HoldSends() override { peers_.hold_sends(); }
    void ReleaseSends() override { peers_.release_sends(); }
    void CloseConn(uint32_t ip, uint16_t port) override { peers_.close_conn(ip, port); }
    int OpenNat(uint32_t ip, uint16_t port) override { return peers_.open_nat(ip, port) ? 0 : -1; }

private:
    PeerTransport& peers_;
};

// The service's local link over the local server, as the process joins them.
class LocalServerLink final : public LocalLink {
public:
    explicit LocalServerLink(LocalServer& server) : server_(server) {}
    bool SendToClient(uint16_t type, const uint8_t* body, uint32_t length) override;

private:
    LocalServer& server_;
};

// Hands a whole frame from the room client (header and body) to the service, as the process
// does; what its local handler returns (0 for a frame whose header does not decode).
int DeliverLocalFrame(RelayService& service, const uint8_t* frame, uint32_t total_len);

// Hands a whole message that the peer transport cut (header and body) to the service, as the
// process does; what its peer handler returns.
bool DeliverPeerMessage(RelayService& service, const sockaddr_in& source, const uint8_t* msg,
                        uint32_t len);

class katoserver : public client_event_handler,
                   public server_event_handler,
                   public peer_event_handler,
                   public IAudioRecEncodedBufferCall {
public:
    katoserver(const KeyValueFile& settings, const std::string& program_dir);
    ~katoserver() override;
    katoserver(const katoserver&) = delete;
    katoserver& operator=(const katoserver&) = delete;

    // Binds the UDP port, then listens on the TCP port; false when either fails.
    bool LoadNetworkSettings();
    bool Start();
    void WaitForQuit();
    void Stop();

    // client_event_handler (local server threads)
    int on_client_packet(const uint8_t* frame, uint32_t total_len) override;
    bool on_client_accept(const sockaddr_in& peer) override;
    int on_client_closed() override;
    // server_event_handler (framelink thread)
    int on_packet(uint16_t type, const uint8_t* body, uint32_t len) override;
    int on_closed() override;
    // peer_event_handler (UDP dispatch thread)
    bool on_peer_packet(const sockaddr_in& source, const uint8_t* msg_with_header,
                        uint32_t len) override;
    bool on_peer_closed(const sockaddr_in& source) override;
    // IAudioRecEncodedBufferCall (voice encode thread)
    void OnEncodedAudio(const uint8_t* bytes, int length) override;
    void OnSpeechEnded() override;

    uint16_t local_port() const;

private:
    class ServerAdapter;
    bool LoadServerSettings();

    const KeyValueFile& settings_;
    std::string program_dir_;
    PeerTransport peer_;
    LocalServer local_;
    tcpclient server_link_;
    UserTable users_;
    std::unique_ptr<CAudio> audio_;
    std::unique_ptr<LocalServerLink> local_adapter_;
    std::unique_ptr<ServerAdapter> server_adapter_;
    std::unique_ptr<PeerTransportLink> peer_adapter_;
    std::unique_ptr<RelayService> service_;
    RelayNetworkSettings network_{};
    AutoResetEvent quit_;
};

// The process entry: settings from katops.txt beside the program, then serve until the room
// client's connection ends. Returns 0 in every case.
int RunRelayService();
