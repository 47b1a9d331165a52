/*
 * Binds the service to its links and holds the sending and capture helpers that its message
 * handlers share. The links and the user table are kept by reference, so they must outlive the
 * service.
 */
#include "relay/relayservice.h"

#include "proto/codec.h"

#include "proto/bytes.h"
#include "relay/usertable.h"

RelayService::RelayService(const RelayServiceConfig& config, UserTable& users, LocalLink& local,
                           ServerLink& server, PeerLink& peers, VoiceEngine* voice)
    : config_(config),
      users_(users),
      local_(local),
      server_(server),
      peers_(peers),
      voice_(voice),
      server_address_(config.server_address),
      server_port_(config.server_port) {}

bool RelayService::ToClient(uint16_t type, const uint8_t* body, uint32_t length) {
    return local_.SendToClient(type, body, length);
}

bool RelayService::ToServer(uint16_t type, const uint8_t* body, uint32_t length) {
    return server_.SendToServer(type, body, length);
}

// The decision and the EnableCapture call share one lock, so two threads cannot apply their
// results in reverse order. Callers must not already hold capture_lock_.
void RelayService::UpdateCapture() {
    std::lock_guard<std::mutex> guard(capture_lock_);
    bool on = mic_open_flag_ && users_.member_count() > 0;
    if (voice_) voice_->EnableCapture(on);
}

void RelayService::SendMemberInfo(uint16_t type, const MemberRecord& record) {
    const auto body = proto::ToBytes(MemberInfoOf(record));
    if (!body.empty()) ToClient(type, body.data(), body.size());
}
