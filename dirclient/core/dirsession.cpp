/*
 * Opens the client's link to the directory server and passes traffic both ways. Outgoing bodies go
 * through SendRequest, which encrypts them in place when asked. Incoming ones enter at OnReceive,
 * which decrypts flagged bodies, and pass the checks of DispatchReply on their way to the sink.
 * Both directions share one cipher pointer and one session key, and the key is copied out under a
 * lock because the link calls back on its own thread. At exit CloseLink has to come before
 * CloseSession, which destroys the link.
 */
#include "dirclient/core/dirsession.h"

#include <chrono>
#include <thread>

#include "common/sysutil.h"
#include "platform/debuglog.h"
#include "platform/paths.h"
#include "platform/profile.h"

namespace dirclient {

DirSession::DirSession(ReplySink& sink, SessionOptions options)
    : sink_(sink), options_(options) {}

// The link is destroyed in the body, before the members go, because its callbacks use this
// object's sink, cipher and key.
DirSession::~DirSession() {
    if (link_) {
        sth_destroy(link_);
        link_ = nullptr;
    }
}

bool DirSession::StartSession(const std::string& program_dir) {
    std::string server = ProfileGetString("set", "server", kDefaultDirServer,
                                          JoinPath(program_dir, "pv_meeting.txt"));
    if (server.size() > kServerNameChars) server.resize(kServerNameChars);
    return StartSessionTo(server);
}

bool DirSession::StartSessionTo(const std::string& server) {
    StartSockets();
    // Stored before the link opens, since SendRequest and CloseLink use this address as their
    // destination.
    server_address_ = ResolveHost(server.c_str());
    return OpenSession(&DirSession::OnReceive, &DirSession::OnSessionEvent, this);
}

bool DirSession::OpenSession(sth_recv_fn on_receive, sth_event_fn on_event, void* user) {
    // The cipher first: the link's thread reads it, and without it nothing may be sent.
    LoadAesCipher();
    if (!cipher_) {
        DebugLog("dirsession: no working cipher, the link is not opened\n");
        return false;
    }
    link_ = sth_create(on_receive, on_event, user);
    if (!link_) return false;
    // Keep-alive and retry count are set before sth_start, so the link begins with them. Unless
    // both sth_init and sth_start answer 1, control falls through to the destroy, and the null
    // link_ then makes IsSessionOpen false and SendRequest return 0.
    if (sth_init(link_, options_.local_address, options_.local_port, options_.interval_ms) == 1) {
        sth_keepalive(link_, options_.keepalive_ms);
        sth_retrycnt(link_, options_.tries);
        if (sth_start(link_) == 1) return true;
    }
    sth_destroy(link_);
    link_ = nullptr;
    return false;
}

bool DirSession::IsSessionOpen() const {
    return link_ != nullptr;
}

void DirSession::LoadAesCipher() {
    cipher_ = options_.lookup_cipher ? options_.lookup_cipher() : nullptr;
}

int32_t DirSession::SendRequest(sth_buffer buffer, uint16_t type, bool encrypt) {
    if (!link_ || !buffer) return 0;
    if (!encrypt) return sth_send_buff(link_, server_address_, options_.server_port,
                                       std::move(buffer), type);
    uint8_t flags = 0;
    uint8_t* body = nullptr;
    uint32_t length = sth_get_buflen(buffer.get(), &body);
    if (length > 0) {
        proto::DirSessionKey key = SessionKey();
        // Input and output are the same memory with one length, so encryption must not change the
        // body's size. A failure returns before the send, so the request does not go out in plain
        // form.
        if (!cipher_ || cipher_(body, length, kCipherEncrypt, key.data(), body) != 1) {
            DebugLog("dirsession: request %u not encrypted, not sent\n", unsigned(type));
            return 0;
        }
        flags |= kLinkFlagEncrypted;
    }
    return sth_send_buff2(link_, server_address_, options_.server_port, std::move(buffer), type,
                          flags);
}

int32_t DirSession::OnReceive(sth_conn* conn, uint16_t type, uint8_t flags, uint8_t* body,
                              uint32_t length) {
    auto* self = static_cast<DirSession*>(conn->user);
    if (!self) return 0;
    // The handlers run here, on the link's thread: nothing they throw may reach the link.
    try {
        if ((flags & kLinkFlagEncrypted) && length > 0) {
            // SessionKey returns a copy and has released its lock by the time the handler runs, so
            // a handler may call SetSessionKey on this same thread without deadlocking.
            proto::DirSessionKey key = self->SessionKey();
            if (!self->cipher_ ||
                self->cipher_(body, length, kCipherDecrypt, key.data(), body) != 1) {
                DebugLog("dirsession: reply %u could not be decrypted, dropped\n", unsigned(type));
                return 0;
            }
        }
        self->DispatchReply(conn, type, body, length);
    } catch (...) {
        DebugLog("dirsession: reply %u dropped after a failure in its handler\n", unsigned(type));
    }
    return 0;
}

int32_t DirSession::OnSessionEvent(sth_conn* conn) {
    auto* self = static_cast<DirSession*>(conn->user);
    if (self) self->ReportLoginTimeout(conn);
    return 0;
}

void DirSession::DispatchReply(sth_conn* conn, uint16_t type, uint8_t* body, uint32_t length) {
    // Types outside the reply range are dropped without a log line: with the range 4000 to 4023,
    // both 3999 and 4024 stop here.
    if (type < proto::kDirFirstReply || type > proto::kDirLastReply) return;
    if (!proto::ReplyLongEnough(type, std::span<const uint8_t>(body, length))) {
        DebugLog("dirsession: reply %u of %u bytes is too short, dropped\n", unsigned(type),
                 unsigned(length));
        return;
    }
    sink_.OnReply(type, body, length);
}

void DirSession::ReportLoginTimeout(sth_conn* conn) {
    sink_.OnLinkEvent(conn ? conn->id : 0);
}

void DirSession::CloseLink() {
    if (link_) sth_close(link_, server_address_, options_.server_port);
}

void DirSession::CloseSession() {
    if (!link_) return;
    // Blocks the caller while the link's thread keeps running a little longer after CloseLink.
    // Clearing link_ afterwards turns a second call, and the destructor, into no-ops.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sth_destroy(link_);
    link_ = nullptr;
}

void DirSession::SetSessionKey(const proto::DirSessionKey& key) {
    std::lock_guard<std::mutex> lock(key_lock_);
    key_ = key;
}

proto::DirSessionKey DirSession::SessionKey() const {
    std::lock_guard<std::mutex> lock(key_lock_);
    return key_;
}

uint32_t DirSession::LocalAddress(uint32_t* dial_up, uint32_t* mask) const {
    return GetLocalAddress(server_address_, dial_up, mask);
}

}  // namespace dirclient
