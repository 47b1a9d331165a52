// The relay service's message handling: the local link, the room server link, the UDP peers
// and the voice engine meet here. It reaches its links only through the narrow interfaces of
// ports.h, so the process wires the real transports and tests hand in fakes.
//
// Threads: local messages arrive on the local dispatch thread, room server messages on the
// framelink thread, peer messages on the UDP dispatch thread, encoded voice on the encode
// thread. Scalars of the service state are atomics; the login fields are written by the local
// dispatch thread before the login request leaves and read afterwards.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "relay/memberaddress.h"
#include "proto/messages.h"
#include "proto/values.h"
#include "proto/locallink.h"
#include "relay/ports.h"

class UserTable;

// What the service learns of its machine at each login (the interface choice and the
// operating system version); tests replace it.
struct HostInfo {
    uint32_t private_address = 0;  // network order
    uint32_t gateway = 0;          // network order
    bool dialup = false;
    uint16_t os_major = 0;
    uint16_t os_minor = 0;
    uint32_t os_build = 0;
    uint32_t os_platform = 0;
    std::string os_service_pack;
};
using HostInfoSource = std::function<HostInfo()>;

struct RelayServiceConfig {
    uint32_t server_address = 0;  // network order, from the settings
    uint16_t server_port = 0;
    uint16_t own_udp_port = 5288;
    std::string program_dir;   // with its trailing separator
    HostInfoSource host_info;  // null: the real machine
    std::function<uint32_t()> clock;  // milliseconds; null: NowMillis
};

class RelayService final : public IAudioRecEncodedBufferCall {
public:
    // `voice` may be null: the room then runs without voice.
    RelayService(const RelayServiceConfig& config, UserTable& users, LocalLink& local,
                 ServerLink& server, PeerLink& peers, VoiceEngine* voice);
    RelayService(const RelayService&) = delete;
    RelayService& operator=(const RelayService&) = delete;

    // ---- local link (local dispatch thread); body is the frame less its header
    int OnLocalPacket(uint16_t type, const uint8_t* body, uint32_t length);

    // ---- room server link (framelink thread)
    int OnServerPacket(uint16_t type, const uint8_t* body, uint32_t length);
    int OnServerClosed();

    // ---- UDP peers (UDP dispatch thread); body is the message less its header
    bool OnPeerPacket(uint32_t source_address, uint16_t source_port, uint16_t type,
                      const uint8_t* body, uint32_t length);

    // ---- voice engine (encode thread)
    void OnEncodedAudio(const uint8_t* bytes, int length) override;
    // Sends the stop mark (sequence 0) after the last encoded block.
    void OnSpeechEnded() override;

    // ---- the process's clock (its main thread, a few times a second): repeats the UDP
    // registration until the room server confirms it.
    void OnTick();

    // A member left (room server, or the local remove-peer requests).
    void OnUserLeft(uint32_t user_id, uint32_t room_id);

    // ---- service state, read by every thread
    uint32_t own_user_id() const { return own_user_id_; }
    uint32_t own_room_id() const { return own_room_id_; }
    uint32_t own_rights() const { return own_rights_; }
    uint32_t room_flags() const { return room_flags_; }
    uint32_t own_public_address() const { return own_public_address_; }
    uint32_t server_address() const { return server_address_; }
    uint16_t server_port() const { return server_port_; }
    uint16_t server_udp_port() const { return server_udp_port_; }
    bool mic_open() const { return mic_open_; }

private:
    // Tests set the state that logins and room messages would bring (tests/relay/support).
    friend struct RelayServiceTestAccess;

    // ---- shared helpers (relayservice.cpp)
    bool ToClient(uint16_t type, const uint8_t* body, uint32_t length);
    bool ToServer(uint16_t type, const uint8_t* body, uint32_t length);
    // Capture runs exactly while the microphone is open and the room holds another member;
    // decided under one lock whenever either changes.
    void UpdateCapture();
    void SendMemberInfo(uint16_t type, const MemberRecord& record);

    // ---- local link handlers (local_handlers.cpp)
    void OnLoginRequest(const uint8_t* body, uint32_t length);
    // Copies the body into a cleared buffer, writes the own ids that `fill` names
    // (kFillUser at 0, kFillRoom at 4) and sends it under the server number.
    void PassOn(uint16_t server_type, const uint8_t* body, uint32_t length, unsigned fill);
    void SendOwnIds(uint16_t server_type);  // {own user id, own room id}
    void OnLogoutRequest();
    void OnVideoFrame(const uint8_t* body, uint32_t length);
    void OnVideoStreamInfo(const uint8_t* body, uint32_t length);
    void OnMicOpen();
    void OnMicClose();
    void SendMicState(proto::MicSwitch state);
    void OnDocShareStop();
    void OnSpeakerVolume(const uint8_t* body, uint32_t length);
    void OnWatchVideoRequest(const uint8_t* body, uint32_t length);
    void OnRemovePeerRequest(const uint8_t* body, uint32_t length);
    void OnRemoveFirstPeerRequest();

    // ---- room server handlers (room_handlers.cpp)
    // Tests drive the login as the local dispatch does.
    friend struct RoomLinkProbe;
    void OnServerLoginReply(const uint8_t* body, uint32_t length);
    void OnRoomInfo(const uint8_t* body, uint32_t length);
    void OnNewUserEnter(const uint8_t* body, uint32_t length);
    void OnExistingUser(const uint8_t* body, uint32_t length);
    void OnRightsUpdate(const uint8_t* body, uint32_t length);
    void OnWatchVideo(const uint8_t* body, uint32_t length);
    void OnVoiceData(const uint8_t* body, uint32_t length);
    void OnMuteAllNotice();
    void OnUserLeftMessage(const uint8_t* body, uint32_t length);
    void OnDocShareState(const uint8_t* body, uint32_t length);
    void OnLeaveRoomReply(const uint8_t* body, uint32_t length);
    void OnAddPeerReply(const uint8_t* body, uint32_t length);
    void OnPeerAddedNotice(const uint8_t* body, uint32_t length);
    void OnFirstPeerRemovedNotice();
    // Passes a relayed body on whole when it holds at least `minimum` bytes.
    // Passes a room server body on to the room client when it holds the record R.
    template <class R>
    void RelayToClient(uint16_t local_type, const uint8_t* body, uint32_t length) {
        R record;
        if (proto::Decode({body, length}, record)) ToClient(local_type, body, length);
    }
    // Adds a reported member (local flags cleared); true when added.
    bool AddReportedMember(const MemberRecord& record);
    // A reconnection login starts from an empty room: the server reports everyone again.
    void ClearMembersForReconnect();
    // Sets the voice engine up from the login reply once; the playback volume, 0 without voice.
    int SetUpVoice(const AudioFormat& format, int noise_suppress, int agc_level, int agc_increment,
                   int agc_decrement);
    void SendVoiceData(uint32_t sequence, const uint8_t* bytes, uint16_t length);

    // The room server link as this service sees it: a lost link is reported once, and only a
    // link that a login brought up counts (a failed connect is not reported).
    enum LinkState : int { kLinkNone, kLinkConnecting, kLinkUp, kLinkLostWhileConnecting };
    std::atomic<int> link_state_{kLinkNone};
    // The engine is set up at most once: a later login reply finds it running.
    std::atomic<bool> voice_setup_tried_{false};
    // The largest VoiceData payload accepted: one block of the running format.
    std::atomic<uint32_t> voice_block_coded_bytes_{0};

    // ---- registration with the room server's UDP endpoint (peer_contact.cpp)
    // Registers on a fresh UDP connection to the endpoint's port; repeated by OnTick until
    // the endpoint's AddressInfo for this member arrives, at most a fixed number of times.
    void RegisterWithEndpoint(uint16_t udp_port);
    void SendRegistrationLocked();
    void EndRegistration(bool close_connection);
    uint32_t NowMs() const;
    std::mutex register_lock_;
    bool register_pending_ = false;  // the rest under register_lock_
    int register_sends_ = 0;
    uint32_t register_sent_ms_ = 0;
    uint16_t register_port_ = 0;

    // ---- peer contact (peer_handlers.cpp)
    void OnAddressInfo(const uint8_t* body, uint32_t length);
    void ConnectMember(const MemberRecord& record);
    // Hello or HelloAck ({own user id, own room id}) to (address, port).
    void SendGreeting(uint16_t type, uint32_t address, uint16_t port);
    // The room server's requests come from its UDP endpoint; anyone else could use them to make
    // this service send its ids and private address wherever they like.
    bool FromRoomServer(uint32_t source_address, uint16_t source_port) const;
    void OnProbeRequest(uint32_t source_address, uint16_t source_port, const uint8_t* body,
                        uint32_t length);
    void OnProbeReply(uint32_t source_address, uint16_t source_port, const uint8_t* body,
                      uint32_t length);
    void OnHelloRequest(uint32_t source_address, uint16_t source_port, const uint8_t* body,
                        uint32_t length);
    // Hello (answered) and HelloAck (not answered).
    void OnGreeting(uint32_t source_address, uint16_t source_port, const uint8_t* body,
                    uint32_t length, bool answer);
    void OnPeerVideoFrame(uint32_t source_address, uint16_t source_port, const uint8_t* body,
                          uint32_t length);

    // ---- shared documents (doc_transfer.cpp)
    void OnDocShareStart(const uint8_t* body, uint32_t length);
    void OnDocumentPresent(const uint8_t* file_id, uint32_t length);
    void OnFileMessage(uint16_t type, const uint8_t* body, uint32_t length);
    // The file reader and writer: the process starts them after reading its settings (this
    // creates the cache folder) and stops them before its links go; a handler that needs them
    // first starts them itself, and destruction stops them. Once stopped they stay stopped.
    friend class katoserver;
    friend struct DocTransferTestAccess;
    bool StartDocTransfer();
    void StopDocTransfer();
    // Transfer state, the reader and the writer live behind one pointer (doc_transfer.cpp).
    struct DocTransfer;
    struct DocTransferHolder {
        DocTransferHolder();
        ~DocTransferHolder();
        DocTransferHolder(const DocTransferHolder&) = delete;
        DocTransferHolder& operator=(const DocTransferHolder&) = delete;
        DocTransfer* impl;
    };
    DocTransferHolder doc_;

    RelayServiceConfig config_;
    UserTable& users_;
    LocalLink& local_;
    ServerLink& server_;
    PeerLink& peers_;
    VoiceEngine* voice_;

    // Login fields: written on the local dispatch thread at login.
    std::mutex login_lock_;
    uint32_t login_flags_ = 0;
    uint32_t app_type_ = 0;
    uint8_t meeting_key_[20] = {};
    uint64_t time_stamp_ = 0;
    uint32_t window_handle_ = 0;

    std::atomic<uint32_t> own_user_id_{0};
    std::atomic<uint32_t> own_room_id_{0};
    std::atomic<uint32_t> server_address_;
    std::atomic<uint16_t> server_port_;
    std::atomic<uint16_t> server_udp_port_{0};
    std::atomic<uint32_t> own_public_address_{0};
    std::atomic<uint32_t> gateway_{0};
    std::atomic<uint32_t> private_address_{0};
    std::atomic<uint32_t> own_rights_{0};
    std::atomic<uint32_t> room_flags_{0};
    std::atomic<uint32_t> voice_sequence_{0};
    std::atomic<bool> voice_running_{false};

    std::vector<uint8_t> video_frame_;  // local dispatch thread only
    std::mutex capture_lock_;
    bool mic_open_flag_ = false;  // guarded by capture_lock_
    std::atomic<bool> mic_open_{false};
};
