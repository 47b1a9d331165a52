/*
 * Answers directory requests from many connections. OnMessage finds the session, decrypts and
 * records the message, and Dispatch passes it to the handler for its type, which decodes the body,
 * checks rights, works on the store and queues replies. The sessions, guarded by mu_, tie this
 * together: OnConnect creates one, Login fills in its user, company, role and key, and OnClosed
 * removes it. Queued replies leave only after the lock is released. Text is converted between the
 * wire's code page and UTF-8 at the edges.
 */
#include "testbed/dirserver/dirserver.h"

#include <arpa/inet.h>
#include <openssl/rand.h>

#include <algorithm>

#include "common/codepage.h"
#include "common/linkhub/linkcipher.h"
#include "common/linkhub/linkframe.h"
#include "common/md5.h"
#include "proto/codec.h"
#include "testbed/dirserver/seed.h"

namespace dirserver {

using namespace proto;

namespace {

// The address must be in network byte order, since it goes into s_addr unchanged.
std::string AddressText(uint32_t address) {
    char text[INET_ADDRSTRLEN] = "?";
    in_addr a{};
    a.s_addr = address;
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

// Only the result is set, so a refused login gets no account details in its reply.
DirLoginReply Refusal(uint32_t result) {
    DirLoginReply r;
    r.result = result;
    return r;
}

// A password placeholder of asterisks stands for "unchanged".
bool IsPlaceholder(const std::string& text) {
    // The empty test is needed because all_of is true for an empty range, and an empty password is
    // not a placeholder.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c == '*'; });
}

}  // namespace

DirServer::DirServer(DirStore& store, DirLinks& links, Recorder* recorder, ServerOptions options)
    : store_(store), links_(links), recorder_(recorder), options_(options) {}

std::string DirServer::ToWire(const std::string& utf8) const {
    return Utf8ToCodePage(utf8, options_.codepage);
}

std::string DirServer::FromWire(const std::string& wire) const {
    return CodePageToUtf8(wire, options_.codepage);
}

// Takes no lock itself; the callers here hold mu_ already, and std::mutex must not be locked twice
// by one thread. Without a recorder it does nothing.
void DirServer::Note(ConnId conn, uint32_t user, const std::string& text) {
    if (!recorder_) return;
    RecordEntry e;
    e.kind = RecordEntry::kNote;
    e.conn = conn;
    e.user_id = user;
    e.text = text;
    recorder_->Record(e);
}

void DirServer::OnConnect(ConnId conn, uint32_t address, uint16_t port) {
    std::lock_guard<std::mutex> lock(mu_);
    // Creates the session entry. Messages on a connection without one are ignored, so this has to
    // run first; the address kept here later goes into the login reply and the session key.
    sessions_[conn].address = address;
    Note(conn, 0, "connect from " + AddressText(address) + ":" + std::to_string(port));
}

void DirServer::OnClosed(ConnId conn) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = sessions_.find(conn);
    if (it == sessions_.end()) return;
    Note(conn, it->second.user_id, "closed");
    sessions_.erase(it);
}

void DirServer::OnRefused(ConnId conn, const std::string& why) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = sessions_.find(conn);
    // A connection can be refused before it has a session; the note then carries user 0.
    Note(conn, it == sessions_.end() ? 0 : it->second.user_id, "refused: " + why);
}

// Checks run from cheap to costly: session, keepalive, encryption flag, decryption. A message that
// fails one of the encryption checks is noted and dropped without a reply. The body buffer is
// changed in place, so the caller finds it decrypted afterwards.
void DirServer::OnMessage(ConnId conn, uint16_t type, uint8_t flags, uint8_t* body,
                          uint32_t length) {
    std::vector<Out> out;
    {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = sessions_.find(conn);
        if (it == sessions_.end()) return;
        Session& s = it->second;
        // Leaves before the recorder, so keepalives do not fill the record.
        if (type == kLinkKeepaliveType) return;
        bool plain_ok = type == kDirLoginRequest || type == kRegisterCompanyRequest;
        if (flags & kLinkFlagEncrypted) {
            // The key is made at login, so there is nothing to decrypt with before it.
            if (!s.logged_in) {
                Note(conn, s.user_id, "dropped " + std::to_string(type) + ": encrypted before a login");
                return;
            }
            // An empty body skips the cipher and passes as it is, flagged or not.
            if (length > 0 &&
                aes_cfb128(body, length, kCipherDecrypt, s.key.data(), body) != 1) {
                Note(conn, s.user_id, "dropped " + std::to_string(type) + ": cannot decrypt");
                return;
            }
        } else if (!plain_ok && length > 0) {
            // Every other request is encrypted by the clients; a plain one is not theirs.
            Note(conn, s.user_id, "dropped " + std::to_string(type) + ": not encrypted");
            return;
        }
        // Recorded after decryption, so the entry holds the readable body. It keeps at most
        // kRecordBodyCap bytes while length tells the full size, and secrets are blanked in the
        // copy, leaving the message itself whole for the handler.
        if (recorder_) {
            RecordEntry e;
            e.kind = RecordEntry::kIn;
            e.conn = conn;
            e.user_id = s.user_id;
            e.type = type;
            e.flags = flags;
            e.length = length;
            e.body.assign(body, body + std::min<size_t>(length, kRecordBodyCap));
            BlankSecrets(type, e.body);
            recorder_->Record(e);
        }
        Ctx c{conn, s, out};
        Dispatch(c, type, std::span<const uint8_t>(body, length));
    }
    // Sent outside the locked block: the other callbacks, such as OnClosed, lock mu_ too and need
    // not wait for the sending. The order is the one in which the handlers queued the frames.
    for (Out& o : out) links_.Send(o.conn, std::move(o.frame));
}

// Queues one reply on c.out instead of sending it, as the caller still holds mu_. The body comes
// by value because it is encrypted in place.
void DirServer::ReplyBytes(Ctx& c, uint16_t type, std::vector<uint8_t> body) {
    // After the login every reply is flagged, but for the two a client may get before it.
    bool flagged = c.session.logged_in && type != kDirLoginReply && type != kRegisterCompanyReply;
    // Recording comes before the encryption below, which overwrites the body.
    if (recorder_) {
        RecordEntry e;
        e.kind = RecordEntry::kOut;
        e.conn = c.conn;
        e.user_id = c.session.user_id;
        e.type = type;
        e.flags = flagged ? kLinkFlagEncrypted : 0;
        e.length = body.size();
        e.body.assign(body.begin(), body.begin() + std::min(body.size(), kRecordBodyCap));
        BlankSecrets(type, e.body);
        recorder_->Record(e);
    }
    // If the cipher fails the reply is dropped, so it does not go out in the clear under an
    // encrypted flag. An empty body has nothing to encrypt but keeps the flag.
    if (flagged && !body.empty() &&
        aes_cfb128(body.data(), uint32_t(body.size()), kCipherEncrypt, c.session.key.data(),
                   body.data()) != 1) {
        Note(c.conn, c.session.user_id, "reply " + std::to_string(type) + " not encrypted, dropped");
        return;
    }
    c.out.push_back({c.conn, LinkFrame(type, flagged ? kLinkFlagEncrypted : 0, body.data(),
                                       body.size())});
}

template <class R>
void DirServer::Reply(Ctx& c, uint16_t type, const R& record) {
    ReplyBytes(c, type, ToBytes(record));
}

// Decodes the body into the request record. On failure it notes the actual and the expected size,
// and the handlers then return without replying, so a malformed request is met with silence.
template <class R>
bool DirServer::Take(Ctx& c, std::span<const uint8_t> body, R& out) {
    if (Decode(body, out)) return true;
    Note(c.conn, c.session.user_id,
         "dropped " + std::to_string(R::kType) + ": body of " + std::to_string(body.size()) +
             " bytes, not " + std::to_string(R::kSize));
    return false;
}

// Looks at the role the session took over at login and notes a refusal itself, so callers only
// choose what to reply.
bool DirServer::IsAdmin(Ctx& c, uint16_t type) {
    if (c.session.role == kDirRoleAdministrator) return true;
    Note(c.conn, c.session.user_id, "refused " + std::to_string(type) + ": not an administrator");
    return false;
}

// Login and company registration come first because they are the two requests a connection may
// make before it is logged in. Everything below the check can rely on the session's user, company,
// role and key being set.
void DirServer::Dispatch(Ctx& c, uint16_t type, std::span<const uint8_t> body) {
    if (type == kDirLoginRequest) return Login(c, body);
    if (type == kRegisterCompanyRequest) return RegisterCompany(c, body);
    if (!c.session.logged_in) {
        Note(c.conn, 0, "dropped " + std::to_string(type) + ": not logged in");
        return;
    }
    switch (type) {
        case kChangePasswordRequest: return ChangePassword(c, body);
        case kQueryUsersRequest: return QueryUsers(c, body);
        case kQueryDepartsRequest: return QueryDeparts(c, body);
        case kQueryMeetingsRequest: return QueryMeetings(c, body);
        case kAddUserRequest: return AddUser(c, body);
        case kModifyUserRequest: return ModifyUser(c, body);
        case kDeleteUserRequest: return DeleteUser(c, body);
        case kAddDepartRequest: return AddDepart(c, body);
        case kModifyDepartRequest: return ModifyDepart(c, body);
        case kDeleteDepartRequest: return DeleteDepart(c, body);
        case kAddMeetingRequest: return AddMeeting(c, body);
        case kModifyMeetingRequest: return ModifyMeeting(c, body);
        case kDeleteMeetingRequest: return DeleteMeeting(c, body);
        case kAddMeetingUserRequest: return AddMeetingUser(c, body);
        case kQueryMeetingUsersRequest: return QueryMeetingUsers(c, body);
        case kClearMeetingUsersRequest: return ClearMeetingUsers(c, body);
        default:
            Note(c.conn, c.session.user_id, "ignored " + std::to_string(type) + ": unknown");
    }
}

// ---- Login, registration, password --------------------------------------------------------

void DirServer::Login(Ctx& c, std::span<const uint8_t> body) {
    // The first failing check decides the result: unknown name, wrong password, nonzero state,
    // missing company, then a login on another connection. A refused attempt leaves the session as
    // it was, so one already logged in stays so.
    DirLoginRequest r;
    if (!Take(c, body, r)) return;
    std::string name = FromWire(r.user_name);
    DirLoginReply reply;
    std::optional<UserRow> user = store_.UserByName(name);
    std::optional<CompanyRow> company = user ? store_.Company(user->company) : std::nullopt;
    bool elsewhere = false;
    // The own connection is left out, so logging in again on it is not taken for a second login.
    if (user)
        for (const auto& [conn, s] : sessions_)
            elsewhere = elsewhere || (conn != c.conn && s.logged_in && s.user_id == user->id);
    if (!user)
        reply.result = kDirLoginNoUser;
    else if (!DigestEqual(user->password_md5.data(), r.digest.data()))
        reply.result = kDirLoginBadPassword;
    else if (user->state != 0)
        reply.result = kDirLoginDenied;
    else if (!company)
        reply.result = kDirLoginTryLater;
    else if (elsewhere)
        reply.result = kDirLoginAlreadyIn;
    Note(c.conn, c.session.user_id,
         "login '" + name + "' flags=" + std::to_string(r.flags) + " result=" +
             std::to_string(reply.result));
    if (reply.result != kDirLoginOk) {
        ReplyBytes(c, kDirLoginReply, ToBytes(Refusal(reply.result)));
        return;
    }
    reply.address = c.session.address;
    reply.user_id = user->id;
    reply.company_id = user->company;
    // An administrator's console asks for the whole department list.
    reply.depart_id = user->role == kDirRoleAdministrator ? 0 : user->depart;
    reply.role = user->role;
    // Without fresh random bytes there is no session: the client is told to try later, and the
    // session fields are still untouched.
    if (RAND_bytes(reply.key_material.data(), int(reply.key_material.size())) != 1) {
        Note(c.conn, c.session.user_id, "login refused: no random key material");
        ReplyBytes(c, kDirLoginReply, ToBytes(Refusal(kDirLoginTryLater)));
        return;
    }
    reply.display_name = ToWire(user->display);
    // A repeated login on one connection starts over: its reply still goes in the clear.
    c.session.logged_in = false;
    // The login reply must be queued before the new key is set, since it carries the key material
    // and the address that the key is made from. Only then does the session count as logged in,
    // and later replies use the key.
    Reply(c, kDirLoginReply, reply);
    c.session.logged_in = true;
    c.session.user_id = user->id;
    c.session.company_id = user->company;
    c.session.role = user->role;
    c.session.key = MakeSessionKey(reply.key_material, reply.address);
    // Goes out flagged as encrypted, since the session is now logged in, although it has no body.
    ReplyBytes(c, kDirLoginDone, {});
}

// Works without a login and does not log the connection in; the new administrator still has to
// send a login request. User names are looked up without a company, so the administrator's name
// must be new among all of them.
void DirServer::RegisterCompany(Ctx& c, std::span<const uint8_t> body) {
    RegisterCompanyRequest r;
    if (!Take(c, body, r)) return;
    std::string company_name = FromWire(r.company_name);
    std::string admin_name = FromWire(r.admin_name);
    uint32_t result = 0;
    // Only 1 and 2 mean a refusal to the client: an empty name is refused as one that exists.
    if (company_name.empty() || store_.CompanyByName(company_name))
        result = kRegisterCompanyNameExists;
    else if (admin_name.empty() || r.admin_password.empty() || store_.UserByName(admin_name))
        result = kRegisterAdminNameExists;
    if (result == 0) {
        // The company is stored first because the administrator's row needs its id. Both belong in
        // one transaction so that a company without an administrator is not left behind; returning
        // false reports the failure.
        bool ok = store_.Transaction([&] {
            CompanyRow company;
            company.name = company_name;
            company.address = FromWire(r.address);
            company.contact = FromWire(r.contact);
            company.phone = FromWire(r.phone);
            company.email = FromWire(r.email);
            company.max_users = options_.registered_max_users;
            company.id = store_.AddCompany(company);
            if (!company.id) return false;
            UserRow admin;
            admin.company = company.id;
            admin.name = admin_name;
            admin.role = kDirRoleAdministrator;
            // Without a contact name the administrator is shown under the login name.
            admin.display = company.contact.empty() ? admin_name : company.contact;
            admin.phone = company.phone;
            admin.email = company.email;
            Md5Digest(r.admin_password.data(), r.admin_password.size(), admin.password_md5.data());
            admin.password_length = uint32_t(r.admin_password.size());
            return store_.AddUser(admin) != 0;
        });
        if (!ok) result = kRegisterCompanyNameExists;
    }
    Note(c.conn, c.session.user_id,
         "register '" + company_name + "' admin '" + admin_name + "' result=" +
             std::to_string(result));
    Reply(c, kRegisterCompanyReply, RegisterCompanyReply{result});
}

// Here 0 means failure, unlike in the other change replies. It stays 0 for another user's id, a
// missing user, a wrong old password, an empty new one or a failed store; only a completed update
// gives kChangePasswordDone. The reply is sent in each of these cases.
void DirServer::ChangePassword(Ctx& c, std::span<const uint8_t> body) {
    ChangePasswordRequest r;
    if (!Take(c, body, r)) return;
    uint32_t result = 0;
    std::optional<UserRow> user = store_.User(r.user_id);
    DirDigest old_digest;
    Md5Digest(r.old_password.data(), r.old_password.size(), old_digest.data());
    if (r.user_id != c.session.user_id) {
        Note(c.conn, c.session.user_id, "refused 3023: another user's password");
    } else if (user && DigestEqual(user->password_md5.data(), old_digest.data()) &&
               !r.new_password.empty()) {
        Md5Digest(r.new_password.data(), r.new_password.size(), user->password_md5.data());
        user->password_length = uint32_t(r.new_password.size());
        if (store_.UpdateUser(*user)) result = kChangePasswordDone;
    }
    Reply(c, kChangePasswordReply, ChangePasswordReply{result, r.user_id});
}

// ---- Lists --------------------------------------------------------------------------------

DirUserRecord DirServer::UserRecord(const UserRow& u) const {
    // Turns a stored row into its wire record. The list flags are left to the caller, and of the
    // password only the length is given.
    DirUserRecord w;
    w.user_id = u.id;
    w.sex = u.sex;
    w.state = u.state;
    w.role = u.role;
    w.level = u.level;
    w.depart_id = u.depart;
    w.company_id = u.company;
    w.user_name = ToWire(u.name);
    w.password_length = u.password_length;
    w.display_name = ToWire(u.display);
    w.phone = ToWire(u.phone);
    w.email = ToWire(u.email);
    w.description = ToWire(u.description);
    return w;
}

DirDepartRecord DirServer::DepartRecord(const DepartRow& d) const {
    DirDepartRecord w;
    w.company_id = d.company;
    w.depart_id = d.id;
    w.creator_id = d.creator;
    w.parent_id = d.parent;
    w.name = ToWire(d.name);
    w.description = ToWire(d.description);
    return w;
}

DirMeetingRecord DirServer::MeetingRecord(const MeetingRow& m) const {
    DirMeetingRecord w;
    w.meeting_id = m.id;
    w.company_id = m.company;
    w.creator_id = m.creator;
    w.host_id = m.host;
    w.max_persons = m.max_persons;
    w.state = m.state;
    w.second = m.second;
    w.name = ToWire(m.name);
    w.password = ToWire(m.password);
    w.start = ToWire(m.start);
    w.end = ToWire(m.end);
    w.description = ToWire(m.description);
    // Kept apart from the record's flags field, which SendList uses for the place in the list.
    w.meeting_flags = m.flags;
    return w;
}

// The body is two 32-bit words, the error mark and then a word that the caller picks, usually the
// id that was asked for.
void DirServer::SendListError(Ctx& c, uint16_t type, uint32_t word) {
    std::vector<uint8_t> body(8);
    ByteWriter w(body.data(), body.size());
    w.U32(kDirListError);
    w.U32(word);
    ReplyBytes(c, type, std::move(body));
}

// Sends one reply for each record and marks the ends of the list. Three records get Fresh, 0 and
// Last; a single one gets Fresh and Last together. An empty list has no record to carry the marks,
// so it is answered with the error body instead.
template <class W>
void DirServer::SendList(Ctx& c, uint16_t type, std::vector<W> records, uint32_t error_word) {
    if (records.empty()) return SendListError(c, type, error_word);
    for (size_t i = 0; i < records.size(); ++i) {
        uint32_t flags = 0;
        if (i == 0) flags |= kDirListFresh;
        if (i + 1 == records.size()) flags |= kDirListLast;
        records[i].flags = flags;
        Reply(c, type, records[i]);
    }
}

// User id 0 asks for the whole company, another id for one user. A foreign company gets the list
// error, while an unknown user, or one of another company, is only noted and gets no reply.
void DirServer::QueryUsers(Ctx& c, std::span<const uint8_t> body) {
    QueryUsersRequest r;
    if (!Take(c, body, r)) return;
    if (r.company_id != c.session.company_id) {
        Note(c.conn, c.session.user_id, "refused 3004: another organisation");
        return SendListError(c, kUserRecordReply, r.user_id);
    }
    if (r.user_id == 0) {
        std::vector<DirUserRecord> list;
        for (const UserRow& u : store_.Users(r.company_id)) list.push_back(UserRecord(u));
        return SendList(c, kUserRecordReply, std::move(list), 0);
    }
    UserRow u;
    if (!OwnUser(c, r.user_id, &u)) {
        Note(c.conn, c.session.user_id, "no user " + std::to_string(r.user_id) + ": no reply");
        return;
    }
    DirUserRecord w = UserRecord(u);
    // A single record is marked Keep, where a whole list starts with Fresh.
    w.flags = kDirListKeep | kDirListLast;
    Reply(c, kUserRecordReply, w);
}

// Follows the same pattern as QueryUsers, but the error word is the company id, both for a foreign
// company and for an empty list.
void DirServer::QueryDeparts(Ctx& c, std::span<const uint8_t> body) {
    QueryDepartsRequest r;
    if (!Take(c, body, r)) return;
    if (r.company_id != c.session.company_id) {
        Note(c.conn, c.session.user_id, "refused 3012: another organisation");
        return SendListError(c, kDepartRecordReply, r.company_id);
    }
    if (r.depart_id == 0) {
        std::vector<DirDepartRecord> list;
        for (const DepartRow& d : store_.Departs(r.company_id)) list.push_back(DepartRecord(d));
        return SendList(c, kDepartRecordReply, std::move(list), r.company_id);
    }
    std::optional<DepartRow> d = store_.Depart(r.depart_id);
    // The request's company was checked above, but the department id could still belong to another
    // one.
    if (!d || d->company != c.session.company_id) {
        Note(c.conn, c.session.user_id, "no department " + std::to_string(r.depart_id) + ": no reply");
        return;
    }
    DirDepartRecord w = DepartRecord(*d);
    w.flags = kDirListKeep | kDirListLast;
    Reply(c, kDepartRecordReply, w);
}

// Works like QueryUsers: meeting id 0 lists the company's meetings, and an empty list is answered
// with the error word 0.
void DirServer::QueryMeetings(Ctx& c, std::span<const uint8_t> body) {
    QueryMeetingsRequest r;
    if (!Take(c, body, r)) return;
    if (r.company_id != c.session.company_id) {
        Note(c.conn, c.session.user_id, "refused 3016: another organisation");
        return SendListError(c, kMeetingRecordReply, r.meeting_id);
    }
    if (r.meeting_id == 0) {
        std::vector<DirMeetingRecord> list;
        for (const MeetingRow& m : store_.Meetings(r.company_id)) list.push_back(MeetingRecord(m));
        return SendList(c, kMeetingRecordReply, std::move(list), 0);
    }
    std::optional<MeetingRow> m = store_.Meeting(r.meeting_id);
    if (!m || m->company != c.session.company_id) {
        Note(c.conn, c.session.user_id, "no meeting " + std::to_string(r.meeting_id) + ": no reply");
        return;
    }
    DirMeetingRecord w = MeetingRecord(*m);
    w.flags = kDirListKeep | kDirListLast;
    Reply(c, kMeetingRecordReply, w);
}

// ---- Administration -----------------------------------------------------------------------

void DirServer::ChangeResult(Ctx& c, uint16_t type, bool ok, uint32_t id) {
    // The first word is 0 for success or the list error mark; the second is the id concerned.
    Reply(c, type, DirChangeReply{ok ? 0u : uint32_t(kDirListError), id});
}

// Tells whether the id is a department of the session's company. Id 0 stands for no department, so
// the caller decides: it is fine as a parent or a user's place, but not as something to delete.
bool DirServer::OwnDepart(Ctx& c, uint32_t id, bool zero_ok) {
    if (id == 0) return zero_ok;
    std::optional<DepartRow> d = store_.Depart(id);
    return d && d->company == c.session.company_id;
}

// Fills out only on success and accepts null when just the check is wanted. A user of another
// company looks the same as a missing one.
bool DirServer::OwnUser(Ctx& c, uint32_t id, UserRow* out) {
    std::optional<UserRow> u = store_.User(id);
    if (!u || u->company != c.session.company_id) return false;
    if (out) *out = *u;
    return true;
}

// The row takes its company from the session, and a request naming a different company is refused.
// The row is filled before the checks, but nothing is stored until all of them pass.
void DirServer::AddUser(Ctx& c, std::span<const uint8_t> body) {
    AddUserRequest r;
    if (!Take(c, body, r)) return;
    if (!IsAdmin(c, r.kType)) return ChangeResult(c, kAddUserReply, false, 0);
    UserRow u;
    u.company = c.session.company_id;
    u.depart = r.depart_id;
    u.name = FromWire(r.user_name);
    u.display = FromWire(r.display_name);
    u.phone = FromWire(r.phone);
    u.email = FromWire(r.email);
    u.sex = r.sex;
    u.role = r.role;
    Md5Digest(r.password.data(), r.password.size(), u.password_md5.data());
    u.password_length = uint32_t(r.password.size());
    std::optional<CompanyRow> company = store_.Company(u.company);
    if (r.company_id != c.session.company_id || u.name.empty() || r.password.empty() ||
        r.role > kDirRoleDepartManager || r.sex > 1 || !OwnDepart(c, r.depart_id, true) ||
        !company)
        return ChangeResult(c, kAddUserReply, false, 0);
    // A taken name and a full company are reported with the success word, so the second word has
    // to tell: 0 for the name, kAddUserLimitReached for the limit.
    if (store_.UserByName(u.name)) return ChangeResult(c, kAddUserReply, true, 0);  // name exists
    // A limit of 0 means no limit. With a limit of 5, the fifth user is still added at a count of
    // 4, and the next is refused at 5.
    if (company->max_users && store_.UserCount(u.company) >= company->max_users)
        return ChangeResult(c, kAddUserReply, true, kAddUserLimitReached);
    uint32_t id = store_.AddUser(u);
    ChangeResult(c, kAddUserReply, id != 0, id);
}

// OwnUser loads the stored row into u, and only the fields of the request are then overwritten, so
// state, level and description survive. The name may stay as it is: a match counts as taken only
// when it belongs to another id.
void DirServer::ModifyUser(Ctx& c, std::span<const uint8_t> body) {
    ModifyUserRequest r;
    if (!Take(c, body, r)) return;
    if (!IsAdmin(c, r.kType)) return ChangeResult(c, kModifyUserReply, false, r.user_id);
    UserRow u;
    std::string name = FromWire(r.user_name);
    std::optional<UserRow> same_name = store_.UserByName(name);
    if (!OwnUser(c, r.user_id, &u) || r.company_id != c.session.company_id || name.empty() ||
        (same_name && same_name->id != r.user_id) || r.role > kDirRoleDepartManager ||
        r.sex > 1 || !OwnDepart(c, r.depart_id, true))
        return ChangeResult(c, kModifyUserReply, false, r.user_id);
    u.name = name;
    u.depart = r.depart_id;
    u.display = FromWire(r.display_name);
    u.phone = FromWire(r.phone);
    u.email = FromWire(r.email);
    u.sex = r.sex;
    u.role = r.role;
    // A new password when the word says so, or when the text is not the asterisk placeholder
    // (the administrator tab sends a typed password with the word 0).
    bool new_password = r.password_changed == 1 || (!r.password.empty() && !IsPlaceholder(r.password));
    // With the word 0, "***" or an empty text keeps the old password and "abc" replaces it. With
    // the word 1 an empty text is an error, and the whole change is refused.
    if (new_password) {
        if (r.password.empty()) return ChangeResult(c, kModifyUserReply, false, r.user_id);
        Md5Digest(r.password.data(), r.password.size(), u.password_md5.data());
        u.password_length = uint32_t(r.password.size());
    }
    ChangeResult(c, kModifyUserReply, store_.UpdateUser(u), r.user_id);
}

void DirServer::DeleteUser(Ctx& c, std::span<const uint8_t> body) {
    DeleteUserRequest r;
    if (!Take(c, body, r)) return;
    if (!IsAdmin(c, r.kType)) return ChangeResult(c, kDeleteUserReply, false, r.user_id);
    // An administrator does not delete the account the session runs under.
    bool ok = r.user_id != c.session.user_id && OwnUser(c, r.user_id) &&
              store_.DeleteUser(r.user_id);
    ChangeResult(c, kDeleteUserReply, ok, r.user_id);
}

void DirServer::AddDepart(Ctx& c, std::span<const uint8_t> body) {
    AddDepartRequest r;
    if (!Take(c, body, r)) return;
    if (!IsAdmin(c, r.kType)) return ChangeResult(c, kAddDepartReply, false, 0);
    DepartRow d;
    d.company = c.session.company_id;
    d.creator = c.session.user_id;  // the session's user, whatever the request says
    d.parent = r.parent_id;
    d.name = FromWire(r.name);
    d.description = FromWire(r.description);
    // Parent 0 is allowed and puts the department at the top level.
    if (r.company_id != c.session.company_id || d.name.empty() || !OwnDepart(c, r.parent_id, true))
        return ChangeResult(c, kAddDepartReply, false, 0);
    uint32_t id = store_.AddDepart(d);
    ChangeResult(c, kAddDepartReply, id != 0, id);
}

void DirServer::ModifyDepart(Ctx& c, std::span<const uint8_t> body) {
    ModifyDepartRequest r;
    if (!Take(c, body, r)) return;
    if (!IsAdmin(c, r.kType)) return ChangeResult(c, kModifyDepartReply, false, r.depart_id);
    std::optional<DepartRow> d = store_.Depart(r.depart_id);
    bool ok = d && d->company == c.session.company_id && !r.name.empty() &&
              OwnDepart(c, r.parent_id, true);
    // The new parent must not lie below the department itself.
    for (uint32_t at = r.parent_id, steps = 0; ok && at; ++steps) {
        std::optional<DepartRow> p = store_.Depart(at);
        // Walks from the new parent up to the top, where the parent is 0. If 3 lies below 2 and 2
        // below 1, moving 1 under 3 visits 3, 2 and then 1 itself, and is refused. A missing
        // department also refuses the move, and the step limit ends the walk should the stored
        // parents form a loop.
        if (at == r.depart_id || !p || steps > 100000) ok = false;
        at = p ? p->parent : 0;
    }
    if (!ok) return ChangeResult(c, kModifyDepartReply, false, r.depart_id);
    d->parent = r.parent_id;
    d->name = FromWire(r.name);
    d->description = FromWire(r.description);
    ChangeResult(c, kModifyDepartReply, store_.UpdateDepart(*d), r.depart_id);
}

void DirServer::DeleteDepart(Ctx& c, std::span<const uint8_t> body) {
    DeleteDepartRequest r;
    if (!Take(c, body, r)) return;
    // IsAdmin comes first so that it notes the refusal. Id 0 is not accepted here, and every
    // failure ends in the same error reply below.
    bool ok = IsAdmin(c, r.kType) && OwnDepart(c, r.depart_id, false);
    // A department that still holds departments or users stays: nothing is orphaned.
    if (ok && store_.DepartInUse(r.depart_id)) {
        Note(c.conn, c.session.user_id, "refused 3013: department " + std::to_string(r.depart_id) + " in use");
        ok = false;
    }
    ok = ok && store_.DeleteDepart(r.depart_id);
    Reply(c, kDeleteDepartReply,
          DeleteDepartReply{ok ? 0u : uint32_t(kDirListError), 0, r.depart_id});
}

void DirServer::AddMeeting(Ctx& c, std::span<const uint8_t> body) {
    AddMeetingRequest r;
    if (!Take(c, body, r)) return;
    if (!IsAdmin(c, r.kType)) return ChangeResult(c, kAddMeetingReply, false, 0);
    MeetingRow m;
    m.company = c.session.company_id;
    m.creator = c.session.user_id;
    m.host = r.host_id;
    m.max_persons = r.max_persons;
    m.state = r.state;
    m.name = FromWire(r.name);
    m.password = FromWire(r.password);
    m.start = FromWire(r.start);
    m.end = FromWire(r.end);
    m.description = FromWire(r.description);
    // Only these two bits are stored; anything else in the request's flags is dropped.
    m.flags = r.flags & (kMeetingMicOpen | kMeetingVideoViaServer);
    if (r.company_id != c.session.company_id || m.name.empty() || r.state > 1 ||
        !OwnUser(c, r.host_id))
        return ChangeResult(c, kAddMeetingReply, false, 0);
    uint32_t id = store_.AddMeeting(m);
    ChangeResult(c, kAddMeetingReply, id != 0, id);
}

void DirServer::ModifyMeeting(Ctx& c, std::span<const uint8_t> body) {
    ModifyMeetingRequest r;
    if (!Take(c, body, r)) return;
    if (!IsAdmin(c, r.kType)) return ChangeResult(c, kModifyMeetingReply, false, r.meeting_id);
    // The stored row is loaded and changed, so fields not set below, such as second, keep their
    // values.
    std::optional<MeetingRow> m = store_.Meeting(r.meeting_id);
    if (!m || m->company != c.session.company_id || r.company_id != c.session.company_id ||
        r.name.empty() || r.state > 1 || !OwnUser(c, r.host_id))
        return ChangeResult(c, kModifyMeetingReply, false, r.meeting_id);
    m->creator = c.session.user_id;
    m->host = r.host_id;
    m->max_persons = r.max_persons;
    m->state = r.state;
    m->name = FromWire(r.name);
    // An unchanged password comes as asterisks: kept unless the request marks a change.
    if (r.flags & kMeetingPasswordChanged) m->password = FromWire(r.password);
    m->start = FromWire(r.start);
    m->end = FromWire(r.end);
    m->description = FromWire(r.description);
    m->flags = r.flags & (kMeetingMicOpen | kMeetingVideoViaServer);
    ChangeResult(c, kModifyMeetingReply, store_.UpdateMeeting(*m), r.meeting_id);
}

void DirServer::DeleteMeeting(Ctx& c, std::span<const uint8_t> body) {
    DeleteMeetingRequest r;
    if (!Take(c, body, r)) return;
    if (!IsAdmin(c, r.kType)) return ChangeResult(c, kDeleteMeetingReply, false, r.meeting_id);
    std::optional<MeetingRow> m = store_.Meeting(r.meeting_id);
    // Ownership is tested before the delete, so a meeting of another company is not removed.
    bool ok = m && m->company == c.session.company_id && store_.DeleteMeeting(r.meeting_id);
    ChangeResult(c, kDeleteMeetingReply, ok, r.meeting_id);
}

void DirServer::AddMeetingUser(Ctx& c, std::span<const uint8_t> body) {
    AddMeetingUserRequest r;
    // A malformed request or a user who is no administrator gets no reply at all, unlike the
    // refusal below, which is answered like a success.
    if (!Take(c, body, r) || !IsAdmin(c, r.kType)) return;
    std::optional<MeetingRow> m = store_.Meeting(r.meeting_id);
    if (!m || m->company != c.session.company_id || !OwnUser(c, r.user_id)) {
        // The reply has no body to carry a failure in: the refusal is only recorded.
        Note(c.conn, c.session.user_id,
             "refused 3018: meeting " + std::to_string(r.meeting_id) + " user " +
                 std::to_string(r.user_id));
    } else {
        store_.AddMember(r.meeting_id, r.user_id);
    }
    ReplyBytes(c, kAddMeetingUserReply, {});
}

// Missing rights, an unknown meeting and one of another company all give the same list error with
// the meeting id. A meeting without members gives it too, through SendList.
void DirServer::QueryMeetingUsers(Ctx& c, std::span<const uint8_t> body) {
    QueryMeetingUsersRequest r;
    if (!Take(c, body, r)) return;
    std::optional<MeetingRow> m = store_.Meeting(r.meeting_id);
    if (!IsAdmin(c, r.kType) || !m || m->company != c.session.company_id)
        return SendListError(c, kMeetingUserRecordReply, r.meeting_id);
    std::vector<MeetingUserRecordReply> list;
    // The leading 0 is the flags word, which SendList fills in.
    for (uint32_t user : store_.Members(r.meeting_id))
        list.push_back(MeetingUserRecordReply{0, r.meeting_id, user});
    SendList(c, kMeetingUserRecordReply, std::move(list), r.meeting_id);
}

// Removes the members but keeps the meeting. As in AddMeetingUser, the empty reply does not tell
// whether anything was done; a refusal shows only in the record.
void DirServer::ClearMeetingUsers(Ctx& c, std::span<const uint8_t> body) {
    ClearMeetingUsersRequest r;
    if (!Take(c, body, r) || !IsAdmin(c, r.kType)) return;
    std::optional<MeetingRow> m = store_.Meeting(r.meeting_id);
    if (!m || m->company != c.session.company_id) {
        Note(c.conn, c.session.user_id, "refused 3021: meeting " + std::to_string(r.meeting_id));
    } else {
        store_.ClearMembers(r.meeting_id);
    }
    ReplyBytes(c, kClearMeetingUsersReply, {});
}

}  // namespace dirserver
