/*
 * Carries typed messages over the peer transport. Incoming packets reach Impl, which strips the
 * PeerHeader and passes type and body to UdpEvents; Send copies a body into a transport buffer and
 * submits it with its type. Start must succeed before Send has any effect.
 */
#include "testbed/roomserver/udpendpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include "proto/peerheader.h"
#include "common/peerlink/peertransport.h"

namespace roomserver {

namespace {

// Keep-alive and retries as the relay services use them by default, so a member whose relay
// vanished is dropped by natlink as the relays drop each other.
const int kKeepAliveMs = 10000;
const int kKeepAliveCount = 3;
const int kRetries = 12;

}  // namespace

// Kept in this source file so that the header need not include the transport's own headers.
class UdpEndpoint::Impl : public peer_event_handler {
public:
    explicit Impl(UdpEvents& events) : events_(events), transport_(this) {}

    bool on_peer_packet(const sockaddr_in& source, const uint8_t* msg, uint32_t len) override {
        proto::PeerHeader header;
        // A message too short for the header, or whose header cannot be read, is dropped without
        // telling the logic.
        if (len < proto::kPeerHeaderSize || !proto::ReadPeerHeader(msg, len, &header)) return true;
        // The address stays in network byte order while the port is converted to host order, the
        // same form Send takes.
        events_.OnUdpMessage(source.sin_addr.s_addr, ntohs(source.sin_port), header.type,
                             msg + proto::kPeerHeaderSize, len - proto::kPeerHeaderSize);
        return true;
    }
    bool on_peer_closed(const sockaddr_in&) override { return true; }

    UdpEvents& events_;
    PeerTransport transport_;
};

UdpEndpoint::UdpEndpoint(UdpEvents& events) : events_(events) {}

UdpEndpoint::~UdpEndpoint() {
    Stop();
}

bool UdpEndpoint::Start(uint32_t addr, uint16_t port, uint32_t capacity, std::string& error) {
    impl_ = std::make_unique<Impl>(events_);
    if (!impl_->transport_.init(addr, port, static_cast<int>(capacity))) {
        error = "udp " + EndpointText(addr, port) + ": cannot bind";
        // Without an Impl, a later Send or Stop does nothing.
        impl_.reset();
        return false;
    }
    impl_->transport_.set_keepalive(kKeepAliveMs, kKeepAliveCount);
    impl_->transport_.set_retries(kRetries);
    // Read back after init, since port 0 leaves the choice to the system.
    port_ = impl_->transport_.local_port();
    if (!impl_->transport_.start()) {
        error = "cannot start the UDP threads";
        impl_.reset();
        return false;
    }
    return true;
}

void UdpEndpoint::Stop() {
    if (impl_) impl_->transport_.stop();
}

void UdpEndpoint::Send(uint32_t addr, uint16_t port, uint16_t type, const Bytes& body) {
    if (!impl_) return;
    uint8_t* out = nullptr;
    PeerTransport::SendBuffer* buf =
        impl_->transport_.get_send_buff(static_cast<uint32_t>(body.size()), &out);
    // Without a buffer the message is dropped, and the caller is not told.
    if (!buf) return;
    if (!body.empty()) std::memcpy(out, body.data(), body.size());
    impl_->transport_.send_packet(addr, port, buf, type);
}

}  // namespace roomserver
