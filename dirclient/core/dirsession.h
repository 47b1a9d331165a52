// The directory client's side of the link: opening it at start-up, sending a request as it
// stands or with its body encrypted under the session key, receiving a reply (a flagged body is
// decrypted where it lies) and handing it on, reporting a failed link, closing it at exit.
//
// Threads: Start/Open/Close run on the user-interface thread; the link calls OnReceive and
// OnSessionEvent on its own thread, where the replies are handed to the sink. SendRequest is
// accepted from both.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "common/linkhub/linkhub.h"
#include "proto/codec.h"
#include "proto/directory.h"

namespace dirclient {

// Where replies and link events go (the protocol's handlers).
class ReplySink {
public:
    // A reply of type 4000 to 4023 that is at least its shortest body; `body` is writable and
    // valid during the call only.
    virtual void OnReply(uint16_t type, uint8_t* body, uint32_t length) = 0;
    // The link could not be opened towards the server, or it was lost.
    virtual void OnLinkEvent(uint32_t connection_id) = 0;

protected:
    ~ReplySink() = default;
};

// The link's fixed values; tests shorten the times.
struct SessionOptions {
    uint16_t server_port = 5277;
    uint32_t local_address = 0;  // any interface
    uint16_t local_port = 5266;
    uint32_t interval_ms = 1000;
    uint32_t keepalive_ms = 10000;
    uint32_t tries = 12;
    // The cipher's look-up; a null answer makes opening fail.
    LinkCipherFn (*lookup_cipher)() = &LookupLinkCipher;
};

// The server name used when the settings name none.
inline constexpr char kDefaultDirServer[] = "127.0.0.1";
// The longest server name read from the settings.
inline constexpr size_t kServerNameChars = 63;

class DirSession {
public:
    explicit DirSession(ReplySink& sink, SessionOptions options = {});
    ~DirSession();
    DirSession(const DirSession&) = delete;
    DirSession& operator=(const DirSession&) = delete;

    // Reads `server` of [set] in pv_meeting.txt of the program directory (the built-in default
    // when missing), resolves it (all ones when it names nothing) and opens the link.
    bool StartSession(const std::string& program_dir);
    // The same for a server name given directly.
    bool StartSessionTo(const std::string& server);
    // Opens the link with these callbacks; true when the link and the cipher are there. Without
    // a working cipher no link is opened: nothing may be sent that cannot be encrypted.
    bool OpenSession(sth_recv_fn on_receive, sth_event_fn on_event, void* user);
    bool IsSessionOpen() const;
    void LoadAesCipher();
    bool HasCipher() const { return cipher_ != nullptr; }

    // A send buffer of the link with a zero-filled body of `length` bytes (null without a link).
    sth_buffer GetSendBuffer(uint32_t length, uint8_t** body) {
        return sth_get_send_buff2(link_, length, body);
    }
    // Sends a filled buffer; encrypted (flag bit 0) when asked and the body is not empty.
    // The link's result: 1 sent. 0 when the link refused it or the cipher failed.
    int32_t SendRequest(sth_buffer buffer, uint16_t type, bool encrypt);
    // A record in a buffer of its exact size, with its own type and encryption.
    template <class R>
    int32_t Send(const R& record) {
        uint8_t* body = nullptr;
        sth_buffer buffer = GetSendBuffer(uint32_t(R::kSize), &body);
        if (!buffer || !proto::EncodeInto(record, body, R::kSize)) return 0;
        return SendRequest(std::move(buffer), R::kType, R::kEncrypted);
    }

    // The link's callbacks (user pointer: this session).
    static int32_t OnReceive(sth_conn* conn, uint16_t type, uint8_t flags, uint8_t* body,
                             uint32_t length);
    static int32_t OnSessionEvent(sth_conn* conn);
    // Checks the reply against its shortest body and hands it to the sink.
    void DispatchReply(sth_conn* conn, uint16_t type, uint8_t* body, uint32_t length);
    void ReportLoginTimeout(sth_conn* conn);

    // Ends the conversation with the server (first step at exit).
    void CloseLink();
    // Waits 100 ms, then stops the link's thread and releases it.
    void CloseSession();

    // The body key; all zero until a login succeeded.
    void SetSessionKey(const proto::DirSessionKey& key);
    proto::DirSessionKey SessionKey() const;

    uint32_t server_address() const { return server_address_; }
    uint16_t server_port() const { return options_.server_port; }
    uint16_t local_port() const { return options_.local_port; }
    // The local address towards the server, its mask and the dial-up flag.
    uint32_t LocalAddress(uint32_t* dial_up, uint32_t* mask) const;

private:
    ReplySink& sink_;
    SessionOptions options_;
    sth_handle link_ = nullptr;
    uint32_t server_address_ = 0xFFFFFFFFu;
    LinkCipherFn cipher_ = nullptr;
    mutable std::mutex key_lock_;
    proto::DirSessionKey key_{};
};

}  // namespace dirclient
