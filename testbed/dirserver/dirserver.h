// The directory server's logic: one session per connection, every request of the directory
// protocol answered from the store. It decrypts flagged requests and encrypts replies with the
// session's body key once the connection has logged in, and checks every administration
// request against the session's role and organisation itself.
//
// Entry points may be called from several threads; each runs under one lock, and the frames it
// produces are handed to the links after the lock is released.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "proto/directory.h"
#include "testbed/dirserver/recorder.h"
#include "testbed/dirserver/store.h"

namespace dirserver {

class DirLinks {
public:
    virtual ~DirLinks() = default;
    // A whole frame for one connection.
    virtual void Send(ConnId conn, std::vector<uint8_t> frame) = 0;
    virtual void Close(ConnId conn) = 0;
};

struct ServerOptions {
    int codepage = 936;                 // the wire code page of the clients
    uint32_t registered_max_users = 0;  // user limit of an organisation that registers itself
};

class DirServer {
public:
    DirServer(DirStore& store, DirLinks& links, Recorder* recorder, ServerOptions options);

    void OnConnect(ConnId conn, uint32_t address, uint16_t port);
    // One message; `body` may be decrypted where it lies.
    void OnMessage(ConnId conn, uint16_t type, uint8_t flags, uint8_t* body, uint32_t length);
    void OnClosed(ConnId conn);
    // The connection broke the framing rules and is being closed.
    void OnRefused(ConnId conn, const std::string& why);

private:
    struct Session {
        uint32_t address = 0;  // the client's, network order, as this side sees it
        bool logged_in = false;
        uint32_t user_id = 0;
        uint32_t company_id = 0;
        uint8_t role = 0;
        proto::DirSessionKey key{};
    };
    struct Out {
        ConnId conn;
        std::vector<uint8_t> frame;
    };
    // What one message's handling has to hand on.
    struct Ctx {
        ConnId conn;
        Session& session;
        std::vector<Out>& out;
    };

    void Note(ConnId conn, uint32_t user, const std::string& text);
    template <class R>
    void Reply(Ctx& c, uint16_t type, const R& record);
    void ReplyBytes(Ctx& c, uint16_t type, std::vector<uint8_t> body);
    template <class R>
    bool Take(Ctx& c, std::span<const uint8_t> body, R& out);
    bool IsAdmin(Ctx& c, uint16_t type);
    std::string ToWire(const std::string& utf8) const;
    std::string FromWire(const std::string& wire) const;

    void Dispatch(Ctx& c, uint16_t type, std::span<const uint8_t> body);
    void Login(Ctx& c, std::span<const uint8_t> body);
    void RegisterCompany(Ctx& c, std::span<const uint8_t> body);
    void ChangePassword(Ctx& c, std::span<const uint8_t> body);
    void QueryUsers(Ctx& c, std::span<const uint8_t> body);
    void QueryDeparts(Ctx& c, std::span<const uint8_t> body);
    void QueryMeetings(Ctx& c, std::span<const uint8_t> body);
    void AddUser(Ctx& c, std::span<const uint8_t> body);
    void ModifyUser(Ctx& c, std::span<const uint8_t> body);
    void DeleteUser(Ctx& c, std::span<const uint8_t> body);
    void AddDepart(Ctx& c, std::span<const uint8_t> body);
    void ModifyDepart(Ctx& c, std::span<const uint8_t> body);
    void DeleteDepart(Ctx& c, std::span<const uint8_t> body);
    void AddMeeting(Ctx& c, std::span<const uint8_t> body);
    void ModifyMeeting(Ctx& c, std::span<const uint8_t> body);
    void DeleteMeeting(Ctx& c, std::span<const uint8_t> body);
    void AddMeetingUser(Ctx& c, std::span<const uint8_t> body);
    void QueryMeetingUsers(Ctx& c, std::span<const uint8_t> body);
    void ClearMeetingUsers(Ctx& c, std::span<const uint8_t> body);

    proto::DirUserRecord UserRecord(const UserRow& u) const;
    proto::DirDepartRecord DepartRecord(const DepartRow& d) const;
    proto::DirMeetingRecord MeetingRecord(const MeetingRow& m) const;
    // The list of records of one kind: flags 1 on the first, 4 on the last; an empty list is
    // one error reply {0x10, error_word}.
    template <class W>
    void SendList(Ctx& c, uint16_t type, std::vector<W> records, uint32_t error_word);
    void SendListError(Ctx& c, uint16_t type, uint32_t word);
    void ChangeResult(Ctx& c, uint16_t type, bool ok, uint32_t id);
    // The department is in the session's organisation (0 counts as "none" when allowed).
    bool OwnDepart(Ctx& c, uint32_t id, bool zero_ok);
    bool OwnUser(Ctx& c, uint32_t id, UserRow* out = nullptr);

    DirStore& store_;
    DirLinks& links_;
    Recorder* recorder_;
    ServerOptions options_;
    std::mutex mu_;
    std::map<ConnId, Session> sessions_;
};

}  // namespace dirserver
