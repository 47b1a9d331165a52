/*
 * Turns directory records into their wire bodies and back, judges whether a reply is long enough
 * and derives the body key. A record's field list is a template: Decode runs it with In over a
 * ByteReader, Encode with Out over a ByteWriter, so the order of calls in the list is the wire
 * layout. Afterwards the bytes passed are compared with kSize, so a list and its size must change
 * together. List replies and the login reply also have short forms, tried before the whole layout.
 */
#include "proto/directory.h"

#include <cstdio>
#include <cstring>

namespace proto {

namespace {

// One field list per record serves both directions: In reads into the fields, Out writes them.
struct In {
    // A reference, so DecodeExact can ask the same reader for ok() and pos() once the list has
    // run. After a read past the end the list runs on with zeros, and only that final check
    // reports it.
    ByteReader& r;
    void U8(uint8_t& v) { v = r.U8(); }
    void U16(uint16_t& v) { v = r.U16(); }
    void U32(uint32_t& v) { v = r.U32(); }
    void Addr(uint32_t& v) { v = r.Raw32(); }
    void Text(std::string& v, size_t n) { v = r.FixedText(n); }
    // The character limit binds only the writer: a login name of 33 bytes in its field of 34 is
    // read whole.
    void Text(std::string& v, size_t n, size_t) { v = r.FixedText(n); }
    void Digest(DirDigest& v) { r.Bytes(v.data(), v.size()); }
    // Reserved bytes are skipped unread, so a body with other values there still decodes.
    void Zeros(size_t n) { r.Skip(n); }
};

// Has the method names of In, so that a field list compiles against either. Parameters are const
// references because EncodeAll passes a const record.
struct Out {
    ByteWriter& w;
    void U8(const uint8_t& v) { w.U8(v); }
    void U16(const uint16_t& v) { w.U16(v); }
    void U32(const uint32_t& v) { w.U32(v); }
    void Addr(const uint32_t& v) { w.Raw32(v); }
    void Text(const std::string& v, size_t n) { w.FixedText(v, n); }
    // A text of which at most `chars` bytes are written into its field of n.
    void Text(const std::string& v, size_t n, size_t chars) {
        // With chars 31 and n 34, a 40-byte name is cut to 31 bytes and three zeros follow.
        // FixedText alone would have let 33 through.
        w.FixedText(std::string_view(v).substr(0, chars), n);
    }
    void Digest(const DirDigest& v) { w.Bytes(v.data(), v.size()); }
    void Zeros(size_t n) { w.Zeros(n); }
};

// Adds up to 4 + 4 + 4 + 2 + 4 + 34 + 16 + 4 = 72. The 2-byte port is followed by no padding, so
// later words are unaligned on the wire.
template <class IO, class R>
void LoginRequestFields(IO& io, R& r) {
    io.U32(r.flags);
    io.U32(r.mask);
    io.Addr(r.address);
    io.U16(r.port);
    io.U32(r.zero);
    io.Text(r.user_name, kDirUserNameField, kDirLoginNameChars);
    io.Digest(r.digest);
    io.U32(r.last_word);
}

// Nine 32-bit words and one of 16 bits put key_material at byte 38; the display name fills the
// last 28 of the 82 bytes.
template <class IO, class R>
void LoginReplyFields(IO& io, R& r) {
    io.U32(r.result);
    io.Addr(r.address);
    io.U16(r.unused8);
    io.U32(r.unused10);
    io.U32(r.unused14);
    io.U32(r.user_id);
    io.U32(r.company_id);
    io.U32(r.depart_id);
    io.U32(r.role);
    io.U32(r.unused34);
    io.Digest(r.key_material);
    io.Text(r.display_name, kDirDisplayNameField);
}

// The texts every user request carries, then the three unused 66-byte texts.
template <class IO, class R>
void UserTexts(IO& io, R& r) {
    // 170 bytes of texts and 198 of zeros make 368, the tail of both user requests; a width
    // changed here changes the size of both.
    io.Text(r.user_name, kDirUserNameField);
    io.Text(r.password, kDirPasswordField);
    io.Text(r.display_name, kDirDisplayNameField);
    io.Text(r.phone, kDirPhoneField);
    io.Text(r.email, kDirEmailField);
    io.Zeros(3 * kDirLongTextField);
}

// The reserved byte after sex and after role puts depart_id at byte 4. With the shared texts: 12 +
// 368 = 380.
template <class IO, class R>
void AddUserFields(IO& io, R& r) {
    io.U8(r.sex);
    io.Zeros(1);
    io.U8(r.role);
    io.Zeros(1);
    io.U32(r.depart_id);
    io.U32(r.company_id);
    UserTexts(io, r);
}

// The password text is sent whatever password_changed says, so the receiver has to look at that
// word first. Size: 20 + 368 = 388.
template <class IO, class R>
void ModifyUserFields(IO& io, R& r) {
    io.U32(r.user_id);
    io.U8(r.sex);
    io.Zeros(1);
    io.U8(r.role);
    io.Zeros(1);
    io.U32(r.depart_id);
    io.U32(r.company_id);
    io.U32(r.password_changed);
    UserTexts(io, r);
}

// Differs from the requests: state and level use the bytes reserved there, and password_length
// stands in place of the password text. text172 and text238 start at the byte offsets in their
// names.
template <class IO, class R>
void UserRecordFields(IO& io, R& r) {
    io.U32(r.flags);
    io.U32(r.user_id);
    io.U8(r.sex);
    io.U8(r.state);
    io.U8(r.role);
    io.U8(r.level);
    io.U32(r.depart_id);
    io.U32(r.company_id);
    io.Text(r.user_name, kDirUserNameField);
    io.U32(r.password_length);
    io.Text(r.display_name, kDirDisplayNameField);
    io.Text(r.phone, kDirPhoneField);
    io.Text(r.email, kDirEmailField);
    io.Text(r.text172, kDirLongTextField);
    io.Text(r.text238, kDirLongTextField);
    io.Text(r.description, kDirLongTextField);
}

// Three words and two 66-byte texts: 12 + 132 = 144.
template <class IO, class R>
void AddDepartFields(IO& io, R& r) {
    io.U32(r.company_id);
    io.U32(r.creator_id);
    io.U32(r.parent_id);
    io.Text(r.name, kDirLongTextField);
    io.Text(r.description, kDirLongTextField);
}

// Leaves out company_id and creator_id, so this request cannot carry a change to either.
template <class IO, class R>
void ModifyDepartFields(IO& io, R& r) {
    io.U32(r.depart_id);
    io.U32(r.parent_id);
    io.Text(r.name, kDirLongTextField);
    io.Text(r.description, kDirLongTextField);
}

// flags and company_id must stay the first two words, because DecodeListRecord reads just these
// from an error reply.
template <class IO, class R>
void DepartRecordFields(IO& io, R& r) {
    io.U32(r.flags);
    io.U32(r.company_id);
    io.U32(r.depart_id);
    io.U32(r.creator_id);
    io.U32(r.parent_id);
    io.Text(r.name, kDirLongTextField);
    io.Text(r.description, kDirLongTextField);
}

// Here flags holds the meeting's own flags and comes last; in MeetingRecordFields that name
// belongs to the list flags in front.
template <class IO, class R>
void MeetingFieldList(IO& io, R& r) {
    io.U32(r.company_id);
    io.U32(r.creator_id);
    io.U32(r.host_id);
    io.U32(r.max_persons);
    io.U8(r.state);
    io.Zeros(1);
    io.Text(r.name, kDirLongTextField);
    io.Text(r.password, kDirPasswordField);
    io.Text(r.start, kDirTimeField);
    io.Text(r.end, kDirTimeField);
    io.Text(r.description, kDirLongTextField);
    io.U32(r.flags);
}

// meeting_id goes out first although the struct declares it after the inherited fields: 4 + 216 =
// 220.
template <class IO, class R>
void ModifyMeetingFields(IO& io, R& r) {
    io.U32(r.meeting_id);
    MeetingFieldList(io, r);
}

// Keeps the byte after state in `second`, where the meeting requests skip or zero it.
template <class IO, class R>
void MeetingRecordFields(IO& io, R& r) {
    io.U32(r.flags);
    io.U32(r.meeting_id);
    io.U32(r.company_id);
    io.U32(r.creator_id);
    io.U32(r.host_id);
    io.U32(r.max_persons);
    io.U8(r.state);
    io.U8(r.second);
    io.Text(r.name, kDirLongTextField);
    io.Text(r.password, kDirPasswordField);
    io.Text(r.start, kDirTimeField);
    io.Text(r.end, kDirTimeField);
    io.Text(r.description, kDirLongTextField);
    io.U32(r.meeting_flags);
}

// The reserved tail is derived from kSize, 51 - 8 = 43 bytes, so it follows a change of that
// constant.
template <class IO, class R>
void AddMeetingUserFields(IO& io, R& r) {
    io.U32(r.meeting_id);
    io.U32(r.user_id);
    io.Zeros(AddMeetingUserRequest::kSize - 8);
}

// address is a postal-style text of 130 bytes here, not an IPv4 word, hence Text and not Addr.
template <class IO, class R>
void RegisterFields(IO& io, R& r) {
    io.Text(r.company_name, kDirCompanyNameField);
    io.Text(r.admin_name, kDirUserNameField);
    io.Text(r.admin_password, kDirPasswordField);
    io.Text(r.address, kDirAddressField);
    io.Text(r.contact, kDirDisplayNameField);
    io.Text(r.phone, kDirPhoneField);
    io.Text(r.email, kDirEmailField);
}

// Each password field of 22 bytes holds at most 21 bytes of text when written, as the NUL needs
// one.
template <class IO, class R>
void ChangePasswordFields(IO& io, R& r) {
    io.U32(r.user_id);
    io.Text(r.old_password, kDirPasswordField);
    io.Text(r.new_password, kDirPasswordField);
}

// Three 32-bit words, two, or one: the small records.
template <class IO, class R, class P>
void Words3(IO& io, R& r, P a, P b, P c) {
    // The argument order is the wire order. All three pointers share the type P, so the fields
    // must have one type.
    io.U32(r.*a);
    io.U32(r.*b);
    io.U32(r.*c);
}

// Reads the whole body through the field list; the body must be exactly `size` bytes.
template <class R, class F>
bool DecodeExact(std::span<const uint8_t> body, R& out, size_t size, F fields) {
    // Extra bytes are refused as well as missing ones: a 13-byte body is no 12-byte record.
    if (body.size() != size) return false;
    out = R{};
    ByteReader r(body.data(), body.size());
    In in{r};
    fields(in, out);
    // ok() catches a list that reads more than `size`, pos() one that reads less. Two swapped
    // fields of equal width pass both checks, and a round trip too, since both directions share
    // the list.
    return r.ok() && r.pos() == size;
}

// Measures from where the writer stood, so a record may follow bytes already written. After a
// failure, fields that did fit remain in the buffer.
template <class R, class F>
bool EncodeAll(const R& rec, ByteWriter& w, size_t size, F fields) {
    size_t start = w.pos();
    Out out{w};
    fields(out, rec);
    return w.ok() && w.pos() - start == size;
}

// A list record: the whole record, or with kDirListError a short form of its first two words
// (up to the whole record's size).
template <class R, class F>
bool DecodeListRecord(std::span<const uint8_t> body, R& out, uint32_t R::*second,
                      size_t error_size, F fields) {
    // Peeks at the flags with a reader of its own; if the short form does not apply, DecodeExact
    // starts again from byte 0.
    if (body.size() >= 4) {
        ByteReader r(body.data(), body.size());
        uint32_t flags = r.U32();
        // An error reply of up to kSize bytes is accepted and its remaining bytes are not read; a
        // longer one falls through and is refused by size.
        if ((flags & kDirListError) && body.size() >= error_size && body.size() <= R::kSize) {
            // Resets the fields the short form does not carry, so a reused record shows nothing of
            // an earlier one.
            out = R{};
            out.flags = flags;
            // Needed where error_size is 4: a body of 4 to 7 bytes has no complete second word,
            // which then stays 0.
            if (body.size() >= 8) out.*second = r.U32();
            return true;
        }
    }
    return DecodeExact(body, out, R::kSize, fields);
}

// A function template's name cannot be passed as an argument by itself. The generic lambda lets
// the types be deduced at each call: In with a record, Out with a const record.
#define FIELDS(fn) [](auto& io, auto& r) { fn(io, r); }

}  // namespace

// Defines the three codec functions for a record with a single size; overloading on the record
// type selects the right set.
#define PROTO_DIR_FIXED(R, fn)                                                      \
    bool Decode(std::span<const uint8_t> body, R& out) {                            \
        return DecodeExact(body, out, R::kSize, FIELDS(fn));                        \
    }                                                                               \
    size_t EncodedSize(const R&) { return R::kSize; }                               \
    bool Encode(const R& r, ByteWriter& w) { return EncodeAll(r, w, R::kSize, FIELDS(fn)); }

// Only decoding knows the short form: an error record is still encoded at its full kSize, which
// DecodeListRecord also accepts.
#define PROTO_DIR_LIST(R, fn, second, error_size)                                   \
    bool Decode(std::span<const uint8_t> body, R& out) {                            \
        return DecodeListRecord(body, out, &R::second, error_size, FIELDS(fn));     \
    }                                                                               \
    size_t EncodedSize(const R&) { return R::kSize; }                               \
    bool Encode(const R& r, ByteWriter& w) { return EncodeAll(r, w, R::kSize, FIELDS(fn)); }

namespace {
template <class IO, class R>
void QueryUsersFields(IO& io, R& r) { Words3(io, r, &R::user_id, &R::company_id, &R::zero); }
template <class IO, class R>
void DeleteUserFields(IO& io, R& r) { Words3(io, r, &R::user_id, &R::zero1, &R::zero2); }
// The zero word sits between the two ids here, whereas QueryUsersFields has it last.
template <class IO, class R>
void QueryMeetingsFields(IO& io, R& r) { Words3(io, r, &R::meeting_id, &R::zero, &R::company_id); }
template <class IO, class R>
void MeetingUserRecordFields(IO& io, R& r) { Words3(io, r, &R::flags, &R::word, &R::user_id); }
template <class IO, class R>
void DeleteDepartReplyFields(IO& io, R& r) { Words3(io, r, &R::flags, &R::word, &R::depart_id); }
template <class IO, class R>
void QueryDepartsFields(IO& io, R& r) { io.U32(r.company_id); io.U32(r.depart_id); }
template <class IO, class R>
void DeleteDepartFields(IO& io, R& r) { io.U32(r.zero); io.U32(r.depart_id); }
// Serves three requests with the same layout: deleting a meeting, querying its users and clearing
// them.
template <class IO, class R>
void MeetingIdFields(IO& io, R& r) { io.U32(r.meeting_id); io.U32(r.zero); }
template <class IO, class R>
void RegisterReplyFields(IO& io, R& r) { io.U32(r.result); }
template <class IO, class R>
void ChangePasswordReplyFields(IO& io, R& r) { io.U32(r.result); io.U32(r.word); }
template <class IO, class R>
void ChangeReplyFields(IO& io, R& r) { io.U32(r.flags); io.U32(r.id); }
}  // namespace

// The name after a LIST record's field list is its second wire word, and must match that list.
// DirLoginReply is written out below, as its short form depends on a result value and not on a
// flag.
PROTO_DIR_FIXED(DirLoginRequest, LoginRequestFields)
PROTO_DIR_FIXED(AddUserRequest, AddUserFields)
PROTO_DIR_FIXED(ModifyUserRequest, ModifyUserFields)
PROTO_DIR_FIXED(QueryUsersRequest, QueryUsersFields)
PROTO_DIR_FIXED(DeleteUserRequest, DeleteUserFields)
PROTO_DIR_LIST(DirUserRecord, UserRecordFields, user_id, 8)
PROTO_DIR_FIXED(AddDepartRequest, AddDepartFields)
PROTO_DIR_FIXED(ModifyDepartRequest, ModifyDepartFields)
PROTO_DIR_FIXED(QueryDepartsRequest, QueryDepartsFields)
PROTO_DIR_FIXED(DeleteDepartRequest, DeleteDepartFields)
PROTO_DIR_LIST(DirDepartRecord, DepartRecordFields, company_id, 8)
PROTO_DIR_FIXED(AddMeetingRequest, MeetingFieldList)
PROTO_DIR_FIXED(ModifyMeetingRequest, ModifyMeetingFields)
PROTO_DIR_FIXED(QueryMeetingsRequest, QueryMeetingsFields)
PROTO_DIR_FIXED(DeleteMeetingRequest, MeetingIdFields)
PROTO_DIR_LIST(DirMeetingRecord, MeetingRecordFields, meeting_id, 8)
PROTO_DIR_FIXED(AddMeetingUserRequest, AddMeetingUserFields)
PROTO_DIR_FIXED(QueryMeetingUsersRequest, MeetingIdFields)
PROTO_DIR_FIXED(ClearMeetingUsersRequest, MeetingIdFields)
PROTO_DIR_LIST(MeetingUserRecordReply, MeetingUserRecordFields, word,
               MeetingUserRecordReply::kErrorSize)
PROTO_DIR_FIXED(RegisterCompanyRequest, RegisterFields)
PROTO_DIR_FIXED(RegisterCompanyReply, RegisterReplyFields)
PROTO_DIR_FIXED(ChangePasswordRequest, ChangePasswordFields)
PROTO_DIR_FIXED(ChangePasswordReply, ChangePasswordReplyFields)
PROTO_DIR_FIXED(DirChangeReply, ChangeReplyFields)
PROTO_DIR_FIXED(DeleteDepartReply, DeleteDepartReplyFields)

bool Decode(std::span<const uint8_t> body, DirLoginReply& out) {
    // A refusal may have 4 to 82 bytes; beyond the result word nothing is read, so the ids and key
    // material stay zero.
    if (body.size() >= DirLoginReply::kRefusalSize && body.size() <= DirLoginReply::kSize) {
        ByteReader r(body.data(), body.size());
        uint32_t result = r.U32();
        if (result != kDirLoginOk) {
            out = DirLoginReply{};
            out.result = result;
            return true;
        }
    }
    // Reached with result 0 or a length outside that range; just a body of exactly 82 bytes
    // passes.
    return DecodeExact(body, out, DirLoginReply::kSize, FIELDS(LoginReplyFields));
}

// Refusals too are written at 82 bytes; the 4-byte form is only read.
size_t EncodedSize(const DirLoginReply&) {
    return DirLoginReply::kSize;
}

bool Encode(const DirLoginReply& r, ByteWriter& w) {
    return EncodeAll(r, w, DirLoginReply::kSize, FIELDS(LoginReplyFields));
}

// Checks a minimum only. A change reply of 9 bytes passes here, though Decode refuses it for not
// being exactly 8.
bool ReplyLongEnough(uint16_t type, std::span<const uint8_t> body) {
    // Returns false for a body under 4 bytes, so callers never judge by a word that was not there.
    auto first_word = [&body](uint32_t* word) {
        if (body.size() < 4) return false;
        ByteReader r(body.data(), 4);
        *word = r.U32();
        return true;
    };
    uint32_t word = 0;
    switch (type) {
        case kDirLoginReply:
            if (!first_word(&word)) return false;
            // Four bytes holding result 2 are enough; the same four bytes holding 0 are not, as a
            // success must bring the whole record.
            return word != kDirLoginOk || body.size() >= DirLoginReply::kSize;
        case kDirLoginDone:
        // These four numbers have no name in DirMessage; like the others in this group they pass
        // even with an empty body.
        case 4006:
        case 4007:
        case 4008:
        case 4009:
        case kAddMeetingUserReply:
        case kUnpairedMeetingReply:
        case kClearMeetingUsersReply:
            return true;
        case kAddUserReply:
        case kModifyUserReply:
        case kDeleteUserReply:
        case kAddDepartReply:
        case kModifyDepartReply:
        case kAddMeetingReply:
        case kModifyMeetingReply:
        case kDeleteMeetingReply:
            return body.size() >= DirChangeReply::kSize;
        case kDeleteDepartReply:
            return body.size() >= DeleteDepartReply::kSize;
        case kUserRecordReply:
        case kDepartRecordReply:
        case kMeetingRecordReply: {
            if (!first_word(&word)) return false;
            size_t whole = type == kUserRecordReply     ? DirUserRecord::kSize
                           : type == kDepartRecordReply ? DirDepartRecord::kSize
                                                        : DirMeetingRecord::kSize;
            // With kDirListError set, a 100-byte user record passes, since 8 bytes suffice;
            // without it, 370 are needed.
            return body.size() >= ((word & kDirListError) ? 8 : whole);
        }
        case kMeetingUserRecordReply:
            if (!first_word(&word)) return false;
            // The error form needs the flags alone here, so 4 bytes do where the other lists ask
            // for 8.
            return body.size() >= ((word & kDirListError) ? MeetingUserRecordReply::kErrorSize
                                                          : MeetingUserRecordReply::kSize);
        case kRegisterCompanyReply:
            return body.size() >= RegisterCompanyReply::kSize;
        case kChangePasswordReply:
            return body.size() >= ChangePasswordReply::kSize;
        default:
            return false;  // 4000 to 4023 are all listed above; nothing else is a reply
    }
}

DirSessionKey MakeSessionKey(const DirDigest& key_material, uint32_t address) {
    DirSessionKey key;
    key.fill(kSessionKeyFiller);
    uint8_t b[4];
    std::memcpy(b, &address, 4);  // network order: the first byte is the first number
    char text[16];
    int n = std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    // At most 15 characters and the NUL.
    std::memcpy(key.data(), text, static_cast<size_t>(n) + 1);
    // Must come after the text is in place, or the copy would overwrite bytes already mixed with
    // the key material.
    for (size_t i = 0; i < key.size(); ++i) key[i] ^= key_material[i];
    return key;
}

}  // namespace proto
