// The room server's logic: logins, rooms and their members, the relay of room messages, the
// UDP endpoint's address reports and punch brokering, and the document store's exchange.
// It owns no socket: it sends through ServerLinks and is fed by the transports. Every entry
// point takes one lock, so the TCP loop and the UDP dispatch thread may call it at once.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "proto/memberrecord.h"
#include "proto/values.h"
#include "testbed/roomserver/config.h"
#include "testbed/roomserver/docstore.h"
#include "testbed/roomserver/protocol.h"
#include "testbed/roomserver/recorder.h"

namespace roomserver {

using proto::MemberRecord;

// What the logic sends through. Calls come while the logic holds its lock: an implementation
// queues and returns, and never calls back into the logic from inside.
class ServerLinks {
public:
    virtual ~ServerLinks() = default;
    virtual void SendTcp(ConnId conn, uint16_t type, const Bytes& body) = 0;
    // Ends a connection; the transport then reports it through OnTcpClosed.
    virtual void CloseTcp(ConnId conn) = 0;
    virtual void SendUdp(uint32_t addr, uint16_t port, uint16_t type, const Bytes& body) = 0;
    // The connection logged in; the transport's time limit for a login ends for it.
    virtual void AdmitTcp(ConnId conn) {}
};

class RoomServer {
public:
    // recorder may be null.
    RoomServer(ServerConfig config, ServerLinks& links, Recorder* recorder);
    ~RoomServer();
    RoomServer(const RoomServer&) = delete;
    RoomServer& operator=(const RoomServer&) = delete;

    // Opens the document store; false and a message when it cannot be used.
    bool Init(std::string& error);
    // The port of the UDP endpoint, reported in RoomInfo.
    void SetUdpPort(uint16_t port);

    void OnTcpConnect(ConnId conn, uint32_t addr, uint16_t port);
    void OnTcpPacket(ConnId conn, uint16_t type, const uint8_t* body, size_t len);
    void OnTcpClosed(ConnId conn);
    void OnTcpRefused(ConnId conn, const std::string& why);
    void OnUdpPacket(uint32_t addr, uint16_t port, uint16_t type, const uint8_t* body, size_t len);

    // The user ids in a room, in order of arrival (tests and diagnostics).
    std::vector<uint32_t> MembersOf(uint32_t room_id) const;
    // A member's rights as the server holds them; nullopt when not in that room.
    std::optional<uint32_t> RightsOf(uint32_t user_id, uint32_t room_id) const;

private:
    struct Session;
    struct Room;
    struct PendingProbe {
        ConnId requester;
        uint32_t requester_addr;  // where its punch request came from
        uint16_t requester_port;
        ConnId target;
    };

    // Login and membership.
    void OnLogin(Session& s, const uint8_t* body, size_t len);
    uint32_t CheckLogin(const ServerLoginRequest& req, const UserConfig*& user, Session*& replaced) const;
    void Join(Session& s, const ServerLoginRequest& req, const UserConfig& user);
    void Leave(Session& s);
    MemberRecord ViewOf(const Session& s) const;
    Bytes RecordOf(const Session& s) const;
    uint32_t RoomFlags(const Room& room) const;

    // Room messages.
    void OnRoomMessage(Session& s, Room& room, uint16_t type, const uint8_t* body, size_t len);
    void OnChat(Session& s, Room& room, const uint8_t* body, size_t len);
    void OnVideo(Session& s, Room& room, const uint8_t* body, size_t len);
    void OnStreamInfo(Session& s, Room& room, const uint8_t* body, size_t len);
    void OnViewControl(Session& s, Room& room, const uint8_t* body, size_t len);
    void OnWatchVideo(Session& s, Room& room, const uint8_t* body, size_t len);
    void OnSpeakControl(Session& s, Room& room, const uint8_t* body, size_t len);
    void OnDismiss(Session& s, Room& room, const uint8_t* body, size_t len);
    void OnMuteAll(Session& s, Room& room);
    void OnAddPeer(Session& s, const uint8_t* body, size_t len);
    void OnDocShareState(Session& s, Room& room, const uint8_t* body, size_t len);

    // Documents.
    void OnFileOffer(Session& s, Room& room, const uint8_t* body, size_t len);
    void OnFileChunk(Session& s, Room& room, const uint8_t* body, size_t len);
    void OnDownloadRequest(Session& s, const uint8_t* body, size_t len);
    void OnDownloadNext(Session& s, const uint8_t* body, size_t len);
    void AnnounceDocument(Room& room, const FileId& file, ConnId except);

    // UDP endpoint.
    void OnAddressRegister(uint32_t addr, uint16_t port, const uint8_t* body, size_t len);
    void OnPunchRequest(uint32_t addr, uint16_t port, const uint8_t* body, size_t len);
    void OnProbeReport(uint32_t addr, uint16_t port, const uint8_t* body, size_t len);
    void SendHelloRequests(Session& a, uint32_t a_addr, uint16_t a_port, Session& b);

    // Lookups.
    Session* SessionOf(ConnId conn);
    Session* MemberOf(uint32_t user_id, uint32_t room_id);
    Session* MemberOfRoom(Room& room, uint32_t user_id);
    Room* RoomOf(const Session& s);
    bool IsTeacher(const Session& s) const;

    // Sending and recording.
    void Send(Session& to, uint16_t type, const Bytes& body);
    void SendToRoom(Room& room, uint16_t type, const Bytes& body, const Session* except);
    void SendUdp(const Session* to, uint32_t addr, uint16_t port, uint16_t type, const Bytes& body);
    void RecordMessage(RecordEntry::Kind kind, RecordEntry::Link link, const Session* s,
                       uint32_t addr, uint16_t port, uint16_t type, const uint8_t* body,
                       size_t len);
    void Note(const Session* s, const std::string& text);

    ServerConfig config_;
    ServerLinks& links_;
    Recorder* recorder_;
    DocStore store_;
    uint16_t udp_port_ = 0;

    mutable std::mutex mutex_;
    std::map<ConnId, std::unique_ptr<Session>> sessions_;
    std::map<uint32_t, Room> rooms_;
    std::map<uint32_t, PendingProbe> probes_;
    uint32_t next_token_ = 1;
    uint64_t next_upload_tag_ = 1;
};

}  // namespace roomserver
