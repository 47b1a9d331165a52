// The directory protocol: requests 3000 to 3023 from the directory client, replies 4000 to 4023
// from the directory server (a reply is its request's number plus 1000), their bodies field by
// field, and the body key both ends derive from the login reply.
//
// Bodies are little-endian; an IPv4 address is 32-bit in network byte order (kept here as its
// bytes stand); texts are fixed character arrays in the wire code page, NUL-terminated and
// zero-filled, read only up to their field. Each record has kSize, its message number kType
// and kEncrypted (whether the client sends it under the body key), and the codec of
// proto/codec.h. Fixed-size records refuse a body of any other size, except the list and login
// replies' short forms (see each).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "proto/bytes.h"

namespace proto {

enum DirMessage : uint16_t {
    kDirLoginRequest = 3000,
    kAddUserRequest = 3002,
    kModifyUserRequest = 3003,
    kQueryUsersRequest = 3004,
    kDeleteUserRequest = 3005,
    kAddDepartRequest = 3010,
    kModifyDepartRequest = 3011,
    kQueryDepartsRequest = 3012,
    kDeleteDepartRequest = 3013,
    kAddMeetingRequest = 3014,
    kModifyMeetingRequest = 3015,
    kQueryMeetingsRequest = 3016,
    kDeleteMeetingRequest = 3017,
    kAddMeetingUserRequest = 3018,
    kQueryMeetingUsersRequest = 3020,
    kClearMeetingUsersRequest = 3021,
    kRegisterCompanyRequest = 3022,
    kChangePasswordRequest = 3023,

    kDirLoginReply = 4000,
    kDirLoginDone = 4001,
    kAddUserReply = 4002,
    kModifyUserReply = 4003,
    kUserRecordReply = 4004,
    kDeleteUserReply = 4005,
    kAddDepartReply = 4010,
    kModifyDepartReply = 4011,
    kDepartRecordReply = 4012,
    kDeleteDepartReply = 4013,
    kAddMeetingReply = 4014,
    kModifyMeetingReply = 4015,
    kMeetingRecordReply = 4016,
    kDeleteMeetingReply = 4017,
    kAddMeetingUserReply = 4018,
    // No request is numbered 3019: a reply of this number is accepted, handed to the console
    // and ignored there.
    kUnpairedMeetingReply = 4019,
    kMeetingUserRecordReply = 4020,
    kClearMeetingUsersReply = 4021,
    kRegisterCompanyReply = 4022,
    kChangePasswordReply = 4023,
};

constexpr uint16_t kDirFirstRequest = 3000;
constexpr uint16_t kDirLastRequest = 3023;
constexpr uint16_t kDirFirstReply = 4000;
constexpr uint16_t kDirLastReply = 4023;
constexpr uint16_t kDirReplyOffset = 1000;

// DirListFlags, the first word of every list reply; also the change replies' flags (0x10 only).
enum DirListFlags : uint32_t {
    kDirListFresh = 0x01,      // first record of a fresh list
    kDirListFreshAlt = 0x02,   // the same
    kDirListLast = 0x04,       // last record of the list
    kDirListKeep = 0x08,       // keep the current list (single-record updates)
    kDirListError = 0x10,      // error or empty list; only the first two words count
};

// DirLoginFlags of the login request.
enum DirLoginFlags : uint32_t {
    kDirLoginSavedDigest = 0x01,  // the digest is a saved one: an automatic login
    kDirLoginWindow = 0x04,       // always set by the login window
    kDirLoginDialUp = 0x20,       // the local connection is a dial-up one
    kDirLoginAlways = 0x40,
};

// DirLoginReply results.
enum DirLoginResult : uint32_t {
    kDirLoginOk = 0,
    kDirLoginNoUser = 1,
    kDirLoginBadPassword = 2,
    kDirLoginDenied = 3,
    kDirLoginTryLater = 4,
    kDirLoginAlreadyIn = 5,
};

// Roles of a user.
enum DirRole : uint8_t {
    kDirRoleUser = 0,
    kDirRoleAdministrator = 1,
    kDirRoleDepartManager = 2,
};

// MeetingFlags.
enum DirMeetingFlags : uint32_t {
    kMeetingMicOpen = 0x01,
    kMeetingVideoViaServer = 0x02,
    kMeetingHasPassword = 0x04,      // the client's own mark on the records it keeps
    kMeetingPasswordChanged = 0x08,  // only in ModifyMeetingRequest
};

constexpr uint32_t kRegisterCompanyNameExists = 1;
constexpr uint32_t kRegisterAdminNameExists = 2;
constexpr uint32_t kChangePasswordDone = 4;
// AddUserReply's id for "the organisation reached its user limit"; an id of 0 means the name
// exists.
constexpr uint32_t kAddUserLimitReached = 0xFFFFFFFFu;

using DirDigest = std::array<uint8_t, 16>;

// Field widths of the texts, NUL included.
constexpr size_t kDirUserNameField = 34;
constexpr size_t kDirLoginNameChars = 31;  // the login request writes at most this many
constexpr size_t kDirPasswordField = 22;
constexpr size_t kDirDisplayNameField = 28;
constexpr size_t kDirPhoneField = 20;
constexpr size_t kDirEmailField = 66;
constexpr size_t kDirLongTextField = 66;  // department and meeting names, descriptions
constexpr size_t kDirTimeField = 20;
constexpr size_t kDirCompanyNameField = 130;
constexpr size_t kDirAddressField = 130;

// ---- Login -------------------------------------------------------------------------------

struct DirLoginRequest {
    static constexpr size_t kSize = 72;
    static constexpr uint16_t kType = kDirLoginRequest;
    static constexpr bool kEncrypted = false;
    uint32_t flags = 0;    // DirLoginFlags
    uint32_t mask = 0;     // network order
    uint32_t address = 0;  // network order
    uint16_t port = 0;
    uint32_t zero = 0;
    std::string user_name;  // at most kDirLoginNameChars bytes are written
    DirDigest digest{};
    uint32_t last_word = 0;
};

// 82 bytes; with a result other than 0 only the result word is read and 4 bytes suffice.
struct DirLoginReply {
    static constexpr size_t kSize = 82;
    static constexpr size_t kRefusalSize = 4;
    static constexpr uint16_t kType = kDirLoginReply;
    uint32_t result = 0;   // DirLoginResult
    uint32_t address = 0;  // network order; its dotted text enters the body key
    uint16_t unused8 = 0;
    uint32_t unused10 = 0;
    uint32_t unused14 = 0;
    uint32_t user_id = 0;
    uint32_t company_id = 0;
    uint32_t depart_id = 0;
    uint32_t role = 0;
    uint32_t unused34 = 0;
    DirDigest key_material{};
    std::string display_name;
};

// ---- Users -------------------------------------------------------------------------------

struct AddUserRequest {
    static constexpr size_t kSize = 380;
    static constexpr uint16_t kType = kAddUserRequest;
    static constexpr bool kEncrypted = true;
    uint8_t sex = 0;  // 0 male, 1 female
    uint8_t role = 0;
    uint32_t depart_id = 0;
    uint32_t company_id = 0;
    std::string user_name;
    std::string password;
    std::string display_name;
    std::string phone;
    std::string email;
};

struct ModifyUserRequest {
    static constexpr size_t kSize = 388;
    static constexpr uint16_t kType = kModifyUserRequest;
    static constexpr bool kEncrypted = true;
    uint32_t user_id = 0;
    uint8_t sex = 0;
    uint8_t role = 0;
    uint32_t depart_id = 0;
    uint32_t company_id = 0;
    uint32_t password_changed = 0;  // 1 when the password text is new
    std::string user_name;
    std::string password;
    std::string display_name;
    std::string phone;
    std::string email;
};

struct QueryUsersRequest {
    static constexpr size_t kSize = 12;
    static constexpr uint16_t kType = kQueryUsersRequest;
    static constexpr bool kEncrypted = true;
    uint32_t user_id = 0;  // 0: every user of the company
    uint32_t company_id = 0;
    uint32_t zero = 0;
};

struct DeleteUserRequest {
    static constexpr size_t kSize = 12;
    static constexpr uint16_t kType = kDeleteUserRequest;
    static constexpr bool kEncrypted = true;
    uint32_t user_id = 0;
    uint32_t zero1 = 0;
    uint32_t zero2 = 0;
};

// Body of UserRecordReply: 370 bytes, or 8 and more with kDirListError (flags and user id only).
struct DirUserRecord {
    static constexpr size_t kSize = 370;
    static constexpr uint16_t kType = kUserRecordReply;
    uint32_t flags = 0;  // DirListFlags
    uint32_t user_id = 0;
    uint8_t sex = 0;
    uint8_t state = 0;  // 0 normal, 1 locked
    uint8_t role = 0;
    uint8_t level = 0;
    uint32_t depart_id = 0;
    uint32_t company_id = 0;
    std::string user_name;
    uint32_t password_length = 0;
    std::string display_name;
    std::string phone;
    std::string email;
    std::string text172;
    std::string text238;
    std::string description;
};

// ---- Departments -------------------------------------------------------------------------

struct AddDepartRequest {
    static constexpr size_t kSize = 144;
    static constexpr uint16_t kType = kAddDepartRequest;
    static constexpr bool kEncrypted = true;
    uint32_t company_id = 0;
    uint32_t creator_id = 0;
    uint32_t parent_id = 0;  // 0: top level
    std::string name;
    std::string description;
};

struct ModifyDepartRequest {
    static constexpr size_t kSize = 140;
    static constexpr uint16_t kType = kModifyDepartRequest;
    static constexpr bool kEncrypted = true;
    uint32_t depart_id = 0;
    uint32_t parent_id = 0;
    std::string name;
    std::string description;
};

struct QueryDepartsRequest {
    static constexpr size_t kSize = 8;
    static constexpr uint16_t kType = kQueryDepartsRequest;
    static constexpr bool kEncrypted = true;
    uint32_t company_id = 0;
    uint32_t depart_id = 0;  // 0: the whole list
};

struct DeleteDepartRequest {
    static constexpr size_t kSize = 8;
    static constexpr uint16_t kType = kDeleteDepartRequest;
    static constexpr bool kEncrypted = true;
    uint32_t zero = 0;
    uint32_t depart_id = 0;
};

// Body of DepartRecordReply: 152 bytes, or 8 and more with kDirListError.
struct DirDepartRecord {
    static constexpr size_t kSize = 152;
    static constexpr uint16_t kType = kDepartRecordReply;
    uint32_t flags = 0;
    uint32_t company_id = 0;  // the second word: what an error reply carries
    uint32_t depart_id = 0;
    uint32_t creator_id = 0;
    uint32_t parent_id = 0;
    std::string name;
    std::string description;
};

// ---- Meetings ----------------------------------------------------------------------------

// The fields AddMeetingRequest and ModifyMeetingRequest share, in their order.
struct MeetingFields {
    uint32_t company_id = 0;
    uint32_t creator_id = 0;
    uint32_t host_id = 0;
    uint32_t max_persons = 0;
    uint8_t state = 0;  // 0 normal, 1 locked
    std::string name;
    std::string password;  // empty: no password
    std::string start;     // "yyyy-mm-dd hh:MM:ss"
    std::string end;
    std::string description;
    uint32_t flags = 0;  // DirMeetingFlags
};

struct AddMeetingRequest : MeetingFields {
    static constexpr size_t kSize = 216;
    static constexpr uint16_t kType = kAddMeetingRequest;
    static constexpr bool kEncrypted = true;
};

struct ModifyMeetingRequest : MeetingFields {
    static constexpr size_t kSize = 220;
    static constexpr uint16_t kType = kModifyMeetingRequest;
    static constexpr bool kEncrypted = true;
    uint32_t meeting_id = 0;
};

struct QueryMeetingsRequest {
    static constexpr size_t kSize = 12;
    static constexpr uint16_t kType = kQueryMeetingsRequest;
    static constexpr bool kEncrypted = true;
    uint32_t meeting_id = 0;  // 0: every meeting of the company
    uint32_t zero = 0;
    uint32_t company_id = 0;
};

struct DeleteMeetingRequest {
    static constexpr size_t kSize = 8;
    static constexpr uint16_t kType = kDeleteMeetingRequest;
    static constexpr bool kEncrypted = true;
    uint32_t meeting_id = 0;
    uint32_t zero = 0;
};

// Body of MeetingRecordReply: 224 bytes, or 8 and more with kDirListError.
struct DirMeetingRecord {
    static constexpr size_t kSize = 224;
    static constexpr uint16_t kType = kMeetingRecordReply;
    uint32_t flags = 0;  // DirListFlags
    uint32_t meeting_id = 0;
    uint32_t company_id = 0;
    uint32_t creator_id = 0;
    uint32_t host_id = 0;
    uint32_t max_persons = 0;
    uint8_t state = 0;
    uint8_t second = 0;  // kept, no meaning to the client
    std::string name;
    std::string password;
    std::string start;
    std::string end;
    std::string description;
    uint32_t meeting_flags = 0;
};

// ---- Meeting members ---------------------------------------------------------------------

// 51 bytes; the reserved bytes 8 to 50 go out as zeros.
struct AddMeetingUserRequest {
    static constexpr size_t kSize = 51;
    static constexpr uint16_t kType = kAddMeetingUserRequest;
    static constexpr bool kEncrypted = true;
    uint32_t meeting_id = 0;
    uint32_t user_id = 0;
};

struct QueryMeetingUsersRequest {
    static constexpr size_t kSize = 8;
    static constexpr uint16_t kType = kQueryMeetingUsersRequest;
    static constexpr bool kEncrypted = true;
    uint32_t meeting_id = 0;
    uint32_t zero = 0;
};

struct ClearMeetingUsersRequest {
    static constexpr size_t kSize = 8;
    static constexpr uint16_t kType = kClearMeetingUsersRequest;
    static constexpr bool kEncrypted = true;
    uint32_t meeting_id = 0;
    uint32_t zero = 0;
};

// 12 bytes, or 4 and more with kDirListError.
struct MeetingUserRecordReply {
    static constexpr size_t kSize = 12;
    static constexpr size_t kErrorSize = 4;
    static constexpr uint16_t kType = kMeetingUserRecordReply;
    uint32_t flags = 0;
    uint32_t word = 0;  // not read by the client; the meeting id from the testbed server
    uint32_t user_id = 0;
};

// ---- Registration and password -----------------------------------------------------------

struct RegisterCompanyRequest {
    static constexpr size_t kSize = 430;
    static constexpr uint16_t kType = kRegisterCompanyRequest;
    static constexpr bool kEncrypted = false;
    std::string company_name;
    std::string admin_name;
    std::string admin_password;
    std::string address;
    std::string contact;
    std::string phone;
    std::string email;
};

struct RegisterCompanyReply {
    static constexpr size_t kSize = 4;
    static constexpr uint16_t kType = kRegisterCompanyReply;
    uint32_t result = 0;  // 1 company name exists, 2 administrator name exists, else success
};

struct ChangePasswordRequest {
    static constexpr size_t kSize = 48;
    static constexpr uint16_t kType = kChangePasswordRequest;
    static constexpr bool kEncrypted = true;
    uint32_t user_id = 0;
    std::string old_password;
    std::string new_password;
};

struct ChangePasswordReply {
    static constexpr size_t kSize = 8;
    static constexpr uint16_t kType = kChangePasswordReply;
    uint32_t result = 0;  // kChangePasswordDone, anything else a refusal
    uint32_t word = 0;    // passed on to the password window
};

// ---- Change replies ----------------------------------------------------------------------

// 4002, 4003, 4005, 4010, 4011, 4014, 4015, 4017: the flags (kDirListError: the change
// failed) and the id of the user, department or meeting.
struct DirChangeReply {
    static constexpr size_t kSize = 8;
    uint32_t flags = 0;
    uint32_t id = 0;
};

struct DeleteDepartReply {
    static constexpr size_t kSize = 12;
    static constexpr uint16_t kType = kDeleteDepartReply;
    uint32_t flags = 0;
    uint32_t word = 0;
    uint32_t depart_id = 0;
};

// ---- Codecs (the shape of proto/codec.h) -------------------------------------------------

#define PROTO_DIR_CODEC(R)                                  \
    bool Decode(std::span<const uint8_t> body, R& out);     \
    size_t EncodedSize(const R& r);                         \
    bool Encode(const R& r, ByteWriter& w);

PROTO_DIR_CODEC(DirLoginRequest)
PROTO_DIR_CODEC(DirLoginReply)
PROTO_DIR_CODEC(AddUserRequest)
PROTO_DIR_CODEC(ModifyUserRequest)
PROTO_DIR_CODEC(QueryUsersRequest)
PROTO_DIR_CODEC(DeleteUserRequest)
PROTO_DIR_CODEC(DirUserRecord)
PROTO_DIR_CODEC(AddDepartRequest)
PROTO_DIR_CODEC(ModifyDepartRequest)
PROTO_DIR_CODEC(QueryDepartsRequest)
PROTO_DIR_CODEC(DeleteDepartRequest)
PROTO_DIR_CODEC(DirDepartRecord)
PROTO_DIR_CODEC(AddMeetingRequest)
PROTO_DIR_CODEC(ModifyMeetingRequest)
PROTO_DIR_CODEC(QueryMeetingsRequest)
PROTO_DIR_CODEC(DeleteMeetingRequest)
PROTO_DIR_CODEC(DirMeetingRecord)
PROTO_DIR_CODEC(AddMeetingUserRequest)
PROTO_DIR_CODEC(QueryMeetingUsersRequest)
PROTO_DIR_CODEC(ClearMeetingUsersRequest)
PROTO_DIR_CODEC(MeetingUserRecordReply)
PROTO_DIR_CODEC(RegisterCompanyRequest)
PROTO_DIR_CODEC(RegisterCompanyReply)
PROTO_DIR_CODEC(ChangePasswordRequest)
PROTO_DIR_CODEC(ChangePasswordReply)
PROTO_DIR_CODEC(DirChangeReply)
PROTO_DIR_CODEC(DeleteDepartReply)

#undef PROTO_DIR_CODEC

// ---- Dispatch rules ----------------------------------------------------------------------

// True when `body` is at least the shortest body of reply `type`: 4000 82 bytes with result 0,
// else 4; 4001, 4006 to 4009, 4018, 4019, 4021 none; the change replies 8 (4013 12); the
// record lists 8 with kDirListError, else the whole record; 4020 4 with kDirListError, else 12;
// 4022 4; 4023 8. False for any type outside 4000 to 4023.
bool ReplyLongEnough(uint16_t type, std::span<const uint8_t> body);

// ---- Body key ----------------------------------------------------------------------------

constexpr uint8_t kSessionKeyFiller = 0x36;
constexpr size_t kSessionKeySize = 16;
using DirSessionKey = std::array<uint8_t, kSessionKeySize>;

// The body key of a successful login: 16 bytes of kSessionKeyFiller, the dotted-decimal text of
// `address` (network order) with its NUL copied over their start, exclusive-or the reply's key
// material, byte by byte.
DirSessionKey MakeSessionKey(const DirDigest& key_material, uint32_t address);

}  // namespace proto
