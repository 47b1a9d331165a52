/*
 * Ties a local client, the room server and UDP peers to one RelayService. Incoming packets reach
 * katoserver's handlers, which pass them to the service; the service answers through small
 * adapters that copy each body into a link's own send buffer. The handlers are registered before
 * the service exists, so they test for it first. RunRelayService drives the order: network
 * settings, Start, the tick loop until the client leaves, then Stop.
 */
#include "relay/katoserver.h"

#include <arpa/inet.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstring>

#include "proto/packetheader.h"
#include "common/sysutil.h"
#include "platform/debuglog.h"
#include "relay/caudio.h"
#include "relay/hostinfo.h"
#include "proto/messages.h"
#include "proto/peerheader.h"

using proto::PacketHeader;

namespace {
const uint32_t kExpectedSettingKeys = 50;
}

class katoserver::ServerAdapter : public ServerLink {
public:
    explicit ServerAdapter(tcpclient& client) : client_(client) {}
    bool Connect(uint32_t ip, uint16_t port) override {
        return client_.changeip(ip, port, tcpclient::kFlagRemote);
    }
    bool SendToServer(uint16_t type, const uint8_t* body, uint32_t length) override {
        uint8_t* out = nullptr;
        PacketBuffer* buffer = client_.get_send_buff(length, &out);
        if (!buffer) return false;
        // An empty body may come with a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (length) std::memcpy(out, body, length);
        return client_.send_packet(buffer, type);
    }
    void Drop() override { client_.close_socket(); }

private:
    tcpclient& client_;
};

bool PeerTransportLink::SendToPeer(uint32_t ip, uint16_t port, uint16_t type, const uint8_t* body,
                                   uint32_t length) {
    uint8_t* out = nullptr;
    PeerTransport::SendBuffer* buffer = peers_.get_send_buff(length, &out);
    if (!buffer) return false;
    if (length) std::memcpy(out, body, length);
    return peers_.send_packet(ip, port, buffer, type);
}

bool LocalServerLink::SendToClient(uint16_t type, const uint8_t* body, uint32_t length) {
    uint8_t* out = nullptr;
    PacketBuffer* buffer = server_.get_send_buff(length, &out);
    if (!buffer) return false;
    if (length) std::memcpy(out, body, length);
    return server_.send_packet(buffer, type);
}

// Strips the packet header and hands on the type and the body. A frame whose header cannot be
// decoded gives 0, the same answer on_client_packet gives without a service.
int DeliverLocalFrame(RelayService& service, const uint8_t* frame, uint32_t total_len) {
    PacketHeader header;
    if (!PacketHeader::Decode(frame, total_len, &header)) return 0;
    return service.OnLocalPacket(header.type, frame + PacketHeader::kSize,
                                 total_len - static_cast<uint32_t>(PacketHeader::kSize));
}

bool DeliverPeerMessage(RelayService& service, const sockaddr_in& source, const uint8_t* msg,
                        uint32_t len) {
    proto::PeerHeader header;
    // An unreadable message is dropped but still answered with true, as on_peer_packet does when
    // there is no service.
    if (!proto::ReadPeerHeader(msg, len, &header)) return true;
    // The address stays in network byte order while the port is converted to host order.
    return service.OnPeerPacket(source.sin_addr.s_addr, ntohs(source.sin_port), header.type,
                                msg + proto::kPeerHeaderSize, len - uint32_t(proto::kPeerHeaderSize));
}

katoserver::katoserver(const KeyValueFile& settings, const std::string& program_dir)
    : settings_(settings),
      program_dir_(program_dir),
      peer_(this),
      local_(this),
      users_(settings),
      audio_(std::make_unique<CAudio>(this)),
      local_adapter_(std::make_unique<LocalServerLink>(local_)),
      server_adapter_(std::make_unique<ServerAdapter>(server_link_)),
      peer_adapter_(std::make_unique<PeerTransportLink>(peer_)) {
    server_link_.set_handler(this);
    // A video frame is the one packet a reader that falls behind can do without.
    server_link_.set_droppable_type(proto::server::kVideoRelay);
    local_.set_droppable_type(proto::local_out::kVideoFrame);
    // Speakers only for members of this room.
    audio_->SetMemberCheck([this](uint32_t user_id) {
        // Looked up at each call because the service is created only in LoadServerSettings, after
        // this constructor. Until then nobody counts as a member. The key pairs the user with the
        // service's current room, so a user known only from another room is refused.
        RelayService* service = service_.get();
        return service && users_.find_user(MemberKey{user_id, service->own_room_id()});
    });
    StartSockets();
}

katoserver::~katoserver() = default;

// Must succeed before Start, because LoadServerSettings passes the UDP port read here to the
// service.
bool katoserver::LoadNetworkSettings() {
    network_ = ReadNetworkSettings(settings_);
    if (!peer_.init(network_.udp_address, network_.udp_port, network_.max_client_count)) {
        DebugLog("katops: cannot bind UDP port %u", network_.udp_port);
        return false;
    }
    if (!local_.listen(network_.tcp_address, network_.tcp_port)) {
        DebugLog("katops: cannot listen on TCP port %u", network_.tcp_port);
        return false;
    }
    return true;
}

bool katoserver::LoadServerSettings() {
    RelayServerSettings s = ReadServerSettings(settings_);
    peer_.set_keepalive(s.keeptime, s.keepcnt);
    peer_.set_retries(s.retrys);
    RelayServiceConfig config;
    config.server_address = s.server_address;
    config.server_port = s.server_port;
    config.own_udp_port = network_.udp_port;
    config.program_dir = program_dir_;
    config.host_info = DefaultHostInfoSource(settings_);
    // The service works through references to the user table and the adapters, so these must
    // outlive it.
    service_ = std::make_unique<RelayService>(config, users_, *local_adapter_, *server_adapter_,
                                              *peer_adapter_, audio_.get());
    return true;
}

bool katoserver::Start() {
    // Creates the service first, so that packets arriving once the links run find it.
    LoadServerSettings();
    service_->StartDocTransfer();
    // The room server link runs before the room client can log in through it.
    server_link_.init();
    local_.start();
    peer_.start();
    return true;
}

void katoserver::WaitForQuit() {
    constexpr unsigned kTickMs = 500;
    // A timeout runs one service tick and a set quit event ends the loop, so ticks come about
    // every half second on the calling thread, later if a tick itself takes long.
    while (!quit_.WaitFor(kTickMs))
        if (service_) service_->OnTick();
}

void katoserver::Stop() {
    // No file thread may send on a link that is closing.
    if (service_) service_->StopDocTransfer();
    // Done while the peer transport still runs, as peer_.stop() follows further down.
    if (service_) peer_.close_conn(service_->server_address(), service_->server_udp_port());
    server_link_.close();
    local_.stop();
    peer_.stop();
    if (audio_) audio_->StopAudio();
}

uint16_t katoserver::local_port() const { return local_.port(); }

int katoserver::on_client_packet(const uint8_t* frame, uint32_t total_len) {
    return service_ ? DeliverLocalFrame(*service_, frame, total_len) : 0;
}

bool katoserver::on_client_accept(const sockaddr_in& peer) {
    in_addr loopback{};
    inet_pton(AF_INET, "127.0.0.1", &loopback);
    return peer.sin_addr.s_addr == loopback.s_addr;
}

int katoserver::on_client_closed() {
    server_link_.close_socket();
    // The program lives only as long as its local client: this ends WaitForQuit, after which
    // RunRelayService calls Stop.
    quit_.Set();
    return 0;
}

int katoserver::on_packet(uint16_t type, const uint8_t* body, uint32_t len) {
    return service_ ? service_->OnServerPacket(type, body, len) : 0;
}

int katoserver::on_closed() { return service_ ? service_->OnServerClosed() : 0; }

bool katoserver::on_peer_packet(const sockaddr_in& source, const uint8_t* msg, uint32_t len) {
    return service_ ? DeliverPeerMessage(*service_, source, msg, len) : true;
}

bool katoserver::on_peer_closed(const sockaddr_in&) { return true; }

void katoserver::OnEncodedAudio(const uint8_t* bytes, int length) {
    if (service_) service_->OnEncodedAudio(bytes, length);
}

void katoserver::OnSpeechEnded() {
    if (service_) service_->OnSpeechEnded();
}

int RunRelayService() {
    // A vanished peer must end a send, not the process.
    signal(SIGPIPE, SIG_IGN);
    std::string dir = ModuleDir();
    KeyValueFile settings(kExpectedSettingKeys);
    settings.Load(dir + "katops.txt");
    // Best effort: voice and video want the scheduler's attention, but need no privilege.
    setpriority(PRIO_PROCESS, 0, -10);
    {
        auto server = std::make_unique<katoserver>(settings, dir);
        // If a port cannot be bound, nothing is started, so Stop is not called either.
        if (server->LoadNetworkSettings()) {
            server->Start();
            server->WaitForQuit();
            server->Stop();
        }
    }
    return 0;
}
